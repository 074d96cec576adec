// Entry point of the Windows stub.
#include <windows.h>

#include <cstdlib>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

// Every AbortRun is caught, so terminate() only runs after a bug. It ends the
// program at once instead of printing the exception's type, which would link
// in the C++ name demangler (about 50 KB of every self-extractor).
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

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
  state.ui = &ui;
  int code = sfx::RunProgram(state, platform.CommandLine());
  ExitProcess(static_cast<UINT>(code));
}
