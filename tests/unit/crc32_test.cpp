/*
 * Checks each CRC-32 update path against a bit-at-a-time reference. The paths are UpdateCrc, the
 * table path and, where the processor supports it, the folding path. Each path takes a running
 * value, a pointer and a count, and returns the new running value with no inversion. Crc32 wraps
 * this by starting from 0xFFFFFFFF and inverting the result. CrcPaths builds the table before
 * handing out any path, because the table path reads crcTable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "codec/crc32.h"

namespace sfx {
namespace {

// One bit at a time, straight from the polynomial: the reference for every path.
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
  // Reflected CRC-32, low bit first, with no inversion at either end. Callers seed with 0xFFFFFFFF
  // and invert the result themselves, as in the piece test.
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// The name only labels failure messages; update has the same signature as UpdateCrc, so every path
// goes through one loop.
struct CrcPath {
  const char* name;
  uint32_t (*update)(uint32_t, const uint8_t*, uint32_t);
};

// UpdateCrc and the paths behind it; the folding one only where the processor has it.
std::vector<CrcPath> CrcPaths() {
  BuildCrcTable();
  std::vector<CrcPath> paths = {{"UpdateCrc", UpdateCrc}, {"table", UpdateCrcTable}};
  // The folding path is added only when CrcFoldingAvailable says so, so on other processors two
  // paths are tested.
  if (CrcFoldingAvailable())
    paths.push_back({"folded", UpdateCrcFolded});
  else
    std::cout << "no carry-less multiply on this processor: the folding path is not tested\n";
  return paths;
}

// Deterministic for a given seed, so a failure repeats from run to run.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

TEST(Crc32Test, TableEntries) {
  BuildCrcTable();
  EXPECT_EQ(crcTable[0], 0u);
  EXPECT_EQ(crcTable[1], 0x77073096u);
  // Entry n is the register after eight steps from byte n with a zero start. For 128, seven zero
  // bits shift the 1 down to bit 0, and the eighth step XORs in the polynomial, giving 0xEDB88320.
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

// Every length up to past several 64-byte steps, at every alignment, from a
// running value that differs each time; and long random buffers.
TEST(Crc32Test, EveryPathMatchesTheBitwiseReference) {
  // 16 spare bytes let every alignment from 0 to 15 still reach 600 bytes.
  const std::vector<uint8_t> data = RandomBytes(16 + 600, 1);
  for (const CrcPath& path : CrcPaths()) {
    for (size_t align = 0; align < 16; ++align) {
      const uint8_t* start = data.data() + align;
      // A different seed per alignment makes a path that ignores its incoming value fail. For
      // example, align 1 seeds with 0xFEDCBA98.
      uint32_t seed = 0xFFFFFFFFu - static_cast<uint32_t>(align) * 0x01234567u;
      uint32_t expected = seed;  // of the first length bytes, grown one byte a step
      for (uint32_t length = 0; length <= 600; ++length) {
        ASSERT_EQ(path.update(seed, start, length), expected) << path.name << " length " << length << " align " << align;
        // Extends the reference by byte start[length], so at the next length it covers one byte
        // more. Length 0 must return the seed unchanged.
        expected = BitwiseCrc(expected, start + length, 1);
      }
    }
    // 1 MiB and 1 MiB + 13 leave a tail that is not a multiple of any wide step.
    for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 13}) {
      const std::vector<uint8_t> big = RandomBytes(size + 3, static_cast<unsigned>(size));
      for (size_t align : {0, 3}) {
        const uint8_t* start = big.data() + align;
        EXPECT_EQ(path.update(0xFFFFFFFFu, start, static_cast<uint32_t>(size)), BitwiseCrc(0xFFFFFFFFu, start, size))
            << path.name << " size " << size << " align " << align;
      }
    }
  }
}

TEST(Crc32Test, PiecesOfAnySizeGiveTheSameResult) {
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  uint32_t whole = Crc32(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(whole, ~BitwiseCrc(0xFFFFFFFFu, data.data(), data.size()));
  for (const CrcPath& path : CrcPaths()) {
    // The sizes sit on both sides of 16 and 64, so pieces split wide steps at every kind of
    // boundary.
    for (uint32_t piece : {1u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 2048u, 4097u}) {
      uint32_t crc = 0xFFFFFFFFu;
      for (uint32_t pos = 0; pos < data.size(); pos += piece) {
        // The last piece may be shorter. With piece 4097, 10000 = 2 × 4097 + 1806, so the last n
        // is 1806.
        uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(data.size()) - pos);
        // An empty update between pieces must leave the running value as it was.
        crc = path.update(crc, data.data() + pos, 0);
        crc = path.update(crc, data.data() + pos, n);
      }
      EXPECT_EQ(~crc, whole) << path.name << " piece " << piece;
    }
  }
  // A single flipped bit must change the CRC.
  data[5000] ^= 0x10;
  EXPECT_NE(Crc32(data.data(), static_cast<uint32_t>(data.size())), whole);
}

}  // namespace
}  // namespace sfx
