// Entry point of the Windows stub.
#include <windows.h>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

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
