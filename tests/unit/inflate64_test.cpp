// Deflate64 (ZIP method 9) in the inflate decoder: streams assembled by hand
// for what sets it apart from deflate (length symbol 285 with 16 extra bits,
// distances past 32 KiB through codes 30 and 31), the same bits read as
// deflate, a small stream 7-Zip made, larger ones 7-Zip makes at test time,
// damaged streams, the 64 KiB window's memory, and method-9 entries through
// the archive engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "core/abort.h"
#include "support/codec_kit.h"
#include "support/archive_kit.h"

namespace {

using codec_kit::BitWriter;
using codec_kit::Bytes;
using codec_kit::CountingMemory;

// Holds the decoder's result, its output, the input bytes taken and its missedBytes count. It also
// records the blocks still live afterwards and the size of each allocation.
struct Decoded {
  int result = -1;
  Bytes out;
  size_t consumed = 0;
  uint32_t missed = 0;
  int live = 0;
  std::vector<size_t> sizes;  // the blocks the decoder allocated
};

// Memory mode, one byte at a time, small ragged chunks, the archive's chunks.
struct Feed {
  const char* name;
  std::vector<uint32_t> chunks;  // empty: memory mode
};
// Indexes 0 (memory) and 3 (2048-byte chunks, like the archive's) are used directly by later
// tests.
const std::vector<Feed> kFeeds = {
    {"memory", {}}, {"bytes", {1}}, {"small chunks", {3, 8, 1, 17, 5, 9, 16, 2}}, {"file chunks", {2048}}};

Decoded Decode(const Bytes& stream, bool deflate64, const Feed& feed, bool toMemory = false) {
  Bytes window(sfx::kWindowBlockSize);
  CountingMemory memory;
  codec_kit::InflateRig rig(stream, feed.chunks, &memory);
  // 300000 bytes covers the largest expected output here: history of 70000 bytes plus the far
  // matches, about 201,700 bytes.
  Bytes destination(toMemory ? 300000 : 0);
  if (toMemory) rig.out.SetMemory(destination.data(), static_cast<uint32_t>(destination.size()));
  rig.inf.window = window.data();
  rig.inf.deflate64 = deflate64;
  Decoded d;
  d.result = sfx::Inflate(rig.inf);
  if (toMemory) {
    d.out.assign(destination.data(), rig.out.writePtr);
  } else {
    // In sink mode the decoder's flushes must all be well formed.
    EXPECT_EQ(rig.sink.badFlushes, 0);
    d.out = rig.Output();
  }
  d.consumed = rig.Consumed();
  d.missed = rig.inf.missedBytes;
  d.live = memory.live;
  d.sizes = memory.sizes;
  return d;
}

// Every feed must agree on the result, the output and the input taken, and
// leave nothing allocated.
Decoded DecodeAllFeeds(const Bytes& stream, bool deflate64) {
  // The memory-mode decode is the reference the chunked feeds must equal.
  Decoded first = Decode(stream, deflate64, kFeeds[0]);
  EXPECT_EQ(first.live, 0);
  for (size_t i = 1; i < kFeeds.size(); ++i) {
    const Decoded d = Decode(stream, deflate64, kFeeds[i]);
    EXPECT_EQ(d.result, first.result) << kFeeds[i].name;
    EXPECT_EQ(d.consumed, first.consumed) << kFeeds[i].name;
    EXPECT_TRUE(d.out == first.out) << kFeeds[i].name;
    EXPECT_EQ(d.live, 0) << kFeeds[i].name;
  }
  return first;
}

// ---- streams assembled by hand ---------------------------------------------

const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Deflate's table for symbols 257–285. Symbol 285 is 258 with no extra bits.
const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Deflate64 reads 285 as base 3 with 16 extra bits, giving lengths 3 to 65538.
unsigned LengthBase(unsigned sym, bool d64) { return d64 && sym == 285 ? 3 : kLengthBase[sym - 257]; }
unsigned LengthExtra(unsigned sym, bool d64) { return d64 && sym == 285 ? 16 : kLengthExtra[sym - 257]; }
// Codes 0–3 have no extra bits; after that each pair shares code/2 − 1. For example, codes 4 and 5
// take 1 bit, 29 takes 13, and 30 and 31 take 14.
unsigned DistExtra(unsigned code) { return code < 4 ? 0 : code / 2 - 1; }
// Each base sums the ranges of the codes below it. Code 29 starts at 24577, code 30 at 32769 and
// code 31 at 49153, so 31 with extra 16383 reaches 65536.
unsigned DistBase(unsigned code) {
  unsigned base = 1;
  for (unsigned c = 0; c < code; ++c) base += 1u << DistExtra(c);
  return base;
}

// A literal, or a match by its symbols and extra bits.
struct Op {
  int literal;  // -1: a match
  unsigned lengthSymbol, lengthExtra, distanceCode, distanceExtra;
};
// The char goes through unsigned char so a byte above 0x7F is not negative, which would read as a
// match.
Op Lit(char c) { return {static_cast<unsigned char>(c), 0, 0, 0, 0}; }
Op Match(unsigned sym, unsigned lx, unsigned dcode, unsigned dx) { return {-1, sym, lx, dcode, dx}; }

// A block's symbols: the fixed code, or the given lengths (dynamic).
struct Codes {
  std::vector<int> lit;   // empty: the fixed code
  std::vector<int> dist;
};

void PutOps(BitWriter& w, const std::vector<Op>& ops, bool d64, const Codes& c, bool last) {
  if (c.lit.empty()) {
    // BFINAL, then BTYPE 01 (fixed Huffman), low bit first as deflate packs header fields.
    w.Put(last ? 1 : 0, 1);
    w.Put(1, 2);
  } else {
    std::vector<int> all = c.lit;
    all.insert(all.end(), c.dist.begin(), c.dist.end());
    // The literal and distance lengths go out as one run, as the dynamic header codes them
    // together.
    codec_kit::PutDynamicHeader(w, last, static_cast<unsigned>(c.lit.size()), static_cast<unsigned>(c.dist.size()),
                                codec_kit::Plain(all));
  }
  const auto symbol = [&](const std::vector<int>& lengths, unsigned s, bool distance) {
    if (!lengths.empty())
      codec_kit::PutSymbol(w, lengths, s);
    else if (distance)
      codec_kit::PutFixedDistance(w, s);
    else
      codec_kit::PutFixedLiteral(w, s);
  };
  for (const Op& op : ops) {
    if (op.literal >= 0) {
      symbol(c.lit, static_cast<unsigned>(op.literal), false);
      continue;
    }
    symbol(c.lit, op.lengthSymbol, false);
    // The extra-bit count follows d64, so the same ops written for deflate give 285 no extra bits.
    w.Put(op.lengthExtra, LengthExtra(op.lengthSymbol, d64));
    symbol(c.dist, op.distanceCode, true);
    w.Put(op.distanceExtra, DistExtra(op.distanceCode));
  }
  // Every coded block ends with symbol 256.
  symbol(c.lit, 256, false);
}

// A stored block's bytes (up to 65,535), not the last.
void PutStored(BitWriter& w, const Bytes& data) {
  // BFINAL 0 and BTYPE 00, then padding to a byte boundary before LEN.
  w.Put(0, 3);
  w.AlignToByte();
  w.Put(static_cast<uint32_t>(data.size()), 16);
  // NLEN is LEN's ones' complement, as deflate requires of a stored block.
  w.Put(static_cast<uint32_t>(~data.size() & 0xFFFF), 16);
  for (uint8_t b : data) w.PutByte(b);
}

// What the ops give after history.
Bytes Expand(Bytes out, const std::vector<Op>& ops, bool d64) {
  // Mirrors the decoder. Matches copy byte by byte, so a distance shorter than the length repeats
  // bytes: 'a' and then 65538 at distance 1 give 65539 a's.
  for (const Op& op : ops) {
    if (op.literal >= 0) {
      out.push_back(static_cast<uint8_t>(op.literal));
      continue;
    }
    const unsigned len = LengthBase(op.lengthSymbol, d64) + op.lengthExtra;
    // Requires the distance to be at most the output so far. Cases that break this expect failure
    // and never call Expand.
    const size_t from = out.size() - (DistBase(op.distanceCode) + op.distanceExtra);
    for (unsigned i = 0; i < len; ++i) out.push_back(out[from + i]);
  }
  return out;
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// history in stored blocks, then one coded block of ops.
Bytes Stream(const Bytes& history, const std::vector<Op>& ops, bool d64, const Codes& codes = {}) {
  BitWriter w;
  // LEN has 16 bits, so history goes out in pieces of at most 65535. For example, 70000 bytes
  // become 65535 + 4465.
  for (size_t at = 0; at < history.size(); at += 65535) {
    const size_t n = history.size() - at < 65535 ? history.size() - at : 65535;
    PutStored(w, Bytes(history.begin() + static_cast<long>(at), history.begin() + static_cast<long>(at + n)));
  }
  PutOps(w, ops, d64, codes, true);
  return w.bytes();
}

// Distance lengths giving codes 0..29 and, with all32, 30 and 31 too.
Codes DynamicCodes(bool all32) {
  Codes c;
  c.lit.assign(286, 0);
  for (unsigned s : {'a', 'b', 'c', 'd'}) c.lit[s] = 3;
  // Four 3-bit and eight 4-bit codes sum to 4/8 + 8/16 = 1, so the literal code is complete.
  for (unsigned s : {256, 257, 258, 259, 280, 281, 284, 285}) c.lit[s] = 4;
  // 32 five-bit distance codes are complete as well.
  c.dist.assign(all32 ? 32 : 30, 5);
  if (!all32) {
    c.dist[0] = 4;  // 30 codes: two of 4 bits, 28 of 5
    c.dist[1] = 4;
  }
  return c;
}

struct Case {
  const char* name;
  Bytes stream;
  bool deflate64;
  int result;
  Bytes out;  // checked when the result is INFLATE_OK
};

TEST(Inflate64Crafted, WhatSetsItApartFromDeflate) {
  // More than 65536 bytes of history, so even distance 65536 has something to copy.
  const Bytes far = RandomBytes(70000, 3);
  // Distances 32768 (code 29's last), 32769 and 49152 (code 30), 49153 and
  // 65536 (code 31), and the longest match, 65538 bytes, at distance 65536:
  // it reads each byte just before overwriting it, across two window flushes.
  const std::vector<Op> farOps = {Match(284, 0, 29, 8191),   Match(280, 5, 30, 0),   Match(270, 1, 30, 16383),
                                  Match(257, 0, 31, 0),      Match(285, 255, 31, 16383), Lit('d'),
                                  Match(285, 65535, 31, 16383), Match(285, 65535, 0, 0)};
  const std::vector<Op> longOps = {Lit('a'), Match(285, 65535, 0, 0), Lit('b'), Match(285, 0, 0, 0), Lit('c')};
  // Symbol 285 with extra 0 at distance code 2 (distance 3). In Deflate64 this copies "abc" once;
  // as deflate it is 258 with no extra bits, "abc" 86 times.
  const std::vector<Op> abcOps = {Lit('a'), Lit('b'), Lit('c'), Match(285, 0, 2, 0), Lit('d')};
  // Code 29 at its longest is valid in deflate; the following code 30 must be refused.
  const std::vector<Op> deflateFar = {Match(284, 0, 29, 8191), Match(257, 0, 30, 0)};
  const std::vector<Op> deflateFarther = {Match(257, 0, 31, 0)};
  const Bytes near = RandomBytes(1000, 4);
  const Bytes full = RandomBytes(65536, 5);
  // 285 with extra 300 copies 303 bytes from 32774 back (code 30). 281 (base 131) with extra 2
  // copies 133 from 49160 back (code 31).
  const std::vector<Op> all32 = {Match(284, 0, 29, 8191), Match(285, 300, 30, 5), Lit('a'), Match(281, 2, 31, 7)};

  const std::vector<Case> cases = {
      {"285 takes 16 extra bits: 65538 at distance 1, then 3", Stream({}, longOps, true), true, sfx::INFLATE_OK,
       Expand({}, longOps, true)},
      {"285 with extra 0 is a match of 3", Stream({}, abcOps, true), true, sfx::INFLATE_OK, Expand({}, abcOps, true)},
      {"deflate reads 285 as 258 without extra bits", Stream({}, abcOps, false), false, sfx::INFLATE_OK,
       Expand({}, abcOps, false)},
      {"codes 29 to 31 up to 65536 back, fixed code", Stream(far, farOps, true), true, sfx::INFLATE_OK,
       Expand(far, farOps, true)},
      {"codes 30 and 31 in a dynamic block of 32 distance codes", Stream(far, all32, true, DynamicCodes(true)), true,
       sfx::INFLATE_OK, Expand(far, all32, true)},
      {"the same as deflate: 32 distance codes are too many", Stream(far, all32, false, DynamicCodes(true)), false,
       sfx::INFLATE_BAD_DATA, {}},
      {"deflate: fixed distance code 30 is invalid", Stream(far, deflateFar, false), false, sfx::INFLATE_BAD_DATA, {}},
      {"deflate: fixed distance code 31 is invalid", Stream(far, deflateFarther, false), false, sfx::INFLATE_BAD_DATA,
       {}},
      {"deflate: the dynamic code of 30 is still fine",
       Stream(far, {Match(284, 0, 29, 8191), Lit('b')}, false, DynamicCodes(false)), false, sfx::INFLATE_OK,
       Expand(far, {Match(284, 0, 29, 8191), Lit('b')}, false)},
      {"a distance before the stream's first byte", Stream(near, {Match(257, 0, 30, 0)}, true), true,
       sfx::INFLATE_BAD_DATA, {}},
      {"one byte too far back", Stream(Bytes(far.begin(), far.begin() + 40000), {Match(257, 0, 30, 40001 - 32769)}, true),
       true, sfx::INFLATE_BAD_DATA, {}},
      {"exactly as far back as there is output", Stream(Bytes(far.begin(), far.begin() + 40000),
                                                        {Match(257, 0, 30, 40000 - 32769)}, true),
       true, sfx::INFLATE_OK, Expand(Bytes(far.begin(), far.begin() + 40000), {Match(257, 0, 30, 40000 - 32769)}, true)},
      {"65536 back after exactly a window", Stream(full, {Match(285, 1000, 31, 16383)}, true), true, sfx::INFLATE_OK,
       Expand(full, {Match(285, 1000, 31, 16383)}, true)},
      {"fixed symbol 286 is still invalid",
       [] {
         BitWriter w;
         // BFINAL 1 and BTYPE 01: one fixed block.
         w.Put(1, 1);
         w.Put(1, 2);
         codec_kit::PutFixedLiteral(w, 'a');
         // The fixed code has an 8-bit code for 286 but no meaning for it. The 16 zero bits after
         // it only pad.
         codec_kit::PutFixedLiteral(w, 286);
         w.Put(0, 16);
         return w.bytes();
       }(),
       true, sfx::INFLATE_BAD_DATA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs through all four feeds into the sink and once into memory. On success both
    // must take every input byte.
    for (bool toMemory : {false, true}) {
      const Decoded d = toMemory ? Decode(c.stream, c.deflate64, kFeeds[0], true) : DecodeAllFeeds(c.stream, c.deflate64);
      EXPECT_EQ(d.result, c.result) << (toMemory ? "to memory" : "");
      if (c.result == sfx::INFLATE_OK) {
        EXPECT_EQ(d.out.size(), c.out.size());
        EXPECT_TRUE(d.out == c.out) << (toMemory ? "to memory" : "");
        EXPECT_EQ(d.consumed, c.stream.size());
      }
    }
  }
}

// ---- streams 7-Zip made -------------------------------------------------------

// The data of the small stream below: 300 bytes x, 300 bytes y, 40,000 bytes
// of digits, y again (40,300 back: code 30), 12,000 of 'z', x again (52,900
// back: code 31).
Bytes SmallData() {
  // Each byte is bits 16–23 of a 31-bit linear congruential state, so x and y differ only by seed.
  const auto lcg = [](uint32_t s, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      s = (s * 1103515245u + 12345u) & 0x7FFFFFFFu;
      out.push_back(static_cast<uint8_t>(s >> 16));
    }
    return out;
  };
  const Bytes x = lcg(12345, 300), y = lcg(777, 300);
  Bytes d = x;
  d.insert(d.end(), y.begin(), y.end());
  for (int i = 0; i < 4000; ++i)
    for (char c = '0'; c <= '9'; ++c) d.push_back(static_cast<uint8_t>(c));
  d.insert(d.end(), y.begin(), y.end());
  d.insert(d.end(), 12000, 'z');
  // 53,200 bytes in all: 300 + 300 + 40000 + 300 + 12000 + 300.
  d.insert(d.end(), x.begin(), x.end());
  return d;
}

// 7z a -tzip -mm=Deflate64 -mx=9 of SmallData: the entry's data.
const uint8_t kSmallStream[] = {
    0x00, 0x32, 0x02, 0xcd, 0xfd, 0xdc, 0x04, 0x65, 0xaa, 0x1f, 0xad, 0x1d, 0x5a, 0xda, 0xe5, 0xac,
    0x1b, 0x1e, 0x5f, 0x13, 0x70, 0x79, 0x6c, 0xfd, 0x10, 0xff, 0x19, 0xaf, 0x60, 0x1d, 0x04, 0xac,
    0xb4, 0x1d, 0x02, 0x2b, 0x46, 0x78, 0x73, 0x3a, 0xf2, 0xdf, 0x5f, 0xae, 0xb7, 0x08, 0x59, 0xd1,
    0xee, 0x39, 0x10, 0xcb, 0x48, 0x95, 0xb5, 0xcc, 0x89, 0x29, 0x11, 0xff, 0x06, 0xb6, 0x62, 0x2e,
    0xdf, 0x3c, 0xf9, 0x35, 0xfd, 0x4b, 0x94, 0x28, 0xca, 0x09, 0x7c, 0x44, 0xb3, 0x02, 0x5e, 0x96,
    0x5f, 0xb3, 0xea, 0x6d, 0xac, 0xd4, 0x2d, 0x81, 0x6e, 0x69, 0xaf, 0xe0, 0xe6, 0x87, 0x4c, 0x9c,
    0x04, 0xe7, 0xd2, 0x36, 0x5d, 0x2c, 0x60, 0xc9, 0xea, 0xf4, 0x79, 0xf6, 0x86, 0xa0, 0xeb, 0x93,
    0x26, 0xe4, 0x62, 0x12, 0xd5, 0x0d, 0xcb, 0xb3, 0x77, 0x15, 0x6a, 0x6a, 0x3a, 0x68, 0xba, 0x8e,
    0xdb, 0x74, 0x08, 0x46, 0x9e, 0xf3, 0xce, 0xb3, 0x0a, 0xf8, 0xd0, 0xdd, 0x68, 0xbb, 0xf8, 0x5f,
    0xfa, 0x24, 0xf2, 0xd2, 0xfc, 0x18, 0x87, 0xfb, 0x5c, 0x87, 0xba, 0xb4, 0x38, 0x32, 0xa5, 0x9b,
    0x1b, 0x3d, 0x10, 0x7c, 0xf7, 0x78, 0xd6, 0x7f, 0xe2, 0x6d, 0xf8, 0x11, 0x91, 0x29, 0x7e, 0x93,
    0x95, 0xcb, 0x12, 0xc5, 0x57, 0xce, 0x5a, 0xf1, 0xd4, 0x16, 0x18, 0xd7, 0x19, 0xbc, 0x04, 0x5b,
    0x7e, 0x99, 0x65, 0xf1, 0xa2, 0x94, 0x71, 0xc4, 0x2a, 0xac, 0x6a, 0xa9, 0x38, 0xc4, 0x75, 0xc7,
    0xad, 0x32, 0x38, 0x02, 0x1f, 0x05, 0x3b, 0x2c, 0x99, 0x1a, 0xfc, 0xeb, 0x15, 0xde, 0xcf, 0x68,
    0xba, 0xe0, 0x7c, 0xbc, 0xd6, 0x1e, 0x97, 0x1b, 0x9a, 0x0b, 0x9d, 0xbe, 0x97, 0x63, 0xd3, 0x92,
    0xfc, 0xaf, 0xdf, 0xa2, 0x8c, 0x97, 0x23, 0x45, 0x62, 0xeb, 0xdd, 0x07, 0x65, 0x70, 0xff, 0x58,
    0x89, 0x6a, 0xcf, 0xf7, 0xca, 0xee, 0x3f, 0x1c, 0xe9, 0xe4, 0x0a, 0x68, 0xe5, 0xde, 0x93, 0x8d,
    0x38, 0x9c, 0x7d, 0xbd, 0xd7, 0x5b, 0x09, 0xd4, 0xe7, 0xe2, 0x33, 0x44, 0x3f, 0x4a, 0x8c, 0xc4,
    0xa1, 0x90, 0xd6, 0xb8, 0xb8, 0xdc, 0x61, 0x5f, 0xd1, 0x8e, 0x28, 0xbe, 0x59, 0x0e, 0xaa, 0x50,
    0x1b, 0xe4, 0x62, 0xa5, 0x1c, 0x2e, 0xe6, 0x86, 0x88, 0x52, 0xf5, 0x78, 0x0a, 0xd8, 0xc9, 0x1d,
    0xb2, 0x57, 0x87, 0xd4, 0x95, 0x7d, 0x61, 0x9f, 0x47, 0xdf, 0x6b, 0xd6, 0x15, 0x81, 0x3e, 0x8d,
    0x07, 0x25, 0x4f, 0xc6, 0x99, 0x54, 0x0d, 0x57, 0x33, 0x2d, 0xbc, 0x9a, 0x6e, 0xf0, 0x14, 0xd6,
    0x05, 0x4a, 0x98, 0x70, 0x9d, 0x5e, 0xb8, 0xd1, 0x35, 0x98, 0xa6, 0x16, 0x6b, 0x30, 0xf8, 0x7b,
    0x74, 0x80, 0x02, 0x85, 0xd9, 0x07, 0xf1, 0xf1, 0xf2, 0x39, 0xa8, 0x5f, 0x23, 0x0c, 0x5a, 0xbe,
    0xda, 0x43, 0xec, 0x77, 0x44, 0x79, 0x08, 0x59, 0xd2, 0xec, 0x01, 0x47, 0x6f, 0x0f, 0x69, 0xa3,
    0x7d, 0xce, 0x74, 0x79, 0x95, 0x9f, 0x0b, 0x6c, 0xfb, 0x4d, 0xb0, 0x61, 0xe3, 0x83, 0x14, 0xed,
    0x67, 0x1b, 0x7a, 0x7f, 0x43, 0x24, 0xc9, 0x4d, 0x56, 0xb5, 0x74, 0xff, 0xd9, 0x74, 0x0a, 0x1e,
    0x5c, 0xe5, 0x9c, 0x3b, 0x85, 0x74, 0xd2, 0xdf, 0x88, 0x41, 0xcc, 0x36, 0x65, 0xad, 0xba, 0x7a,
    0xe5, 0xa8, 0x3a, 0x20, 0x52, 0xb9, 0x74, 0xc5, 0xf9, 0xca, 0xf7, 0xd7, 0x60, 0xb9, 0x52, 0x03,
    0x47, 0x9f, 0x72, 0x62, 0x61, 0xde, 0xbf, 0x63, 0xcf, 0xed, 0xf5, 0x76, 0x61, 0xe3, 0xc3, 0x7e,
    0x8c, 0xc4, 0x25, 0xf4, 0x29, 0x8f, 0x81, 0xda, 0xf3, 0x03, 0x83, 0x67, 0xbe, 0x35, 0xba, 0x6c,
    0x78, 0xd3, 0xef, 0x88, 0xe1, 0x36, 0x49, 0x0f, 0x0a, 0x29, 0x22, 0xbb, 0x8f, 0x7b, 0xa7, 0x10,
    0x93, 0x47, 0x32, 0x91, 0x80, 0xfe, 0x67, 0xa4, 0x7c, 0x39, 0x10, 0x46, 0xaa, 0x40, 0xb9, 0x6e,
    0x25, 0x59, 0x0b, 0x42, 0xbd, 0xd2, 0xe9, 0xfd, 0x6f, 0xce, 0x4c, 0x9b, 0xa6, 0xcf, 0xdf, 0x49,
    0x34, 0x07, 0x59, 0x90, 0x0f, 0x5e, 0x9e, 0x3b, 0xcb, 0x43, 0x95, 0x0d, 0xdb, 0x33, 0xc7, 0x24,
    0x87, 0x0a, 0xbd, 0x2b, 0xad, 0x0c, 0x16, 0x72, 0x36, 0xdf, 0x94, 0xb5, 0x3e, 0xc1, 0xec, 0x91,
    0xe3, 0xb2, 0xbb, 0x93, 0x3b, 0xfa, 0x38, 0xe6, 0x6f, 0x93, 0xfa, 0xc1, 0x15, 0xcc, 0x9d, 0x12,
    0xbb, 0xe4, 0xfa, 0xde, 0xbf, 0x37, 0x33, 0xac, 0x3d, 0x7e, 0xce, 0x5e, 0x5f, 0xda, 0x57, 0x6c,
    0x60, 0x68, 0x64, 0x6c, 0x62, 0x6a, 0x66, 0x6e, 0x61, 0x39, 0xe2, 0x59, 0x23, 0x9e, 0x05, 0xd0,
    0x88, 0x67, 0x8d, 0x78, 0xd6, 0x88, 0x67, 0x01, 0x34, 0xe2, 0x59, 0x23, 0x9e, 0x35, 0xe2, 0x59,
    0x23, 0x9e, 0x35, 0xe2, 0x59, 0x23, 0x9e, 0x05, 0x20, 0x37, 0x0e, 0x09, 0x00, 0x00, 0x00, 0x00,
    0x80, 0xfc, 0x7f, 0x6d, 0x08, 0x49, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf,
    0x7e, 0xfd, 0xfa, 0xf5, 0x43, 0x6e, 0x1c, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf9, 0xff, 0xda,
    0x10, 0x92, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb,
    0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0x90,
    0x1b, 0x87, 0x04, 0x00, 0x00, 0x00, 0x00, 0x40, 0xfe, 0xbf, 0x36, 0x84, 0xa4, 0x5f, 0xbf, 0x7e,
    0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f,
    0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7,
    0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5, 0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0xfa, 0xf5,
    0xeb, 0xd7, 0xaf, 0x5f, 0xbf, 0x7e, 0xfd, 0x94, 0x7f, 0xc7, 0x44, 0x00, 0x00, 0x30, 0x08, 0xc4,
    0x7c, 0x57, 0x7d, 0x35, 0xb0, 0xc1, 0xe5, 0xa7, 0xc8, 0x00, 0x5e, 0xbc, 0x78, 0xf1, 0xe2, 0xc5,
    0x8b, 0x17, 0x2f, 0x5e, 0xbc, 0x78, 0xf1, 0xe2, 0xc5, 0x8b, 0x17, 0x2f, 0x5e, 0xbc, 0x78, 0xf1,
    0xe2, 0xc5, 0x8b, 0x17, 0x2f, 0x5e, 0xbc, 0x78, 0xf1, 0xe2, 0xc5, 0x8b, 0x17, 0x2f, 0x5e, 0xbc,
    0x78, 0xf1, 0xe2, 0xc5, 0x8b, 0x17, 0x2f, 0x5e, 0xbc, 0x78, 0xf1, 0xe2, 0xc5, 0x8b, 0x17, 0x2f,
    0x5e, 0xbc, 0x78, 0xf1, 0xe2, 0x55, 0x2c, 0x7e, 0x6b, 0x5d, 0xb0, 0xb5, 0xee, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xe6, 0xe2, 0x3f, 0xea, 0x04,
    0x1f, 0x75, 0x1e,
};

TEST(Inflate64Streams, SmallStreamFrom7Zip) {
  const Bytes stream(kSmallStream, kSmallStream + sizeof kSmallStream);
  const Bytes data = SmallData();
  const Decoded d = DecodeAllFeeds(stream, true);
  EXPECT_EQ(d.result, sfx::INFLATE_OK);
  EXPECT_TRUE(d.out == data);
  EXPECT_EQ(d.consumed, stream.size());
  // Writing straight into memory must give the same bytes as the sink.
  EXPECT_TRUE(Decode(stream, true, kFeeds[0], true).out == data);
  // As deflate the far distances are refused.
  EXPECT_EQ(Decode(stream, false, kFeeds[3]).result, sfx::INFLATE_BAD_DATA);
}

bool Have7z() { return std::system("command -v 7z >/dev/null 2>&1") == 0; }

// The top byte is widened before the shift of 24, so a byte above 0x7F does not shift into an
// int's sign bit.
uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
unsigned U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

Bytes ReadAll(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  // An unreadable file gives an empty buffer, which the size assertion on the archive then
  // reports.
  if (f == nullptr) return b;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  return b;
}

void WriteAll(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Text, binary records, random data repeated at distances past 32 KiB, and
// files around the window's size: what 7-Zip writes must come out whole
// through every feed, and with the entry's CRC-32.
TEST(Inflate64Streams, FilesFrom7Zip) {
  if (!Have7z()) GTEST_SKIP() << "7z is not installed";
  char pattern[] = "/tmp/inflate64_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, Bytes>> files;
  {
    std::string text;
    static const char* words[] = {"window", "match", "distance", "the", "of", "a", "length", "code", "block", "stream"};
    while (text.size() < 300000) text += std::string(words[rng() % 10]) + (rng() % 9 == 0 ? ".\n" : " ");
    files.push_back({"text.txt", Bytes(text.begin(), text.end())});
  }
  {
    Bytes bin;
    for (uint32_t id = 0; bin.size() < 200000; ++id) {
      // 24-byte records: the id in host byte order in bytes 0–3, byte 5 from 0 to 3, and bytes
      // 16–23 zero except about one in three random.
      uint8_t record[24] = {};
      std::memcpy(record, &id, 4);
      record[5] = static_cast<uint8_t>(rng() % 4);
      for (int k = 16; k < 24; ++k) record[k] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
      bin.insert(bin.end(), record, record + sizeof record);
    }
    files.push_back({"records.bin", bin});
  }
  {
    // Blocks of random bytes seen again 40 to 64 KiB later.
    const Bytes a = RandomBytes(45000, 11), b = RandomBytes(18000, 12);
    Bytes far = a;
    far.insert(far.end(), b.begin(), b.end());
    far.insert(far.end(), a.begin(), a.end());
    far.insert(far.end(), b.begin(), b.end());
    // a at 0 and again at 63000, and b at 45000 and again at 108000: both repeats are 63000 bytes
    // back. The tail from a[1000] repeats data 62000 back.
    far.insert(far.end(), a.begin() + 1000, a.begin() + 30000);
    files.push_back({"far.bin", far});
  }
  {
    // One window's worth of bytes from a small alphabet: compressible, so
    // that 7-Zip codes it rather than storing it.
    Bytes window = RandomBytes(65536, 13);
    // Five letters keep the data compressible.
    for (auto& b : window) b = static_cast<uint8_t>('a' + b % 5);
    files.push_back({"window.bin", window});
  }
  // An odd size made of long runs of zero.
  files.push_back({"zeros.bin", Bytes(300001, 0)});
  std::string names;
  for (const auto& f : files) {
    WriteAll(dir + "/" + f.first, f.second);
    names += " " + f.first;
  }
  ASSERT_EQ(std::system(("cd '" + dir + "' && 7z a -tzip -mm=Deflate64 -mx=9 t.zip" + names + " >/dev/null 2>&1").c_str()),
            0);
  const Bytes zip = ReadAll(dir + "/t.zip");
  // The folder is removed as soon as the archive is read, before any assertion can return early.
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_GT(zip.size(), 22u);
  // Assumes no archive comment, so the end record is the last 22 bytes: offset 16 holds the
  // central directory's start and offset 10 the entry count.
  size_t at = U32(zip, zip.size() - 22 + 16);
  const unsigned count = U16(zip, zip.size() - 22 + 10);
  ASSERT_EQ(count, files.size());
  for (unsigned i = 0; i < count; ++i) {
    ASSERT_EQ(U32(zip, at), 0x02014b50u);
    const unsigned nameLength = U16(zip, at + 28);
    const std::string name(zip.begin() + static_cast<long>(at + 46), zip.begin() + static_cast<long>(at + 46 + nameLength));
    SCOPED_TRACE(name);
    // Method 9 is Deflate64 in ZIP.
    EXPECT_EQ(U16(zip, at + 10), 9u);
    const uint32_t crc = U32(zip, at + 16);
    const size_t packed = U32(zip, at + 20);
    const size_t local = U32(zip, at + 42);
    // The data follows the 30-byte local header and its name and extra field, whose lengths sit at
    // offsets 26 and 28.
    const size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    // The next central record comes after 46 bytes plus the name, extra and comment lengths
    // (offsets 28, 30 and 32).
    at += 46u + nameLength + U16(zip, at + 30) + U16(zip, at + 32);
    const Bytes stream(zip.begin() + static_cast<long>(data), zip.begin() + static_cast<long>(data + packed));
    const Bytes* expected = nullptr;
    for (const auto& f : files)
      if (f.first == name) expected = &f.second;
    ASSERT_NE(expected, nullptr);
    const Decoded d = DecodeAllFeeds(stream, true);
    EXPECT_EQ(d.result, sfx::INFLATE_OK);
    EXPECT_EQ(d.out.size(), expected->size());
    EXPECT_TRUE(d.out == *expected);
    EXPECT_EQ(d.consumed, stream.size());
    // zlib's crc32 gives a check that does not depend on the decoder.
    EXPECT_EQ(crc32(0, d.out.data(), static_cast<uInt>(d.out.size())), crc);
    // The far matches are ones deflate cannot have.
    if (name == "far.bin") {
      EXPECT_EQ(Decode(stream, false, kFeeds[3]).result, sfx::INFLATE_BAD_DATA);
    }
  }
}

// ---- damaged streams and memory -------------------------------------------------

TEST(Inflate64Damaged, CutAndFlippedStreamsEndBounded) {
  const Bytes small(kSmallStream, kSmallStream + sizeof kSmallStream);
  const std::vector<Op> longOps = {Lit('a'), Match(285, 65535, 0, 0), Lit('b'), Match(285, 9, 31, 16383), Lit('c')};
  const Bytes history = RandomBytes(70000, 21);
  const Bytes crafted = Stream(history, longOps, true, DynamicCodes(true));
  std::mt19937 rng(29);
  for (const Bytes* full : {&small, &crafted}) {
    // The step grows with the cut: 0, 1, 2, 3, 4, 6, 8, 11, 14, 18, …, so short prefixes are tried
    // densely.
    for (size_t cut = 0; cut < full->size(); cut += 1 + cut / 4) {
      SCOPED_TRACE(cut);
      const Decoded d = DecodeAllFeeds(Bytes(full->begin(), full->begin() + static_cast<long>(cut)), true);
      // Checked before each symbol, which takes 8 bytes at most.
      EXPECT_LE(d.missed, sfx::kMaxMissedBytes + 8);
      // The bound sits above either stream's full output (53,200 and about 135,600 bytes), with
      // room for 64 of the longest Deflate64 matches.
      EXPECT_LE(d.out.size(), 200000u + 64 * 65538);
    }
    for (int trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(trial);
      Bytes stream = *full;
      // Two random single-bit flips per trial.
      for (int k = 0; k < 2; ++k) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      const Decoded d = DecodeAllFeeds(stream, true);
      EXPECT_LE(d.missed, sfx::kMaxMissedBytes + 8);
    }
  }
}

// The 64 KiB window is allocated for a Deflate64 stream alone, and released
// however the stream ends: a failed allocation (fatal) or an abort while
// the output is flushed.
TEST(Inflate64Memory, WindowOnlyForDeflate64AndAlwaysReleased) {
  const Bytes small(kSmallStream, kSmallStream + sizeof kSmallStream);
  // Symbol 258 (length 4) at distance code 4 with extra 1 (distance 6), in plain deflate.
  const Bytes deflated = Stream(RandomBytes(1000, 1), {Match(258, 0, 4, 1)}, false, DynamicCodes(false));
  const Decoded plain = Decode(deflated, false, kFeeds[0]);
  ASSERT_EQ(plain.result, sfx::INFLATE_OK);
  // No block of a deflate run is as big as 64 KiB.
  for (size_t size : plain.sizes) EXPECT_LT(size, 65536u);
  const Decoded wide = Decode(small, true, kFeeds[0]);
  ASSERT_EQ(wide.result, sfx::INFLATE_OK);
  // A Deflate64 run allocates exactly one 65536-byte block.
  EXPECT_EQ(std::count(wide.sizes.begin(), wide.sizes.end(), size_t{65536}), 1);
  EXPECT_EQ(wide.live, 0);

  // Fails each allocation of the Deflate64 run in turn (1-based). Every failure must be fatal and
  // leave nothing live.
  for (int failAt = 1; failAt <= static_cast<int>(wide.sizes.size()); ++failAt) {
    SCOPED_TRACE(failAt);
    CountingMemory memory;
    memory.failAt = failAt;
    codec_kit::InflateRig rig(small, {}, &memory);
    rig.inf.deflate64 = true;
    EXPECT_THROW(sfx::Inflate(rig.inf), codec_kit::FatalCalled);
    EXPECT_EQ(memory.live, 0);
  }
  {
    CountingMemory memory;
    codec_kit::InflateRig rig(small, {}, &memory);
    rig.sink.onFlush = [&] {
      // The abort is raised from inside the third flush; it must leave Inflate as AbortRun, with
      // every block already freed.
      if (rig.sink.flushes == 3) sfx::RaiseAbort(sfx::ABORT_FAILED);
    };
    rig.inf.deflate64 = true;
    EXPECT_THROW(sfx::Inflate(rig.inf), sfx::AbortRun);
    // Shows blocks were allocated before the abort, so live 0 means they were released.
    EXPECT_GT(memory.allocations, 0);
    EXPECT_EQ(memory.live, 0);
  }
}

// ---- method 9 through the archive engine ------------------------------------------

// A Deflate64 entry of an archive, plain or encrypted, extracted with the
// fake platform; a damaged one, or one whose window cannot be allocated,
// ends the run with no file left and every block released.
TEST(Inflate64Entries, ExtractedByTheEngine) {
  using sfx::test::Harness;
  using sfx::test::Record;
  const Bytes small = SmallData();
  const std::string data(small.begin(), small.end());
  const std::string stream(reinterpret_cast<const char*>(kSmallStream), sizeof kSmallStream);
  std::string damaged = stream;
  // Flips bit 4 of the middle byte.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
  struct Case {
    const char* name;
    std::string payload;
    bool encrypted;
    int failAlloc;  // the allocation of the run (1-based) that fails; 0: none
    int result;
  };
  // A result of 0 is a finished run; the failing cases end with ABORT_FAILED.
  const Case cases[] = {
      {"plain", stream, false, 0, 0},
      {"encrypted", stream, true, 0, 0},
      {"damaged", damaged, false, 0, sfx::ABORT_FAILED},
      {"no memory for the window", stream, false, 1, sfx::ABORT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r{"far.bin", data};
    r.method = 9;
    r.payload = c.payload;
    if (c.encrypted) {
      r.flags = 1;
      // Flag bit 0 marks the entry encrypted. The check byte is the CRC's top byte, as
      // PasswordCheckByte gives when bit 3 is clear (flags 0x0001 and CRC 0xCD345678 give 0xCD).
      r.payload = sfx::test::Encrypt("pw", c.payload, static_cast<uint8_t>(sfx::test::CrcOf(data) >> 24));
    }
    Harness h;
    // A second entry checks that a good run goes on past the method-9 entry.
    h.Load({r, {"after.txt", "after"}});
    h.fake.folders.insert("C:\\out");
    if (c.encrypted) {
      // The password comes from the fake's allocator, before the baseline count below is taken.
      h.s.password = static_cast<char*>(h.fake.Alloc(256));
      std::strcpy(h.s.password, "pw");
    }
    // Counted after setup, so only what the run itself allocates must be returned.
    const size_t blocks = h.fake.liveBlocks;
    // Counts from the allocations made so far, so failAlloc 1 fails the run's first allocation.
    if (c.failAlloc != 0) h.fake.FailAt(sfx::Op::Alloc, h.fake.calls[static_cast<int>(sfx::Op::Alloc)] + c.failAlloc);
    EXPECT_EQ(h.Run(), c.result);
    EXPECT_EQ(h.fake.liveBlocks, blocks);
    if (c.result == 0) {
      EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox();
      EXPECT_TRUE(h.Text("C:\\out\\far.bin") == data);
      EXPECT_EQ(h.Text("C:\\out\\after.txt"), "after");
    } else {
      // A failed run must leave no partial file and must show a message box.
      EXPECT_FALSE(h.fake.HasFile("C:\\out\\far.bin")) << h.LastBox();
      EXPECT_FALSE(h.LastBox().empty());
    }
  }
}

}  // namespace
