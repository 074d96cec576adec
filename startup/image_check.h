// The rules of the image self-check, shared by the stub (which verifies) and
// the builder (which computes). Pure functions over an in-memory file image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace sfx {

// Position of the first copy of the 8-byte marker in [0, length - 8], or -1.
long FindMarker(const uint8_t* image, uint32_t length, const uint8_t* marker);

// Where the covered region starts. 0 normally; with the after-headers flag the
// first byte behind the executable's headers: the PE section table, or the end
// of the ELF program header table. -1 when the headers cannot be read inside
// the image or the start would not lie before length.
long CoveredStart(const uint8_t* image, uint32_t length, bool afterHeaders);

// CRC-32 of [start, length) with the four bytes at crcPos taken as zero
// (when crcPos lies in that range).
uint32_t CoveredCrc(const uint8_t* image, uint32_t length, uint32_t start, uint32_t crcPos);

// The same rule a piece at a time: continues crc (not yet inverted) over the
// image bytes [at, at + n) of the covered range, which are at bytes.
uint32_t UpdateCoveredCrc(uint32_t crc, const uint8_t* bytes, uint32_t at, uint32_t n, uint32_t start,
                          uint32_t crcPos);

enum class ImageKind { kPe, kElf, kUnknown };
ImageKind KindOf(const uint8_t* image, uint32_t length);

// Where the executable's headers keep its entry point (PE: AddressOfEntryPoint;
// ELF: e_entry), found from the first bytes of the file (head, length of them;
// 64 are enough). Anything that is not ELF is taken as PE. False when the
// headers cannot say.
struct EntryPointField {
  uint32_t offset;  // in the file
  uint32_t width;   // 4, or 8 for ELF64
};
// (Inline: the stub's one caller folds it into its own check.)
inline bool FindEntryPoint(const uint8_t* head, uint32_t length, EntryPointField* field) {
  if (KindOf(head, length) == ImageKind::kElf) {
    *field = {24, head[4] == 2 ? 8u : 4u};
    return true;
  }
  if (length < 64) return false;
  uint32_t peOffset = GetU32(head + 60);
  if (peOffset > 0x7FFFFFFFu) return false;
  *field = {peOffset + 40, 4};
  return true;
}

// The entry point from the field's bytes; false when it does not fit in 32 bits.
inline bool ReadEntryPoint(const uint8_t* bytes, uint32_t width, uint32_t* entry) {
  if (width == 8 && GetU32(bytes + 4) != 0) return false;
  *entry = GetU32(bytes);
  return true;
}

}  // namespace sfx
