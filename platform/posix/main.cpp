// Entry point of the Linux stub.
#include "platform/posix/posix_platform.h"
#include "startup/program.h"

int main(int argc, char** argv) {
  sfx::PosixPlatform platform(argc, argv);
  sfx::Sfx state(platform);
  state.settings = sfx::LoadOwnSettings();
  return sfx::RunProgram(state, platform.CommandLine());
}
