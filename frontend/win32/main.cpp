// Entry point of the Windows stub.
#include <windows.h>

#include "frontend/terminate_hook.h"
#include "frontend/win32/win32_ui.h"
#include "platform/win32/win32_platform.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

namespace {

// Self-extractors run from download folders, where a planted DLL may wait
// beside the program: libraries are taken from the system folder only. The
// call is looked up, as systems before its update lack it.
void RestrictDllSearch() {
  using SetDefaultFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC entry = kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
  if (entry != nullptr &&
      reinterpret_cast<SetDefaultFn>(reinterpret_cast<void (*)()>(entry))(LOAD_LIBRARY_SEARCH_SYSTEM32))
    return;
  // Without it, at least the current folder leaves the search.
  SetDllDirectoryA("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  // Drive, disk and missing-file errors come back as failed calls, not boxes.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  static sfx::Win32Platform platform;
  static sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  static sfx::Win32Ui ui(instance, sfx::ArchiveEngine());
  int code = sfx::RunProgram(state, platform.CommandLine(), &ui);
  ExitProcess(static_cast<UINT>(code));
}
