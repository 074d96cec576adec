// Lookup tables built from code lengths: results, lookup-bit clamping, and that
// every code (and every reachable index) decodes as the canonical code says.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/huffman.h"
#include "support/codec_kit.h"

namespace {

using codec_kit::CountingMemory;
using sfx::HuffmanEntry;

// Symbols 0..255 literal, 256 end of block, from 257 on: base 1000 + i with i extra bits.
struct Code {
  // A code length per symbol; 0 means the symbol has no code.
  std::vector<uint16_t> lengths;
  // Symbols below s decode as literal (below 256) or end of block. From s on, a symbol reads row
  // symbol − s of kBase and kExtra.
  unsigned s = 257;
  // Passed to the builder as the wanted root width, which it may change in Built.lookupBits.
  int requested = 9;
};

// Values 1000 + i tell at a glance which row an entry came from.
const std::vector<uint16_t> kBase = [] {
  std::vector<uint16_t> b;
  for (int i = 0; i < 40; ++i) b.push_back(static_cast<uint16_t>(1000 + i));
  return b;
}();
// Extra counts stay between 0 and 13, below 16, so Walk treats these ops as leaves and never as
// links.
const std::vector<uint16_t> kExtra = [] {
  std::vector<uint16_t> e;
  for (int i = 0; i < 40; ++i) e.push_back(static_cast<uint16_t>(i % 14));
  return e;
}();

struct Built {
  int result;
  int lookupBits;
  // Points to the root table's first entry. A header entry sits just before each table, and its
  // link chains the tables for freeing.
  HuffmanEntry* root;
};

Built Build(const Code& c, CountingMemory& memory) {
  Built b{0, c.requested, nullptr};
  b.result = sfx::BuildHuffmanTable(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), c.s,
                                    kBase.data(), kExtra.data(), &b.root, &b.lookupBits, memory);
  return b;
}

// Follows the tables along the bits of pattern (first bit in bit 0); returns the
// entry reached and the bits it took.
const HuffmanEntry* Walk(const HuffmanEntry* root, int lookupBits, uint32_t pattern, unsigned& used) {
  // Codes arrive first bit first, so the root index is the low lookupBits of the pattern.
  const HuffmanEntry* e = &root[pattern & ((1u << lookupBits) - 1)];
  used = 0;
  // An op above 16 that is not OP_INVALID links to a sub-table indexed by the next op − 16 bits,
  // after the bits this entry used.
  while (e->op > 16 && e->op != sfx::OP_INVALID) {
    used += e->bits;
    const unsigned n = e->op - 16u;
    e = &e->link[(pattern >> used) & ((1u << n) - 1)];
  }
  used += e->bits;
  return e;
}

// Canonical codes are built high bit first, but the decoder reads them low bit first. For example,
// code 110 of length 3 becomes 011.
uint32_t Reverse(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) r |= ((code >> (length - 1 - i)) & 1) << i;
  return r;
}

std::vector<int> AsInts(const std::vector<uint16_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// Every symbol with a code decodes to its op and value in exactly its length;
// every other pattern of the longest length reaches an invalid entry.
void ExpectDecodesCanonically(const Code& c) {
  CountingMemory memory;
  const Built b = Build(c, memory);
  ASSERT_LE(b.result, 1);
  ASSERT_NE(b.root, nullptr);
  const auto lengths = AsInts(c.lengths);
  const auto codes = codec_kit::CanonicalCodes(lengths);
  int longest = 0;
  for (int l : lengths) longest = std::max(longest, l);

  // Each pattern of the longest length belongs to the symbol whose reversed code is its low bits.
  // For example, a 1-bit code owns 2^(longest−1) patterns. Patterns with no owner keep −1.
  std::vector<int> owner(1u << longest, -1);
  for (size_t v = 0; v < lengths.size(); ++v) {
    if (lengths[v] == 0) continue;
    const uint32_t rev = Reverse(codes[v], lengths[v]);
    for (uint32_t hi = 0; hi < (1u << (longest - lengths[v])); ++hi)
      owner[rev | (hi << lengths[v])] = static_cast<int>(v);
  }
  for (uint32_t pattern = 0; pattern < owner.size(); ++pattern) {
    unsigned used = 0;
    const HuffmanEntry* e = Walk(b.root, b.lookupBits, pattern, used);
    const int v = owner[pattern];
    if (v < 0) {
      ASSERT_EQ(e->op, sfx::OP_INVALID) << "pattern " << pattern;
      continue;
    }
    ASSERT_EQ(used, static_cast<unsigned>(lengths[v])) << "symbol " << v;
    const unsigned uv = static_cast<unsigned>(v);
    // Literal-like symbols carry their own value; the others carry an extra-bit count as op and a
    // base as value.
    if (uv < c.s) {
      ASSERT_EQ(e->op, uv < 256 ? sfx::OP_LITERAL : sfx::OP_END_OF_BLOCK);
      ASSERT_EQ(e->value, uv);
    } else {
      ASSERT_EQ(e->op, kExtra[uv - c.s]);
      ASSERT_EQ(e->value, kBase[uv - c.s]);
    }
  }
  // Freeing the whole chain must return every block, which CountingMemory shows as live 0.
  sfx::FreeHuffmanTable(b.root, memory);
  EXPECT_EQ(memory.live, 0);
}

// A complete code: leaves split at random up to 15 bits, spread over n symbols.
Code RandomCompleteCode(std::mt19937& rng, unsigned n, unsigned codes, unsigned s, int requested) {
  // Starts from one leaf at depth 0, and each step splits an open leaf (depth below 15) into two
  // one level deeper. The Kraft sum stays exactly 1, so the code is complete. For example, 3 codes
  // go {0} → {1,1} → {2,1,2}.
  std::vector<int> depth{0};
  while (depth.size() < codes) {
    std::vector<size_t> open;
    for (size_t i = 0; i < depth.size(); ++i)
      if (depth[i] < 15) open.push_back(i);
    const size_t at = open[rng() % open.size()];
    const int d = depth[at] + 1;
    depth[at] = d;
    depth.push_back(d);
  }
  // The depths go to randomly chosen symbols and the rest keep length 0, so codes must not exceed
  // n.
  std::vector<unsigned> symbols(n);
  for (unsigned i = 0; i < n; ++i) symbols[i] = i;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  Code c;
  c.lengths.assign(n, 0);
  for (size_t i = 0; i < depth.size(); ++i) c.lengths[symbols[i]] = static_cast<uint16_t>(depth[i]);
  c.s = s;
  c.requested = requested;
  return c;
}

TEST(HuffmanTable, ResultsAndLookupBits) {
  struct Case {
    const char* name;
    Code code;
    int result;
    int lookupBits;
    bool hasTable;
  };
  std::vector<uint16_t> fixedLit(288);
  // The fixed literal/length code of deflate: 8, 9, 7 and 8 bits for 0–143, 144–255, 256–279 and
  // 280–287.
  for (int i = 0; i < 288; ++i) fixedLit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  // lookupBits is raised to the shortest length and lowered to the longest. For example, 256 codes
  // of 8 bits with 7 requested give 8, and 30 codes of 5 with 6 requested give 5, which is also
  // incomplete since 30 < 32. Over-subscribed codes, including a length above 15, build no table.
  const std::vector<Case> cases = {
      {"no code at all", {{0, 0, 0, 0}, 0, 9}, sfx::HUFF_COMPLETE, 0, false},
      {"nothing to build", {{}, 0, 9}, sfx::HUFF_COMPLETE, 0, false},
      {"single one-bit code", {{0, 1, 0}, 0, 6}, sfx::HUFF_COMPLETE, 1, true},
      {"two one-bit codes", {{1, 1}, 0, 6}, sfx::HUFF_COMPLETE, 1, true},
      {"three one-bit codes", {{1, 1, 1}, 0, 6}, sfx::HUFF_OVERSUBSCRIBED, 1, false},
      {"over-subscribed at depth", {{2, 2, 2, 3, 3, 3}, 0, 9}, sfx::HUFF_OVERSUBSCRIBED, 3, false},
      {"incomplete", {{1, 2}, 0, 9}, sfx::HUFF_INCOMPLETE, 2, true},
      {"single two-bit code", {{2}, 0, 9}, sfx::HUFF_INCOMPLETE, 2, true},
      {"raised to the shortest", {std::vector<uint16_t>(256, 8), 0, 7}, sfx::HUFF_COMPLETE, 8, true},
      {"lowered to the longest", {std::vector<uint16_t>(30, 5), 0, 6}, sfx::HUFF_INCOMPLETE, 5, true},
      {"fixed literal code", {fixedLit, 257, 7}, sfx::HUFF_COMPLETE, 7, true},
      {"length above 15", {{16, 1}, 0, 9}, sfx::HUFF_OVERSUBSCRIBED, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingMemory memory;
    const Built b = Build(c.code, memory);
    EXPECT_EQ(b.result, c.result);
    EXPECT_EQ(b.lookupBits, c.lookupBits);
    EXPECT_EQ(b.root != nullptr, c.hasTable);
    // Over-subscription is found before any table is allocated.
    if (c.result == sfx::HUFF_OVERSUBSCRIBED) {
      EXPECT_EQ(memory.allocations, 0);
    }
    // Also called with a null root for the cases that build nothing.
    sfx::FreeHuffmanTable(b.root, memory);
    EXPECT_EQ(memory.live, 0);
  }
}

TEST(HuffmanTable, SingleOneBitCodeLeavesItsOtherPatternInvalid) {
  CountingMemory memory;
  // Only symbol 2 has a code, with s = 0, so it decodes to kBase[2] through pattern 0 and pattern
  // 1 leads nowhere.
  const Built b = Build({{0, 0, 1}, 0, 7}, memory);
  ASSERT_EQ(b.result, sfx::HUFF_COMPLETE);
  unsigned used = 0;
  EXPECT_EQ(Walk(b.root, b.lookupBits, 0, used)->value, kBase[2]);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(Walk(b.root, b.lookupBits, 1, used)->op, sfx::OP_INVALID);
  sfx::FreeHuffmanTable(b.root, memory);
}

TEST(HuffmanTable, CodesDecodeCanonicallyThroughSubTables) {
  std::vector<Code> codes;
  // One code of each length 1..14 and two of 15: the deepest chain there is.
  {
    Code c;
    c.lengths.assign(286, 0);
    const unsigned symbols[16] = {'a', 'b', 'c', 256, 257, 'd', 'e', 260, 'f', 'g', 270, 'h', 'i', 284, 285, 'z'};
    // Kraft sum 1/2 + … + 1/2^14 + 2/2^15 = 1, so the code is complete and the 15-bit codes sit
    // six levels below a 9-bit root.
    for (int i = 0; i < 14; ++i) c.lengths[symbols[i]] = static_cast<uint16_t>(i + 1);
    c.lengths[symbols[14]] = 15;
    c.lengths[symbols[15]] = 15;
    codes.push_back(c);
    Code d;
    d.lengths.assign(30, 0);
    for (int i = 0; i < 14; ++i) d.lengths[i] = static_cast<uint16_t>(i + 1);
    d.lengths[14] = d.lengths[15] = 15;
    // s = 0 makes every symbol a base/extra entry, as distance codes are.
    d.s = 0;
    d.requested = 6;
    codes.push_back(d);
  }
  std::mt19937 rng(1951);
  // Random complete codes over alphabets of 286, 30 and 19 symbols, with root widths of 9, 6 and
  // 7.
  for (int i = 0; i < 40; ++i) codes.push_back(RandomCompleteCode(rng, 286, 2 + rng() % 285, 257, 9));
  for (int i = 0; i < 40; ++i) codes.push_back(RandomCompleteCode(rng, 30, 2 + rng() % 29, 0, 6));
  for (int i = 0; i < 10; ++i) codes.push_back(RandomCompleteCode(rng, 19, 2 + rng() % 18, 19, 7));
  // Incomplete codes: the patterns left over decode as invalid.
  codes.push_back({{1, 0, 3, 3, 0, 5}, 0, 6});
  codes.push_back({{0, 9, 10, 12, 15, 15}, 257, 9});
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectDecodesCanonically(codes[i]);
  }
}

TEST(HuffmanTable, OneAllocationPerTableChainedAndFreed) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    const Code c = RandomCompleteCode(rng, 286, 200, 257, 9);
    CountingMemory memory;
    const Built b = Build(c, memory);
    ASSERT_EQ(b.result, sfx::HUFF_COMPLETE);
    for (size_t size : memory.sizes) {
      // Each allocation is a power-of-two table plus the one header entry in front of it.
      const size_t entries = size / sizeof(HuffmanEntry) - 1;  // one header in front
      EXPECT_EQ(size % sizeof(HuffmanEntry), 0u);
      EXPECT_EQ(entries & (entries - 1), 0u) << "a power of two";
    }
    int chained = 0;
    // Follows the header links from the root. Every allocated table must be on this chain, or
    // FreeHuffmanTable could not reach it.
    for (const HuffmanEntry* t = b.root; t != nullptr; t = (t - 1)->link) ++chained;
    EXPECT_EQ(chained, memory.allocations);
    sfx::FreeHuffmanTable(b.root, memory);
    EXPECT_EQ(memory.live, 0);
  }
  CountingMemory memory;
  // Freeing a null root must allocate nothing.
  sfx::FreeHuffmanTable(nullptr, memory);
  EXPECT_EQ(memory.allocations, 0);
}

TEST(HuffmanTable, FailedAllocationFreesTheCodeAndIsFatal) {
  // 15-bit codes behind a 9-bit root: several allocations.
  std::mt19937 rng(3);
  Code c = RandomCompleteCode(rng, 286, 280, 257, 9);
  CountingMemory probe;
  // A full build counts the allocations, so each one can be failed in turn below.
  const Built all = Build(c, probe);
  sfx::FreeHuffmanTable(all.root, probe);
  ASSERT_GT(probe.allocations, 2);
  for (int failAt = 1; failAt <= probe.allocations; ++failAt) {
    CountingMemory memory;
    memory.failAt = failAt;
    // The kit's fatal handler throws FatalCalled. Tables already built must be freed before it
    // runs, or live would stay above 0.
    try {
      Build(c, memory);
      ADD_FAILURE() << "no fatal error at allocation " << failAt;
    } catch (const codec_kit::FatalCalled& e) {
      EXPECT_STREQ(e.what(), "not enough memory");
    }
    EXPECT_EQ(memory.live, 0) << failAt;
  }
}

}  // namespace
