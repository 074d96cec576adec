// Entry point of the Linux stub.
#include <cstdlib>

#include "platform/posix/terminal_ui.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

// Every AbortRun is caught, so terminate() only runs after a bug. It ends the
// program at once instead of printing the exception's type, which would link
// in the C++ name demangler (about 50 KB of every self-extractor).
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int main(int argc, char** argv) {
  sfx::TerminalPlatform platform(argc, argv);
  sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  sfx::TerminalUi terminal(platform.Io(), sfx::ArchiveEngine());
  state.ui = &terminal;
  return sfx::RunProgram(state, platform.CommandLine());
}
