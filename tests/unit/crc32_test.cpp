#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/crc32.h"

namespace sfx {
namespace {

TEST(Crc32Test, TableEntries) {
  BuildCrcTable();
  EXPECT_EQ(crcTable[0], 0u);
  EXPECT_EQ(crcTable[1], 0x77073096u);
  EXPECT_EQ(crcTable[128], 0xEDB88320u);
  EXPECT_EQ(crcTable[255], 0x2D02EF8Du);
  for (unsigned n = 0; n < 256; ++n) EXPECT_EQ(crcTable[n], CrcTableEntry(n));
}

TEST(Crc32Test, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {{"", 0x00000000u}, {"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}};
  for (const Case& c : cases)
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(c.text), static_cast<uint32_t>(std::strlen(c.text))), c.crc)
        << c.text;
}

TEST(Crc32Test, PiecesOfAnySizeGiveTheSameResult) {
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  uint32_t whole = Crc32(data.data(), static_cast<uint32_t>(data.size()));
  for (uint32_t piece : {1u, 3u, 2048u, 4097u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t pos = 0; pos < data.size(); pos += piece) {
      uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(data.size()) - pos);
      crc = UpdateCrc(crc, data.data() + pos, 0);
      crc = UpdateCrc(crc, data.data() + pos, n);
    }
    EXPECT_EQ(~crc, whole) << piece;
  }
  data[5000] ^= 0x10;
  EXPECT_NE(Crc32(data.data(), static_cast<uint32_t>(data.size())), whole);
}

}  // namespace
}  // namespace sfx
