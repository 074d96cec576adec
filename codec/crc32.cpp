#include "codec/crc32.h"

namespace sfx {

uint32_t crcTable[256];

namespace {

// crcSlices[k][n]: the CRC of byte n followed by k zero bytes, so that
// sixteen bytes are folded with sixteen lookups and no dependency between them.
uint32_t crcSlices[16][256];

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint32_t CrcTableEntry(unsigned n) {
  uint32_t x = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((x ^ (n >> bit)) & 1)
      x = (x >> 1) ^ 0xEDB88320u;
    else
      x >>= 1;
  }
  return x;
}

void BuildCrcTable() {
  for (unsigned n = 0; n < 256; ++n) crcTable[n] = crcSlices[0][n] = CrcTableEntry(n);
  for (unsigned k = 1; k < 16; ++k)
    for (unsigned n = 0; n < 256; ++n)
      crcSlices[k][n] = (crcSlices[k - 1][n] >> 8) ^ crcTable[crcSlices[k - 1][n] & 0xFF];
}

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  // Output passes through here byte for byte: sixteen at a time keeps it cheap.
  while (count >= 16) {
    uint32_t a = Load32(bytes) ^ crc, b = Load32(bytes + 4), c = Load32(bytes + 8), d = Load32(bytes + 12);
    crc = crcSlices[15][a & 0xFF] ^ crcSlices[14][(a >> 8) & 0xFF] ^ crcSlices[13][(a >> 16) & 0xFF] ^
          crcSlices[12][a >> 24] ^ crcSlices[11][b & 0xFF] ^ crcSlices[10][(b >> 8) & 0xFF] ^
          crcSlices[9][(b >> 16) & 0xFF] ^ crcSlices[8][b >> 24] ^ crcSlices[7][c & 0xFF] ^
          crcSlices[6][(c >> 8) & 0xFF] ^ crcSlices[5][(c >> 16) & 0xFF] ^ crcSlices[4][c >> 24] ^
          crcSlices[3][d & 0xFF] ^ crcSlices[2][(d >> 8) & 0xFF] ^ crcSlices[1][(d >> 16) & 0xFF] ^
          crcSlices[0][d >> 24];
    bytes += 16;
    count -= 16;
  }
  if (count >= 8) {
    uint32_t low = Load32(bytes) ^ crc, high = Load32(bytes + 4);
    crc = crcSlices[7][low & 0xFF] ^ crcSlices[6][(low >> 8) & 0xFF] ^ crcSlices[5][(low >> 16) & 0xFF] ^
          crcSlices[4][low >> 24] ^ crcSlices[3][high & 0xFF] ^ crcSlices[2][(high >> 8) & 0xFF] ^
          crcSlices[1][(high >> 16) & 0xFF] ^ crcSlices[0][high >> 24];
    bytes += 8;
    count -= 8;
  }
  for (uint32_t i = 0; i < count; ++i) crc = (crc >> 8) ^ crcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t Crc32(const uint8_t* bytes, uint32_t count) {
  if (crcSlices[15][1] == 0) BuildCrcTable();
  return ~UpdateCrc(0xFFFFFFFFu, bytes, count);
}

}  // namespace sfx
