// The rules of the image self-check, shared by the stub (which verifies) and
// the builder (which computes). Pure functions over an in-memory file image.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The entry point as the executable's headers give it, read from the first
// bytes of the file (PE: AddressOfEntryPoint; ELF: e_entry). Returns false
// when the headers are not there.
enum class ImageKind { kPe, kElf, kUnknown };
ImageKind KindOf(const uint8_t* image, uint32_t length);

}  // namespace sfx
