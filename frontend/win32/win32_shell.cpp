// Hand-offs to the shell: the folder picker and the registered archiver.
#include <shlobj.h>

#include <cstring>

#include "frontend/win32/win32_ui.h"
#include "resources/catalogue.h"
#include "core/settings.h"
#include "ui/archiver_command.h"

namespace sfx {

namespace {

constexpr char kArchiverKey[] = "fennex\\shell\\open\\command";

using GetMallocFn = HRESULT(WINAPI*)(IMalloc**);
using BrowseFn = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOA);
using PathFn = BOOL(WINAPI*)(LPCITEMIDLIST, LPSTR);

// GetProcAddress gives a generic pointer; the cast goes through void(*)() on purpose.
template <typename Fn>
Fn Entry(FARPROC entry) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(entry));
}

bool ArchiverNotFound(Sfx& s) {
  s.platform.ShowBox(s.mainWindow, MessageText(s, MessageId::kArchiverNotFound), kProgramTitle, kBoxOk);
  return false;
}

}  // namespace

void ShellEntries::Load() {
  library = LoadLibraryA("Shell32.dll");
  if (library == nullptr) return;
  browseForFolder = GetProcAddress(library, "SHBrowseForFolder");
  getMalloc = GetProcAddress(library, "SHGetMalloc");
  getPathFromIdList = GetProcAddress(library, "SHGetPathFromIDList");
}

void BrowseForFolder(Sfx& s, const ShellEntries& shell, HWND dialog) {
  if (!shell.Complete()) return;
  IMalloc* allocator = nullptr;
  if (FAILED(Entry<GetMallocFn>(shell.getMalloc)(&allocator)) || allocator == nullptr) return;
  char displayName[MAX_PATH + 1] = {};
  BROWSEINFOA info = {};
  info.hwndOwner = dialog;
  info.pszDisplayName = displayName;
  info.lpszTitle = MessageText(s, MessageId::kUnzipToFolder);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  LPITEMIDLIST chosen = Entry<BrowseFn>(shell.browseForFolder)(&info);
  if (chosen != nullptr) {
    // A failed conversion leaves the folder as it was.
    char path[MAX_PATH + 1] = {};
    if (Entry<PathFn>(shell.getPathFromIdList)(chosen, path)) {
      std::strncpy(s.targetFolder, path, kPathBuffer - 1);
      s.targetFolder[kPathBuffer - 1] = '\0';
      SetDlgItemTextA(dialog, kIdcFolder, s.targetFolder);
    }
    allocator->Free(chosen);
  }
  allocator->Release();
}

bool RunArchiver(Sfx& s) {
  // Shift held: the user asks for the notice rather than the archiver.
  if (GetKeyState(VK_SHIFT) < 0) return ArchiverNotFound(s);
  char value[kPathBuffer] = {};
  LONG size = sizeof value;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, kArchiverKey, value, &size) != ERROR_SUCCESS) return ArchiverNotFound(s);
  value[kPathBuffer - 1] = '\0';
  bool zipVolumes = (s.settings.flags & SFXF_SPANNED) && !(s.settings.flags & SFXF_EXE_VOLUMES);
  char command[kArchiverCommandBuffer];
  if (!ComposeArchiverCommand(value, s.modulePath, zipVolumes, command, sizeof command)) return ArchiverNotFound(s);
  // Only a started archiver ends the dialog; otherwise the user gets the
  // notice and the dialog stays.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return ArchiverNotFound(s);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace sfx
