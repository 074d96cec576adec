// Entry point of the Windows stub.
#include <windows.h>

#include "platform/win32/win32_platform.h"
#include "startup/program.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Drive, disk and missing-file errors come back as failed calls, not boxes.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  static sfx::Win32Platform platform;
  static sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  int code = sfx::RunProgram(state, platform.CommandLine());
  ExitProcess(static_cast<UINT>(code));
}
