// Making a self-extractor in memory: stub, TextBlock and archive in, the
// finished file out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/pe_resources.h"
#include "core/settings.h"

namespace sfx {
namespace builder {

extern const char* const kTextNames[kTextStrings];

// Flags a self-extractor gets unless told otherwise.
constexpr uint32_t kDefaultFlags = SFXF_CRC_AFTER_HEADERS;

struct BuildOptions {
  uint32_t setFlags = 0;    // added to the defaults
  uint32_t clearFlags = 0;  // removed from the defaults
  // When set, flags replaces everything computed (defaults, options and the
  // password flag found from the archive).
  bool flagsGiven = false;
  uint32_t flags = 0;
  std::string text[kTextStrings];
  bool selfCheck = true;  // false writes imageCrc 0
  bool complete = true;   // false leaves the completeness mark 0
  Branding branding;      // icon and version information (Windows stubs)
};

struct BuildResult {
  std::vector<uint8_t> output;
  Settings settings;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // names converted to UTF-8
  size_t entries = 0;
  size_t streamedEntries = 0;  // entries whose local headers were completed
};

// The five strings, each NUL-terminated, checked against their capacities and
// the block limit.
bool MakeTextBlock(const std::string (&text)[kTextStrings], std::vector<uint8_t>* block,
                   std::string* error);

// Returns false with a message for the user when the stub or the archive is
// refused; the result is then untouched.
bool BuildSelfExtractor(const BuildOptions& options, const std::vector<uint8_t>& originalStub,
                        const std::vector<uint8_t>& zip, BuildResult* result,
                        std::string* error);

}  // namespace builder
}  // namespace sfx
