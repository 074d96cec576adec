// The sfxbuild command line and its file handling, kept apart from main() so
// that tests can call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/sfx_builder.h"

namespace sfx {
namespace builder {

struct CommandLine {
  BuildOptions options;
  std::string stubPath, zipPath, outputPath;  // zipPath: a ZIP archive or a folder
  bool skipSpecial = false;  // a folder's links, devices and FIFOs are left out
  bool help = false;
};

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
