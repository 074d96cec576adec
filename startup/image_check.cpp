#include "startup/image_check.h"

#include <cstring>

#include "codec/crc32.h"
#include "core/settings.h"

namespace sfx {

long FindMarker(const uint8_t* image, uint32_t length, const uint8_t* marker) {
  if (length < 8) return -1;
  // The library's memchr passes over the bytes that cannot start a copy many
  // at a time; the image is a megabyte on some systems and the marker near its end.
  const uint8_t* const last = image + (length - 8);
  for (const uint8_t* p = image; p <= last; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, marker[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return -1;
    if (std::memcmp(p, marker, 8) == 0) return static_cast<long>(p - image);
  }
  return -1;
}

ImageKind KindOf(const uint8_t* image, uint32_t length) {
  if (length >= 64 && image[0] == 'M' && image[1] == 'Z') return ImageKind::kPe;
  if (length >= 52 && image[0] == 0x7F && image[1] == 'E' && image[2] == 'L' && image[3] == 'F')
    return ImageKind::kElf;
  return ImageKind::kUnknown;
}

long CoveredStart(const uint8_t* image, uint32_t length, bool afterHeaders) {
  if (!afterHeaders) return 0;
  uint64_t start;
  if (KindOf(image, length) == ImageKind::kElf) {
    bool is64 = image[4] == 2;
    uint64_t phoff = is64 ? (static_cast<uint64_t>(GetU32(image + 0x20)) |
                             (static_cast<uint64_t>(GetU32(image + 0x24)) << 32))
                          : GetU32(image + 0x1C);
    uint32_t phentsize = GetU16(image + (is64 ? 0x36 : 0x2A));
    uint32_t phnum = GetU16(image + (is64 ? 0x38 : 0x2C));
    start = phoff + static_cast<uint64_t>(phentsize) * phnum;
  } else {
    if (length < 64) return -1;
    uint64_t peOffset = GetU32(image + 60);
    // PE32 and PE32+ differ in the optional header's size; the section table
    // follows it. Without a readable PE header the fixed PE32 distance applies.
    uint64_t optionalSize = 224;
    if (peOffset + 24 <= length && std::memcmp(image + peOffset, "PE\0\0", 4) == 0)
      optionalSize = GetU16(image + peOffset + 20);
    start = peOffset + 24 + optionalSize;
  }
  if (start >= length) return -1;
  return static_cast<long>(start);
}

uint32_t CoveredCrc(const uint8_t* image, uint32_t length, uint32_t start, uint32_t crcPos) {
  if (crcTable[1] == 0) BuildCrcTable();
  return ~UpdateCoveredCrc(0xFFFFFFFFu, image + start, start, length - start, start, crcPos);
}

uint32_t UpdateCoveredCrc(uint32_t crc, const uint8_t* bytes, uint32_t at, uint32_t n, uint32_t start,
                          uint32_t crcPos) {
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  const uint64_t end = static_cast<uint64_t>(at) + n;
  const uint64_t fieldEnd = static_cast<uint64_t>(crcPos) + 4;
  if (crcPos < start || crcPos >= end || fieldEnd <= at) return UpdateCrc(crc, bytes, n);
  // Split around the CRC field so that the image itself is never modified.
  const uint32_t from = crcPos > at ? crcPos - at : 0;
  const uint32_t to = static_cast<uint32_t>((fieldEnd < end ? fieldEnd : end) - at);
  crc = UpdateCrc(crc, bytes, from);
  crc = UpdateCrc(crc, zeros, to - from);
  return UpdateCrc(crc, bytes + to, n - to);
}

}  // namespace sfx
