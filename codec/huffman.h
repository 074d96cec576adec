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
// value: the canonical order. count[k] holds the codes of length k (only
// lengths 1 to 14 are read).
void SortByLength(const uint16_t* lengths, unsigned n, const int* count, uint16_t* sorted);

// The code after code (first bit in bit 0) among codes of length bits, in
// canonical order.
inline unsigned NextCode(unsigned code, unsigned length) {
  unsigned bit = 1u << (length - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

// The entry of symbol v (bits left 0): below s a literal (< 256) or the end
// of block, from s on a base with its extra bits, as BuildHuffmanTable
// makes them.
HuffmanEntry LeafEntry(unsigned v, unsigned s, const uint16_t* base, const uint16_t* extra);

// Releases every table of the code whose root is given; null is allowed.
void FreeHuffmanTable(HuffmanEntry* root, CodecMemory& memory);

}  // namespace sfx
