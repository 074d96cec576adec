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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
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
