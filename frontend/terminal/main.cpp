// Entry point of the Linux stub.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "frontend/terminal/terminal_ui.h"
#include "frontend/terminate_hook.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"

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
  return sfx::RunProgram(state, platform.CommandLine(), &terminal);
}
