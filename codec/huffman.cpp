/*
 * Turns code lengths into lookup tables. CountCode tallies the lengths and classifies the code.
 * BuildHuffmanTable clamps the root size, puts the symbols in canonical order with SortByLength,
 * then drives WalkTableShape with two callbacks: one allocates each table behind a hidden header
 * entry and links it in, the other writes each code's entry. FreeHuffmanTable follows the chain of
 * headers to release them.
 */
#include "codec/huffman.h"

namespace sfx {

namespace {

constexpr unsigned kMaxSymbols = 288;

}  // namespace

void CountCode(const uint16_t* lengths, unsigned n, CodeCount& c) {
  for (int& k : c.count) k = 0;
  c.shortest = c.longest = 0;
  // Preset to failure so the early returns (n over 288, or a length over 15) leave zero counts and
  // shortest and longest at 0.
  c.result = HUFF_OVERSUBSCRIBED;
  if (n > kMaxSymbols) return;
  // Four counts in turn: runs of one length (the usual case) do not make
  // each increment wait for the one before it.
  int part[4][kMaxCodeBits + 1] = {};
  unsigned any = 0;
  unsigned v = 0;
  for (; v + 4 <= n; v += 4) {
    const unsigned a = lengths[v], b = lengths[v + 1], d = lengths[v + 2], e = lengths[v + 3];
    any |= a | b | d | e;
    // The OR of values up to 15 exceeds 15 only when one of them does, so one test covers all
    // four.
    if (any > kMaxCodeBits) return;
    ++part[0][a];
    ++part[1][b];
    ++part[2][d];
    ++part[3][e];
  }
  for (; v < n; ++v) {
    if (lengths[v] > kMaxCodeBits) return;
    ++part[0][lengths[v]];
  }
  for (unsigned k = 0; k <= kMaxCodeBits; ++k) c.count[k] = part[0][k] + part[1][k] + part[2][k] + part[3][k];
  c.result = HUFF_COMPLETE;
  if (c.count[0] == static_cast<int>(n)) return;

  int shortest = 1;
  while (c.count[shortest] == 0) ++shortest;
  int longest = kMaxCodeBits;
  while (c.count[longest] == 0) --longest;
  c.shortest = shortest;
  c.longest = longest;
  // Patterns left over at each length; the remainder becomes dummy codes of the
  // longest length, so every index a lookup can reach gets filled.
  int left = 1 << shortest;
  for (int k = shortest; k <= longest; ++k) {
    left -= c.count[k];
    if (left < 0) {
      c.result = HUFF_OVERSUBSCRIBED;
      return;
    }
    if (k < longest) left <<= 1;
  }
  c.count[longest] += left;
  c.result = (left != 0 && longest != 1) ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}

int BuildHuffmanTable(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base,
                      const uint16_t* extra, HuffmanEntry** root, int* lookupBits,
                      CodecMemory& memory) {
  *root = nullptr;
  CodeCount c;
  CountCode(lengths, n, c);
  // All lengths zero or a rejected length: no tables, and the root size is reset only when the
  // code is complete.
  if (c.longest == 0) {
    if (c.result == HUFF_COMPLETE) *lookupBits = 0;
    return c.result;
  }
  const int l = LookupBitsFor(c, *lookupBits);
  *lookupBits = l;
  if (c.result == HUFF_OVERSUBSCRIBED) return c.result;

  uint16_t sorted[kMaxSymbols];
  SortByLength(lengths, n, c.count, sorted);
  const unsigned listed = n - static_cast<unsigned>(c.count[0]);

  HuffmanEntry* table[kMaxTableLevels];
  unsigned tableSize[kMaxTableLevels];
  HuffmanEntry* lastHeader = nullptr;
  unsigned next = 0;
  uint16_t lastValue = 0;
  WalkTableShape(
      c, l,
      [&](int h, int w, int b, unsigned i) {
        const unsigned size = 1u << b;
        // One extra entry in front serves as the header whose link chains this code's tables; the
        // table itself starts after it.
        auto* block = static_cast<HuffmanEntry*>(memory.Alloc((size + 1) * sizeof(HuffmanEntry)));
        if (block == nullptr) {
          // Fatal does not return, so the tables built so far are released first.
          FreeHuffmanTable(*root, memory);
          *root = nullptr;
          memory.Fatal("not enough memory");
        }
        block->op = 0;
        block->bits = 0;
        block->link = nullptr;
        HuffmanEntry* fresh = block + 1;
        if (lastHeader == nullptr)
          *root = fresh;
        else
          lastHeader->link = fresh;
        lastHeader = block;
        table[h] = fresh;
        tableSize[h] = size;
        if (h > 0) {
          const unsigned at = i >> (w - l);
          if (at < tableSize[h - 1]) {
            HuffmanEntry& up = table[h - 1][at];
            // op 16 + b marks a link to a b-bit sub-table.
            up.op = static_cast<uint8_t>(16 + b);
            up.bits = static_cast<uint8_t>(l);
            up.link = fresh;
          }
        }
      },
      [&](int k, int h, int w, int, unsigned i) {
        HuffmanEntry entry;
        // Dummy codes from an incomplete code become invalid entries that reuse the last real
        // value.
        if (next >= listed) {
          entry.op = OP_INVALID;
          entry.value = lastValue;
        } else {
          entry = LeafEntry(sorted[next++], s, base, extra);
          lastValue = entry.value;
        }
        entry.bits = static_cast<uint8_t>(k - w);
        const unsigned step = 1u << (k - w);
        // The entry fills every index whose low k - w bits match the code: with a 9-bit root, a
        // 7-bit code fills 4 slots, 128 apart.
        for (unsigned at = i >> w; at < tableSize[h]; at += step) table[h][at] = entry;
      });
  return c.result;
}

void SortByLength(const uint16_t* lengths, unsigned n, const int* count, uint16_t* sorted) {
  int offset[kMaxCodeBits + 1];
  // Example: lengths {2,0,1} give offsets 0 for length 1, 1 for length 2 and 2 for length 0, so
  // sorted becomes {2,0,1}.
  offset[1] = 0;
  for (unsigned k = 1; k < kMaxCodeBits; ++k) offset[k + 1] = offset[k] + count[k];
  // Symbols without a code go after the others, where nobody reads them:
  // no branch on whether a symbol has a code, which the lengths of a small
  // file's literals leave to chance.
  offset[0] = static_cast<int>(n) - count[0];
  for (unsigned v = 0; v < n; ++v) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
}

void FreeHuffmanTable(HuffmanEntry* root, CodecMemory& memory) {
  while (root != nullptr) {
    // Each table's header sits one entry before it and links to the next table.
    HuffmanEntry* header = root - 1;
    root = header->link;
    memory.Free(header);
  }
}

}  // namespace sfx
