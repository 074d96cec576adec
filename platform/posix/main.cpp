// Entry point of the Linux stub.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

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
  // A closed standard descriptor would be taken by the next file opened (the
  // stub's own, whose bytes the form would then read as commands). Opening
  // in order gives each closed one /dev/null.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd) return 2;
  sfx::TerminalPlatform platform(argc, argv);
  sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  sfx::TerminalUi terminal(platform.Io(), sfx::ArchiveEngine());
  state.ui = &terminal;
  return sfx::RunProgram(state, platform.CommandLine());
}
