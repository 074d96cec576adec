// Lookup tables for canonical Huffman codes (RFC 1951): a root table indexed by
// the next few input bits, with sub-tables for the longer codes.
#pragma once

#include <cstdint>

#include "codec/codec_memory.h"

namespace sfx {

// op values of a HuffmanEntry; 0..13 are a length or distance base with that
// many extra bits, 17..32 a link to a sub-table indexed by (op - 16) bits.
constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

struct HuffmanEntry {
  uint8_t op;
  uint8_t bits;  // bits consumed at this level (a link: the lookup bits of its level)
  union {
    uint16_t value;      // literal byte, base value, or code length symbol
    HuffmanEntry* link;  // sub-table, or in a header entry the next table of the code
  };
};

// Results of BuildHuffmanTable.
constexpr int HUFF_COMPLETE = 0;        // also a single one-bit code, or no code at all
constexpr int HUFF_INCOMPLETE = 1;      // tables built; the caller frees them
constexpr int HUFF_OVERSUBSCRIBED = 2;  // nothing allocated

constexpr unsigned kMaxCodeBits = 15;
// Levels of tables a code can need: a root and sub-tables of at least one bit.
constexpr int kMaxTableLevels = 17;

// The code after code (first bit in bit 0) among codes of length bits, in
// canonical order.
inline unsigned NextCode(unsigned code, unsigned length) {
  // Adding one in bit-reversed order: the ones at the top turn to zeros and
  // the highest zero below them to a one (none left: 0, past the last code).
  const unsigned zeros = ~code & ((1u << length) - 1);
  if (zeros == 0) return 0;
#if defined(__GNUC__)
  const unsigned bit = 1u << (31 - __builtin_clz(zeros));
#else
  unsigned bit = 1u << (length - 1);
  while ((zeros & bit) == 0) bit >>= 1;
#endif
  return (code & (bit - 1)) | bit;
}

// A code's lengths counted, and what BuildHuffmanTable makes of them.
struct CodeCount {
  // count[k]: the codes of length k; count[longest] includes the dummy codes
  // that take the patterns an incomplete code leaves over.
  int count[kMaxCodeBits + 2];
  int shortest;  // both 0 when every length is 0 (or one is over 15)
  int longest;
  int result;    // HUFF_*
};

// Counts lengths[0..n) and finds the result BuildHuffmanTable gives for them.
void CountCode(const uint16_t* lengths, unsigned n, CodeCount& c);

// The root size the tables of the code get for a requested one.
inline int LookupBitsFor(const CodeCount& c, int requested) {
  if (requested < c.shortest) requested = c.shortest;
  if (requested > c.longest) requested = c.longest;
  return requested;
}

// The shape of the tables BuildHuffmanTable makes for a counted code with a
// root of l bits (a code with at least one length), walked in canonical
// order: opened(h, w, b, i) when a table of b index bits opens at level h
// (0: the root) for the codes whose first w bits are those of i; then
// code(k, h, w, b, i) for each code of length k, dummy codes last, i being
// the code (first bit in bit 0) and b the index bits of its table. A lookup
// of that code asks for w + b bits from the code's start at most. Codes of
// up to l bits are the root's (level 0, w 0); from > 0 resumes the walk
// after them, at length from (> l), with "start" the next code, for a
// caller that has dealt with the root's codes itself.
template <class Opened, class Code>
void WalkTableShape(const CodeCount& c, int l, Opened opened, Code code, int from = 0, unsigned start = 0) {
  int tableBits[kMaxTableLevels];
  unsigned prefix[kMaxTableLevels];
  int h = -1;      // current level
  int w = -l;      // code bits resolved by the levels above the current table
  unsigned i = 0;  // current code, first code bit in bit 0
  if (from > 0) {
    h = 0;
    w = 0;
    i = start;
    tableBits[0] = l;
    prefix[0] = 0;
  }
  for (int k = from > 0 ? from : c.shortest; k <= c.longest; ++k) {
    for (int a = c.count[k]; a-- > 0;) {
      while (k > w + l) {
        ++h;
        w += l;
        int z = c.longest - w;
        if (z > l) z = l;
        int b = k - w;
        unsigned f = 1u << b;
        if (f > static_cast<unsigned>(a + 1)) {
          // Too few codes of this length to fill a (k - w)-bit table: grow it
          // while the longer codes can fill the patterns left over.
          f -= static_cast<unsigned>(a + 1);
          int xp = k;
          while (++b < z) {
            f <<= 1;
            if (f <= static_cast<unsigned>(c.count[++xp])) break;
            f -= static_cast<unsigned>(c.count[xp]);
          }
        }
        tableBits[h] = b;
        prefix[h] = h > 0 ? i : 0;
        opened(h, w, b, i);
      }
      code(k, h, w, tableBits[h], i);
      i = NextCode(i, static_cast<unsigned>(k));
      while (h > 0 && (i & ((1u << w) - 1)) != prefix[h]) {
        --h;
        w -= l;
      }
    }
  }
}

// Builds the tables of the code given by lengths[0..n) (each 0..15). Symbols
// below s are literals (< 256) or the end of block; symbol v >= s takes its
// base value and extra bits from base[v - s] and extra[v - s] (both may be null
// when s >= n). *lookupBits is the requested root size on entry and the clamped
// one on return; *root is null when every length is 0. A failed allocation frees
// the tables of this code and ends through memory.Fatal.
int BuildHuffmanTable(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base,
                      const uint16_t* extra, HuffmanEntry** root, int* lookupBits,
                      CodecMemory& memory);

// The symbols with a code (lengths 1..15), sorted by length and then by
// value: the canonical order; the symbols without one follow them, so that
// sorted has room for n. count[k] holds the codes of length k (only lengths
// 0 to 14 are read), as CountCode counts them.
void SortByLength(const uint16_t* lengths, unsigned n, const int* count, uint16_t* sorted);

// The entry of symbol v (bits left 0): below s a literal (< 256) or the end
// of block, from s on a base with its extra bits, as BuildHuffmanTable
// makes them.
inline HuffmanEntry LeafEntry(unsigned v, unsigned s, const uint16_t* base, const uint16_t* extra) {
  HuffmanEntry entry;
  entry.bits = 0;
  if (v < s) {
    entry.op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
    entry.value = static_cast<uint16_t>(v);
  } else {
    entry.op = static_cast<uint8_t>(extra[v - s] & 0xFF);
    entry.value = base[v - s];
  }
  return entry;
}

// Releases every table of the code whose root is given; null is allowed.
void FreeHuffmanTable(HuffmanEntry* root, CodecMemory& memory);

}  // namespace sfx
