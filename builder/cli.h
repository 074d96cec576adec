// The sfxbuild command line and its file handling, kept apart from main() so
// that tests can call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/encrypt.h"
#include "builder/sfx_builder.h"

namespace sfx {
namespace builder {

struct CommandLine {
  BuildOptions options;
  std::string stubPath, zipPath, outputPath;  // zipPath: a ZIP archive or a folder
  bool skipSpecial = false;  // a folder's links, devices and FIFOs are left out
  bool help = false;
  bool version = false;     // --version
  std::string iconPath;     // --icon
  std::string stubName;     // --stub NAME, or a STUB argument that is one of the names
  Encryption encryption = Encryption::kNone;  // --encrypt METHOD (a folder SOURCE)
  std::string passwordFile;  // --password-file FILE; else the terminal is asked
};

// The installed stubs by short name: windows, windows-x64, linux, linux-i386.
struct StubName {
  const char* name;
  const char* file;  // as built, and as installed in <prefix>/lib/fennex-sfx
};
extern const StubName kStubNames[4];
constexpr const char* kStubInstallDir = "lib/fennex-sfx";

// The file name of a short stub name, or null.
const char* StubFileOf(const std::string& name);

// The stub file for a short name, looked up from the folder holding sfxbuild:
// <folder>/../lib/fennex-sfx/FILE (installed), then <folder>/FILE (the build
// folder). Empty with *error when neither exists.
std::string FindNamedStub(const std::string& name, const std::string& programFolder,
                          std::string* error);

// The folder of the running program (from /proc/self/exe), or "".
std::string ProgramFolder();

std::string VersionText();

// Parses the arguments behind the program name. Returns false with *error.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line,
                      std::string* error);

// Decimal or 0x hexadecimal, the whole text, within 32 bits.
bool ParseNumber(const std::string& text, uint32_t* value);

std::string HelpText();

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes a temporary file beside path and renames it over path, so that a
// failure never leaves a partial output; the temporary file is removed then.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace builder
}  // namespace sfx
