#include "codec/crc32.h"

#include "codec/processor.h"

// Carry-less folding: the instructions are enabled for the one function that
// uses them and taken only when the processor has them.
#ifdef SFX_X86_EXTENSIONS
#define SFX_CRC_FOLDING 1
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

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

#ifdef SFX_CRC_FOLDING
// Where folding starts to pay (here 48 bytes break even, 64 are 1.2 times as
// fast): it ends in a 16-byte table step.
constexpr uint32_t kFoldFrom = 64;

// x^n mod P, reflected (x^0 is 0x80000000, x^31 is 1).
constexpr uint32_t XPowMod(unsigned n) {
  uint32_t v = 0x80000000u;
  for (unsigned i = 0; i < n; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
  return v;
}

// A remainder as a 64-bit lane read little-endian from the stream (bit i is
// the coefficient of x^(63-i)).
constexpr uint64_t Lane(unsigned n) { return static_cast<uint64_t>(XPowMod(n)) << 32; }

#define SFX_FOLD_TARGET __attribute__((target("pclmul,sse2")))

// The constants that move a 16-byte block `bits` further down the stream. Its
// first eight bytes stand for the higher powers (times x^64); a carry-less
// product of two lanes carries one extra factor x, hence bits+63 and bits-1.
template <unsigned bits>
SFX_FOLD_TARGET __attribute__((always_inline)) inline __m128i FoldBy() {
  constexpr uint64_t high = Lane(bits + 63), low = Lane(bits - 1);  // made by the compiler
  return _mm_set_epi64x(static_cast<long long>(low), static_cast<long long>(high));
}

// block * x^bits mod P, as a 16-byte block of the same shape (not fully reduced).
SFX_FOLD_TARGET __attribute__((always_inline)) inline __m128i Fold(__m128i block, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

SFX_FOLD_TARGET __attribute__((always_inline)) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// For count >= 16. 32-bit Windows does not keep the stack 16-byte aligned for
// us; vector spills need it.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
SFX_FOLD_TARGET uint32_t Folded(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  // The running value joins the stream: it is XORed into the first four bytes.
  __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  if (count >= 64) {
    // Four blocks in flight, each folded over the 64 bytes that follow it.
    __m128i x1 = Load128(bytes + 16), x2 = Load128(bytes + 32), x3 = Load128(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i k512 = FoldBy<512>();
    while (count >= 64) {
      x0 = _mm_xor_si128(Fold(x0, k512), Load128(bytes));
      x1 = _mm_xor_si128(Fold(x1, k512), Load128(bytes + 16));
      x2 = _mm_xor_si128(Fold(x2, k512), Load128(bytes + 32));
      x3 = _mm_xor_si128(Fold(x3, k512), Load128(bytes + 48));
      bytes += 64;
      count -= 64;
    }
    x0 = _mm_xor_si128(_mm_xor_si128(Fold(x0, FoldBy<384>()), Fold(x1, FoldBy<256>())),
                       _mm_xor_si128(Fold(x2, FoldBy<128>()), x3));
  } else {
    bytes += 16;
    count -= 16;
  }
  const __m128i k128 = FoldBy<128>();
  for (; count >= 16; bytes += 16, count -= 16) x0 = _mm_xor_si128(Fold(x0, k128), Load128(bytes));
  // The tables reduce the last block: its CRC from zero is its remainder times x^32.
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x0);
  return UpdateCrcTable(UpdateCrcTable(0, last, 16), bytes, count);
}
#endif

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

uint32_t UpdateCrcTable(uint32_t crc, const uint8_t* bytes, uint32_t count) {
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

uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint32_t count) {
#ifdef SFX_CRC_FOLDING
  if (count >= kFoldFrom && ProcessorHasClmul()) return Folded(crc, bytes, count);
#endif
  return UpdateCrcTable(crc, bytes, count);
}

bool CrcFoldingAvailable() { return ProcessorHasClmul(); }

uint32_t UpdateCrcFolded(uint32_t crc, const uint8_t* bytes, uint32_t count) {
#ifdef SFX_CRC_FOLDING
  if (count >= 16) return Folded(crc, bytes, count);
#endif
  return UpdateCrcTable(crc, bytes, count);
}

uint32_t Crc32(const uint8_t* bytes, uint32_t count) {
  if (crcSlices[15][1] == 0) BuildCrcTable();
  return ~UpdateCrc(0xFFFFFFFFu, bytes, count);
}

}  // namespace sfx
