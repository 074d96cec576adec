// sfxbuild: makes a self-extractor from a stub and a ZIP archive.
#include <cstdio>
#include <string>
#include <vector>

#include "builder/cli.h"
#include "builder/sfx_builder.h"

using namespace sfx::builder;

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(args, &line, &error)) {
    std::fprintf(stderr, "sfxbuild: %s\nTry 'sfxbuild --help'.\n", error.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  std::vector<uint8_t> stub, zip;
  if (!ReadWholeFile(line.stubPath, &stub, &error)) return Fail(error);
  if (!ReadWholeFile(line.zipPath, &zip, &error)) return Fail(error);
  BuildResult result;
  if (!BuildSelfExtractor(line.options, stub, zip, &result, &error))
    return Fail(line.stubPath + " + " + line.zipPath + ": " + error);
  for (const std::string& warning : result.warnings)
    std::fprintf(stderr, "sfxbuild: warning: %s\n", warning.c_str());
  if (!WriteFileAtomically(line.outputPath, result.output, &error)) return Fail(error);
  for (const std::string& note : result.notes) std::printf("%s\n", note.c_str());
  std::printf("%s: %zu entries (%zu rewritten with their sizes), %zu bytes, flags 0x%08X\n",
              line.outputPath.c_str(), result.entries, result.streamedEntries,
              result.output.size(), static_cast<unsigned>(result.settings.flags));
  return 0;
}
