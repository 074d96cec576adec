// Entry point of the Linux stub.
#include "platform/posix/terminal_ui.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

int main(int argc, char** argv) {
  sfx::TerminalPlatform platform(argc, argv);
  sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  sfx::TerminalUi terminal(platform.Io(), sfx::ArchiveEngine());
  state.ui = &terminal;
  return sfx::RunProgram(state, platform.CommandLine());
}
