#include "codec/huffman.h"

namespace sfx {

namespace {

constexpr unsigned kMaxSymbols = 288;
constexpr int kMaxLevels = 17;

}  // namespace

int BuildHuffmanTable(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base,
                      const uint16_t* extra, HuffmanEntry** root, int* lookupBits,
                      CodecMemory& memory) {
  *root = nullptr;
  if (n > kMaxSymbols) return HUFF_OVERSUBSCRIBED;

  int count[kMaxCodeBits + 2] = {0};
  for (unsigned v = 0; v < n; ++v) {
    if (lengths[v] > kMaxCodeBits) return HUFF_OVERSUBSCRIBED;
    ++count[lengths[v]];
  }
  if (count[0] == static_cast<int>(n)) {
    *lookupBits = 0;
    return HUFF_COMPLETE;
  }

  int shortest = 1;
  while (count[shortest] == 0) ++shortest;
  int longest = kMaxCodeBits;
  while (count[longest] == 0) --longest;
  int l = *lookupBits;
  if (l < shortest) l = shortest;
  if (l > longest) l = longest;
  *lookupBits = l;

  // Patterns left over at each length; the remainder becomes dummy codes of the
  // longest length, so every index a lookup can reach gets filled.
  int left = 1 << shortest;
  for (int k = shortest; k < longest; ++k) {
    left -= count[k];
    if (left < 0) return HUFF_OVERSUBSCRIBED;
    left <<= 1;
  }
  left -= count[longest];
  if (left < 0) return HUFF_OVERSUBSCRIBED;
  count[longest] += left;

  uint16_t sorted[kMaxSymbols];
  SortByLength(lengths, n, count, sorted);
  const unsigned listed = n - static_cast<unsigned>(count[0]);

  HuffmanEntry* table[kMaxLevels];
  unsigned tableSize[kMaxLevels];
  unsigned prefix[kMaxLevels];
  HuffmanEntry* lastHeader = nullptr;
  int h = -1;       // current level
  int w = -l;       // code bits resolved by the levels above the current table
  unsigned i = 0;   // current code, first code bit in bit 0
  unsigned next = 0;
  uint16_t lastValue = 0;

  for (int k = shortest; k <= longest; ++k) {
    for (int a = count[k]; a-- > 0;) {
      while (k > w + l) {
        ++h;
        w += l;
        int z = longest - w;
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
            if (f <= static_cast<unsigned>(count[++xp])) break;
            f -= static_cast<unsigned>(count[xp]);
          }
        }
        const unsigned size = 1u << b;
        auto* block = static_cast<HuffmanEntry*>(memory.Alloc((size + 1) * sizeof(HuffmanEntry)));
        if (block == nullptr) {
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
        prefix[h] = 0;
        if (h > 0) {
          prefix[h] = i;
          const unsigned at = i >> (w - l);
          if (at < tableSize[h - 1]) {
            HuffmanEntry& up = table[h - 1][at];
            up.op = static_cast<uint8_t>(16 + b);
            up.bits = static_cast<uint8_t>(l);
            up.link = fresh;
          }
        }
      }

      HuffmanEntry entry;
      if (next >= listed) {
        entry.op = OP_INVALID;
        entry.value = lastValue;
      } else {
        entry = LeafEntry(sorted[next++], s, base, extra);
        lastValue = entry.value;
      }
      entry.bits = static_cast<uint8_t>(k - w);

      const unsigned step = 1u << (k - w);
      for (unsigned at = i >> w; at < tableSize[h]; at += step) table[h][at] = entry;

      i = NextCode(i, static_cast<unsigned>(k));

      while (h > 0 && (i & ((1u << w) - 1)) != prefix[h]) {
        --h;
        w -= l;
      }
    }
  }

  return (left != 0 && longest != 1) ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}

void SortByLength(const uint16_t* lengths, unsigned n, const int* count, uint16_t* sorted) {
  int offset[kMaxCodeBits + 1];
  offset[1] = 0;
  for (unsigned k = 1; k < kMaxCodeBits; ++k) offset[k + 1] = offset[k] + count[k];
  for (unsigned v = 0; v < n; ++v)
    if (lengths[v] != 0) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
}

HuffmanEntry LeafEntry(unsigned v, unsigned s, const uint16_t* base, const uint16_t* extra) {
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

void FreeHuffmanTable(HuffmanEntry* root, CodecMemory& memory) {
  while (root != nullptr) {
    HuffmanEntry* header = root - 1;
    root = header->link;
    memory.Free(header);
  }
}

}  // namespace sfx
