#include "codec/crc32.h"

namespace sfx {

uint32_t crcTable[256];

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
  for (unsigned n = 0; n < 256; ++n) crcTable[n] = CrcTableEntry(n);
}

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  // Slicing by one byte keeps the table at 1 KiB; the stage is only 2 KiB.
  for (uint32_t i = 0; i < count; ++i) crc = (crc >> 8) ^ crcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t Crc32(const uint8_t* bytes, uint32_t count) {
  if (crcTable[1] == 0) BuildCrcTable();
  return ~UpdateCrc(0xFFFFFFFFu, bytes, count);
}

}  // namespace sfx
