// Reading a ZIP archive through its end record and central directory, and
// writing it back in the one form the stub's sequential walk can follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/entry_rules.h"
#include "core/zip_format.h"

namespace sfx {
namespace builder {

struct ZipEntry {
  // Central directory fields.
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t centralFlags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  std::string name;
  std::vector<uint8_t> centralExtra;
  std::vector<uint8_t> comment;
  // Local header fields that the canonical form keeps.
  uint16_t localVersionNeeded = 0;
  uint16_t localFlags = 0;
  // The local time and date stay as written: with flag bit 3 the password
  // check byte comes from the local time.
  uint16_t localModTime = 0;
  uint16_t localModDate = 0;
  std::vector<uint8_t> localExtra;
  // Where the entry's data lies in the input (already corrected for bytes
  // prepended to the archive).
  uint64_t localOffset = 0;
  uint64_t dataOffset = 0;

  bool Encrypted() const { return (localFlags & zip::kFlagEncrypted) != 0; }
  bool HasDescriptor() const { return (localFlags & zip::kFlagDescriptor) != 0; }
  bool Utf8Name() const { return (centralFlags & zip::kFlagUtf8) != 0; }
  bool IsDirectory() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
  }
};

struct ZipArchive {
  std::vector<ZipEntry> entries;  // in central directory order
  std::vector<uint8_t> comment;
  // Entries whose local header lacked sizes or CRC (streamed writers).
  size_t streamedEntries = 0;
  // One line for each name converted to UTF-8.
  std::vector<std::string> nameRewrites;
  // Bytes found in front of the archive that its offsets did not count.
  uint64_t prefixBytes = 0;
};

// A name in code page 437 as UTF-8.
std::string Cp437ToUtf8(const std::string& name);

// Parses the archive and checks everything the stub relies on. On failure
// returns false and sets *error to a message for the user. WinZip AES
// entries (method 99 over stored, deflated or Deflate64 data) are taken,
// whoever wrote them.
bool ReadZip(const uint8_t* data, size_t size, ZipArchive* archive, std::string* error);

// Names the Windows stub refuses (core/name_rule.h) that are fine elsewhere:
// the text why, or an empty string. utf8: the name is flagged UTF-8.
std::string NameWarning(const std::string& name, bool utf8 = false);

// The canonical archive: local records in input order, each local header
// carrying the central directory's CRC and sizes, a signed 16-byte descriptor
// behind data whose local flags have bit 3, then the central directory (in the
// same order) and the end record, appended to *out. Offsets inside count from
// base (the archive's place in the output file). *endRecord receives the end
// record's offset inside what was appended.
bool WriteCanonicalZip(const ZipArchive& archive, const uint8_t* input, uint32_t base,
                       std::vector<uint8_t>* out, uint32_t* endRecord, std::string* error);

// Follows the records from start the way the stub's walk does (local header
// sizes, 16 bytes per descriptor, signatures dispatched) and checks that it
// reaches the end record at endRecord. Returns false with *error otherwise.
bool WalkLikeStub(const uint8_t* data, size_t size, uint64_t start, uint64_t endRecord,
                  std::string* error);

}  // namespace builder
}  // namespace sfx
