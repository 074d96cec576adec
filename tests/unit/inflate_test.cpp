// The inflate decoder: crafted streams for the edge cases, zlib's output as the
// reference for real streams, the flush pieces, the window kept between
// streams, and streams that are cut short or damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "core/abort.h"
#include "support/codec_kit.h"
#include "support/reference_inflate.h"

namespace {

using codec_kit::BitWriter;
using codec_kit::Bytes;
using codec_kit::CountingMemory;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Decoded {
  int result = -1;
  Bytes out;
  size_t consumed = 0;
  uint32_t missed = 0;
  int badFlushes = 0;
  int flushes = 0;
  int liveTables = 0;
};

// How the input reaches the decoder: one block in memory (the fast path runs
// whenever enough is buffered), or a refill of chunks of the given sizes
// (chunks of 1 byte keep it on the byte-at-a-time path).
struct Feed {
  const char* name;
  std::vector<uint32_t> chunks;  // empty: memory mode
};

const std::vector<Feed> kFeeds = {
    {"memory", {}},
    {"bytes", {1}},
    {"small chunks", {3, 8, 1, 17, 5, 9, 16, 2}},
    {"file chunks", {2048}},
    {"ragged chunks", {2048, 7, 1500, 15, 16, 2000, 1}},
    // Just enough for the fast loop to take a turn or two and stop: it
    // hands over to the byte-at-a-time rule after almost every symbol.
    {"a turn a chunk", {27, 30, 26, 33, 29, 36, 28, 31, 40, 27}},
};

class Decoder {
 public:
  Bytes window = Bytes(sfx::kWindowBlockSize);
  CountingMemory memory;
  bool earlierOutput = false;  // distances may reach into earlier streams
  bool keepTables = false;     // the packed tables kept from stream to stream
  uint32_t* tables = nullptr;

  // reference: through codec_kit::ReferenceInflate in place of sfx::Inflate.
  Decoded Run(const Bytes& stream, const Feed& feed, int staged = 0, bool reference = false) {
    codec_kit::InflateRig rig(stream, feed.chunks, &memory);
    // Whatever the stage already held.
    for (int i = 0; i < staged; ++i) *rig.out.writePtr++ = 0xEE;
    rig.out.stagedCount = staged;

    sfx::Inflater& inf = rig.inf;
    inf.window = window.data();
    inf.earlierOutput = earlierOutput;
    inf.fastTables = tables;
    inf.keepFastTables = keepTables;
    Decoded d;
    d.result = reference ? codec_kit::ReferenceInflate(inf) : sfx::Inflate(inf);
    tables = inf.fastTables;
    d.out = rig.Output();
    d.out.erase(d.out.begin(), d.out.begin() + staged);
    d.consumed = rig.Consumed();
    d.missed = inf.missedBytes;
    d.badFlushes = rig.sink.badFlushes;
    d.flushes = rig.sink.flushes;
    d.liveTables = memory.live;
    return d;
  }
};

// Decodes with every feed and checks that they agree on everything observable.
// Each feed goes through the plain reference decoder first, then through the
// decoder with the plain fast loop, and again with the one for this
// processor's extensions where it has them.
Decoded DecodeAllFeeds(const Bytes& stream) {
  Decoded first;
  const bool extensions = sfx::InflateUsesProcessorExtensions(false);
  for (int pass = 0; pass < (extensions ? 3 : 2); ++pass) {
    sfx::InflateUsesProcessorExtensions(pass == 2);
    const char* loop = pass == 0 ? " (reference)" : pass == 2 ? " (extensions)" : "";
    for (size_t i = 0; i < kFeeds.size(); ++i) {
      Decoder decoder;
      Decoded d = decoder.Run(stream, kFeeds[i], 0, pass == 0);
      EXPECT_EQ(d.badFlushes, 0) << kFeeds[i].name << loop;
      EXPECT_EQ(d.liveTables, 0) << kFeeds[i].name << loop;
      if (i == 0 && pass == 0) {
        first = d;
        continue;
      }
      EXPECT_EQ(d.result, first.result) << kFeeds[i].name << loop;
      EXPECT_EQ(d.consumed, first.consumed) << kFeeds[i].name << loop;
      EXPECT_EQ(d.flushes, first.flushes) << kFeeds[i].name << loop;
      EXPECT_TRUE(d.out == first.out) << kFeeds[i].name << loop;
    }
  }
  sfx::InflateUsesProcessorExtensions(true);
  return first;
}

// ---- streams assembled by hand ---------------------------------------------

Bytes StoredBlock(const Bytes& data, bool last, bool badComplement = false) {
  Bytes s{static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(data.size()),
          static_cast<uint8_t>(data.size() >> 8)};
  const uint16_t nlen = static_cast<uint16_t>(~data.size() ^ (badComplement ? 0x100 : 0));
  s.push_back(static_cast<uint8_t>(nlen));
  s.push_back(static_cast<uint8_t>(nlen >> 8));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// A fixed block: literals, (length symbol, extra, distance code, extra) matches, end.
struct Op {
  int literal;  // -1: a match
  unsigned lengthSymbol, lengthExtra, distanceCode, distanceExtra;
};
Op Lit(char c) { return {static_cast<unsigned char>(c), 0, 0, 0, 0}; }
Op Match(unsigned sym, unsigned lx, unsigned dcode, unsigned dx) { return {-1, sym, lx, dcode, dx}; }

const unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

unsigned LengthExtraBits(unsigned sym) {
  static const unsigned e[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  return sym >= 257 && sym <= 285 ? e[sym - 257] : 0;
}
unsigned DistExtraBits(unsigned code) { return code < 30 ? kDistExtra[code] : 0; }

void PutFixedOps(BitWriter& w, const std::vector<Op>& ops, bool last, bool end = true) {
  w.Put(last ? 1 : 0, 1);
  w.Put(1, 2);
  for (const Op& op : ops) {
    if (op.literal >= 0) {
      codec_kit::PutFixedLiteral(w, static_cast<unsigned>(op.literal));
      continue;
    }
    codec_kit::PutFixedLiteral(w, op.lengthSymbol);
    w.Put(op.lengthExtra, LengthExtraBits(op.lengthSymbol));
    codec_kit::PutFixedDistance(w, op.distanceCode);
    w.Put(op.distanceExtra, DistExtraBits(op.distanceCode));
  }
  if (end) codec_kit::PutFixedLiteral(w, 256);
}

Bytes Fixed(const std::vector<Op>& ops) {
  BitWriter w;
  PutFixedOps(w, ops, true);
  return w.bytes();
}

// A dynamic block over literal/length and distance lengths, with its symbols.
struct Dynamic {
  std::vector<int> lit;   // HLIT entries
  std::vector<int> dist;  // HDIST entries
  std::vector<codec_kit::CodeLengthSymbol> header;  // empty: plain
  std::vector<Op> ops;
  std::vector<unsigned> rawDistanceBits;  // bits sent instead of the distance code of the first match
  bool end = true;
};

Bytes DynamicBlock(const Dynamic& d) {
  BitWriter w;
  std::vector<int> all = d.lit;
  all.insert(all.end(), d.dist.begin(), d.dist.end());
  codec_kit::PutDynamicHeader(w, true, static_cast<unsigned>(d.lit.size()), static_cast<unsigned>(d.dist.size()),
                              d.header.empty() ? codec_kit::Plain(all) : d.header);
  bool raw = !d.rawDistanceBits.empty();
  for (const Op& op : d.ops) {
    if (op.literal >= 0) {
      codec_kit::PutSymbol(w, d.lit, static_cast<unsigned>(op.literal));
      continue;
    }
    codec_kit::PutSymbol(w, d.lit, op.lengthSymbol);
    w.Put(op.lengthExtra, LengthExtraBits(op.lengthSymbol));
    if (raw) {
      for (unsigned bit : d.rawDistanceBits) w.Put(bit, 1);
      raw = false;
      continue;
    }
    codec_kit::PutSymbol(w, d.dist, op.distanceCode);
    w.Put(op.distanceExtra, DistExtraBits(op.distanceCode));
  }
  if (d.end) codec_kit::PutSymbol(w, d.lit, 256);
  return w.bytes();
}

std::vector<int> Lengths(size_t n, std::initializer_list<std::pair<unsigned, int>> set) {
  std::vector<int> l(n, 0);
  for (const auto& p : set) l.at(p.first) = p.second;
  return l;
}

// The output the ops describe, from an empty history.
Bytes Expand(const std::vector<Op>& ops) {
  static const unsigned lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned distBase[30] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  Bytes out;
  for (const Op& op : ops) {
    if (op.literal >= 0) {
      out.push_back(static_cast<uint8_t>(op.literal));
      continue;
    }
    const unsigned len = lengthBase[op.lengthSymbol - 257] + op.lengthExtra;
    const size_t from = out.size() - (distBase[op.distanceCode] + op.distanceExtra);
    for (unsigned i = 0; i < len; ++i) out.push_back(out[from + i]);
  }
  return out;
}

Bytes HeaderOnly(unsigned hlitField, unsigned hdistField) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(hlitField, 5);
  w.Put(hdistField, 5);
  w.Put(15, 4);
  Bytes out = w.bytes();
  out.resize(16, 0);
  return out;
}

TEST(InflateCrafted, EdgeCases) {
  // A code with one code of each length 1..14 and two of 15, for both codes.
  const unsigned deep[16] = {'a', 'b', 'c', 256, 257, 'd', 'e', 260, 'f', 'g', 270, 'h', 'i', 284, 285, 'z'};
  std::vector<int> deepLit(286, 0), deepDist(16, 0);
  for (int i = 0; i < 16; ++i) deepLit[deep[i]] = i < 14 ? i + 1 : 15;
  for (int i = 0; i < 16; ++i) deepDist[i] = i < 14 ? i + 1 : 15;
  std::vector<Op> deepOps;
  for (int i = 0; i < 300; ++i) deepOps.push_back(Lit("abcdefghiz"[i % 10]));
  deepOps.push_back(Match(260, 0, 15, 17));   // distance 210 via a 15-bit code
  deepOps.push_back(Match(285, 0, 13, 10));   // 258 at distance 107, 14-bit code
  deepOps.push_back(Lit('z'));
  deepOps.push_back(Match(284, 30, 14, 60));  // 257 at distance 189, 15-bit code
  deepOps.push_back(Match(270, 3, 0, 0));     // 26 at distance 1
  deepOps.push_back(Match(257, 0, 12, 31));   // 3 at distance 96, 13-bit code

  const std::vector<int> abLit = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
  const std::vector<Op> abOps = {Lit('a'), Lit('b'), Match(257, 0, 0, 0)};
  std::vector<codec_kit::CodeLengthSymbol> firstRepeat = codec_kit::Plain(abLit);
  firstRepeat.erase(firstRepeat.begin(), firstRepeat.begin() + 3);
  firstRepeat.insert(firstRepeat.begin(), {16, 0});  // three times "the previous length"
  firstRepeat.push_back({1, 0});
  std::vector<codec_kit::CodeLengthSymbol> pastEnd = codec_kit::Plain(abLit);
  pastEnd.push_back({17, 0});  // three zeros where one distance length is announced
  // Lengths 258..269 and distance lengths 0..1 are zero: one run of 14 crosses over.
  const std::vector<int> crossLit = Lengths(270, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
  std::vector<codec_kit::CodeLengthSymbol> cross = codec_kit::Plain(std::vector<int>(crossLit.begin(), crossLit.begin() + 258));
  cross.push_back({18, 3});
  cross.push_back({1, 0});

  Bytes wrapData(40000);
  std::mt19937 rng(5);
  for (auto& b : wrapData) b = static_cast<uint8_t>(rng());
  Bytes wrapStream = StoredBlock(wrapData, false);
  {
    BitWriter w;
    // Distance 32768, then 1, then 32760 and 32767: sources just ahead of the
    // bytes being written, in the old part of the window.
    // Literals behind them keep enough input buffered for the fast path.
    std::vector<Op> ops = {Match(285, 0, 29, 8191), Match(284, 30, 0, 0), Match(285, 0, 29, 8183),
                           Match(284, 29, 29, 8190)};
    for (int i = 0; i < 40; ++i) ops.push_back(Lit('t'));
    PutFixedOps(w, ops, true);
    wrapStream.insert(wrapStream.end(), w.bytes().begin(), w.bytes().end());
  }
  Bytes wrapExpected = wrapData;
  for (const auto& m : std::vector<std::pair<int, size_t>>{{258, 32768}, {257, 1}, {258, 32760}, {256, 32767}})
    for (int i = 0; i < m.first; ++i) wrapExpected.push_back(wrapExpected[wrapExpected.size() - m.second]);
  wrapExpected.insert(wrapExpected.end(), 40, 't');

  Bytes overCl;
  {
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(0, 4);
    for (int j = 0; j < 4; ++j) w.Put(1, 3);  // four one-bit codes
    overCl = w.bytes();
    overCl.resize(8, 0);
  }
  Bytes zeroCl;
  {
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(0, 4);
    w.Put(0, 12);
    zeroCl = w.bytes();
    zeroCl.resize(8, 0);
  }
  Bytes type3;
  {
    BitWriter w;
    w.Put(1, 1);
    w.Put(3, 2);
    type3 = w.bytes();
  }

  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes storedRow = cat({StoredBlock(B("one"), false), StoredBlock({}, false),
                               StoredBlock(B("two"), false), StoredBlock(B("three"), true)});
  const Bytes storedRowBad = cat({StoredBlock(B("one"), false), StoredBlock(B("two"), false),
                                  StoredBlock(B("three"), false, true), StoredBlock(B("four"), true)});
  struct Case {
    const char* name;
    Bytes stream;
    int result;
    bool checkOutput;
    Bytes output;
  };
  const std::vector<Case> cases = {
      {"empty stored block", StoredBlock({}, true), 0, true, {}},
      {"stored block", StoredBlock(B("hello"), true), 0, true, B("hello")},
      {"stored block with a bad complement", StoredBlock(B("hello"), true, true), 1, false, {}},
      {"stored blocks in a row", storedRow, 0, true, B("onetwothree")},
      {"stored blocks in a row, the third with a bad complement", storedRowBad, 1, false, {}},
      {"block type 3", type3, 2, false, {}},
      {"fixed literals", Fixed({Lit('h'), Lit('i')}), 0, true, B("hi")},
      {"fixed symbol 286", Fixed({Lit('a'), Match(286, 0, 0, 0)}), 1, false, {}},
      {"fixed symbol 287", Fixed({Lit('a'), Match(287, 0, 0, 0)}), 1, false, {}},
      {"fixed distance code 30", Fixed({Lit('a'), Match(257, 0, 30, 0)}), 1, false, {}},
      {"fixed distance code 31", Fixed({Lit('a'), Match(257, 0, 31, 0)}), 1, false, {}},
      {"length 258 at distance 1", Fixed({Lit('x'), Match(285, 0, 0, 0)}), 0, true, Bytes(259, 'x')},
      {"distance 32768 across a window wrap", wrapStream, 0, true, wrapExpected},
      {"HLIT 287", HeaderOnly(30, 0), 1, false, {}},
      {"HLIT 288", HeaderOnly(31, 0), 1, false, {}},
      {"HDIST 31", HeaderOnly(0, 30), 1, false, {}},
      {"HDIST 32", HeaderOnly(0, 31), 1, false, {}},
      {"single one-bit distance code", DynamicBlock({abLit, {1}, {}, abOps}), 0, true, B("abbbb")},
      {"other pattern of a single one-bit distance code",
       DynamicBlock({abLit, {1}, {}, abOps, {1}}), 1, false, {}},
      {"repeat 16 first repeats length 0", DynamicBlock({abLit, {1}, firstRepeat, abOps}), 0, true, B("abbbb")},
      {"repeat past the announced lengths", DynamicBlock({abLit, {1}, pastEnd, abOps}), 1, false, {}},
      {"repeat across into the distance lengths",
       DynamicBlock({crossLit, {0, 0, 1}, cross, {Lit('a'), Lit('b'), Lit('a'), Match(257, 0, 2, 0)}}), 0, true,
       B("abaaba")},
      {"code length code without codes", zeroCl, 1, false, {}},
      {"over-subscribed code length code", overCl, 2, false, {}},
      {"literal/length code without codes", DynamicBlock({std::vector<int>(257, 0), {1}, {}, {}, {}, false}), 1,
       false, {}},
      {"distance code without codes, literals only",
       DynamicBlock({Lengths(257, {{'a', 1}, {'b', 2}, {256, 2}}), {0}, {}, {Lit('a'), Lit('b'), Lit('b')}}), 0,
       true, B("abb")},
      {"distance code without codes, used by a length",
       DynamicBlock({abLit, {0}, {}, {Lit('a'), Match(257, 0, 0, 0)}, {0, 0, 0, 0}}), 1, false, {}},
      {"incomplete literal/length code", DynamicBlock({Lengths(257, {{'a', 1}, {256, 2}}), {1}, {}, {}}), 1, false,
       {}},
      {"over-subscribed literal/length code",
       DynamicBlock({Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1}, {}, {}}), 2, false, {}},
      {"incomplete distance code", DynamicBlock({abLit, {1, 2}, {}, {Lit('a')}}), 1, false, {}},
      {"over-subscribed distance code", DynamicBlock({abLit, {1, 1, 1}, {}, {Lit('a')}}), 2, false, {}},
      {"15-bit codes through sub-tables", DynamicBlock({deepLit, deepDist, {}, deepOps}), 0, true, Expand(deepOps)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodeAllFeeds(c.stream);
    EXPECT_EQ(d.result, c.result);
    if (c.checkOutput) {
      EXPECT_TRUE(d.out == c.output) << d.out.size() << " bytes";
    }
    if (c.result == 0) {
      // A complete stream is read to its end, and at most one byte is asked for beyond it.
      EXPECT_EQ(d.consumed, c.stream.size());
      EXPECT_LE(d.missed, 1u);
    }
  }
}

TEST(InflateCrafted, StreamCutShortEndsBounded) {
  // A fixed block of literal 0 codes, not marked last, cut after a few bytes:
  // read on from the last byte it would repeat the literals forever.
  BitWriter w;
  PutFixedOps(w, std::vector<Op>(40, Lit(0)), false, false);
  Bytes stream(w.bytes().begin(), w.bytes().begin() + 6);
  for (const Feed& feed : kFeeds) {
    SCOPED_TRACE(feed.name);
    Decoder decoder;
    const Decoded d = decoder.Run(stream, feed);
    EXPECT_EQ(d.result, sfx::INFLATE_BAD_DATA);
    EXPECT_EQ(d.consumed, stream.size());
    EXPECT_LE(d.missed, sfx::kMaxMissedBytes + 2);
    EXPECT_LT(d.out.size(), 64u);
    EXPECT_EQ(decoder.memory.live, 0);
  }
}

// ---- against zlib ----------------------------------------------------------

Bytes ZlibDeflate(const Bytes& data, int level, int strategy, int memLevel = 8, const Bytes* dict = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
  if (dict != nullptr) deflateSetDictionary(&z, dict->data(), static_cast<uInt>(dict->size()));
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<std::pair<std::string, Bytes>> Inputs() {
  std::mt19937 rng(1996);
  std::vector<std::pair<std::string, Bytes>> in;
  in.push_back({"empty", {}});
  in.push_back({"one byte", {42}});
  Bytes random(70000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  in.push_back({"random", random});
  std::string text;
  const char* words[] = {"the ", "window ", "of ", "a ", "stream ", "decoder ", "keeps ", "bytes\n", "zip ", "entry "};
  while (text.size() < 150000) text += words[rng() % 10];
  in.push_back({"text", B(text)});
  Bytes runs;
  while (runs.size() < 100000) runs.insert(runs.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 3));
  in.push_back({"runs", runs});
  Bytes mixed;
  while (mixed.size() < 120000) {
    const unsigned kind = rng() % 3;
    const size_t n = 1 + rng() % 3000;
    for (size_t i = 0; i < n; ++i)
      mixed.push_back(kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(i % 7) : text[i]);
  }
  in.push_back({"mixed", mixed});
  Bytes periodic;
  for (int i = 0; i < 50000; ++i) periodic.push_back(static_cast<uint8_t>("abcdefghijk"[i % (2 + (i / 5000))]));
  in.push_back({"short periods", periodic});
  return in;
}

TEST(InflateVsZlib, EveryLevelAndStrategyInAnyChunking) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  std::mt19937 rng(77);
  for (const auto& input : Inputs()) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        SCOPED_TRACE(input.first + " level " + std::to_string(level) + " strategy " + std::to_string(strategy));
        const int memLevel = (level + strategy) % 3 == 0 ? 1 : 8;  // 1: many small blocks
        Bytes stream = ZlibDeflate(input.second, level, strategy, memLevel);
        const size_t length = stream.size();
        // Bytes behind the stream: the decoder must stop on its own.
        for (int i = 0; i < 3; ++i) stream.push_back(static_cast<uint8_t>(rng()));
        // The first through the reference decoder, the others through the
        // decoder.
        std::vector<Feed> feeds = {kFeeds[0], kFeeds[0], kFeeds[3], {"random chunks", {}}};
        for (int i = 0; i < 16; ++i) feeds[3].chunks.push_back(1 + rng() % 2048);
        if (input.second.size() <= 70000 && level % 3 == 0) feeds.push_back(kFeeds[1]);
        size_t consumed = 0;
        for (size_t f = 0; f < feeds.size(); ++f) {
          Decoder decoder;
          const Decoded d = decoder.Run(stream, feeds[f], static_cast<int>(rng() % 2048), f == 0);
          ASSERT_EQ(d.result, sfx::INFLATE_OK) << feeds[f].name;
          ASSERT_TRUE(d.out == input.second) << feeds[f].name;
          EXPECT_EQ(d.badFlushes, 0);
          EXPECT_EQ(decoder.memory.live, 0);
          if (f == 0) consumed = d.consumed;
          EXPECT_EQ(d.consumed, consumed) << feeds[f].name;
          EXPECT_GE(d.consumed, length);
          EXPECT_LE(d.consumed, length + 1);
        }
      }
    }
  }
}

TEST(InflateVsZlib, TablesKeptFromStreamToStream) {
  // One block of packed tables for many streams, as an extraction run keeps
  // it: whatever an earlier stream's codes left in it (sub-tables of codes
  // up to 15 bits, other roots) must not show in the next one's output.
  std::vector<Bytes> inputs;
  for (const auto& input : Inputs()) inputs.push_back(input.second);
  std::mt19937 rng(5);
  Decoder decoder;
  decoder.keepTables = true;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const int level = static_cast<int>(rng() % 10);
      const int strategy = rng() % 4 == 0 ? Z_FIXED : rng() % 3 == 0 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
      const Bytes stream = ZlibDeflate(inputs[i], level, strategy, 1 + static_cast<int>(rng() % 8));
      SCOPED_TRACE(std::to_string(round) + " " + std::to_string(i) + " level " + std::to_string(level));
      const Decoded kept = decoder.Run(stream, kFeeds[(i + static_cast<size_t>(round)) % kFeeds.size()]);
      EXPECT_EQ(kept.result, sfx::INFLATE_OK);
      EXPECT_TRUE(kept.out == inputs[i]);
      Decoder fresh;
      const Decoded alone = fresh.Run(stream, kFeeds[(i + static_cast<size_t>(round)) % kFeeds.size()]);
      EXPECT_EQ(kept.consumed, alone.consumed);
    }
  }
  // The one block is the only one left, and the caller's to release.
  ASSERT_NE(decoder.tables, nullptr);
  EXPECT_EQ(decoder.memory.live, 1);
  decoder.memory.Free(decoder.tables);
  EXPECT_EQ(decoder.memory.live, 0);
}

TEST(InflateVsZlib, BackReferencesIntoAnEarlierStream) {
  // One decoder, one window: the second stream refers to bytes of the first,
  // as zlib does with the window given to it as a preset dictionary.
  std::mt19937 rng(11);
  Bytes first(45000);
  for (auto& b : first) b = static_cast<uint8_t>('a' + rng() % 20);
  Decoder decoder;
  ASSERT_EQ(decoder.Run(ZlibDeflate(first, 6, Z_DEFAULT_STRATEGY), kFeeds[0]).result, 0);
  const Bytes dictionary(decoder.window.begin(), decoder.window.begin() + sfx::kWindowSize);
  Bytes second;
  for (int i = 0; i < 5000; ++i) second.push_back(dictionary[(7 * i) % dictionary.size()]);
  second.insert(second.end(), dictionary.begin() + 100, dictionary.begin() + 3000);
  const Bytes stream = ZlibDeflate(second, 9, Z_DEFAULT_STRATEGY, 8, &dictionary);

  z_stream z{};
  inflateInit2(&z, -15);
  inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes viaZlib(second.size());
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = viaZlib.data();
  z.avail_out = static_cast<uInt>(viaZlib.size());
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  ASSERT_TRUE(viaZlib == second);

  for (const Feed& feed : {kFeeds[0], kFeeds[2]}) {
    Decoder again;
    again.window = decoder.window;
    again.earlierOutput = true;
    const Decoded d = again.Run(stream, feed);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.out == second) << feed.name;
    // A stream of its own (an archive entry) may not reach into it.
    again.earlierOutput = false;
    EXPECT_EQ(again.Run(stream, feed).result, sfx::INFLATE_BAD_DATA) << feed.name;
  }
}

TEST(InflateWindow, ReferenceBeforeTheStreamReadsTheOldWindow) {
  Bytes first(40000);
  std::mt19937 rng(2);
  for (auto& b : first) b = static_cast<uint8_t>(rng());
  Decoder decoder;
  decoder.earlierOutput = true;
  ASSERT_EQ(decoder.Run(StoredBlock(first, true), kFeeds[0]).out, first);
  // Ten bytes from 100 back, at the very start of the next stream.
  const Decoded d = decoder.Run(Fixed({Match(264, 0, 13, 3)}), kFeeds[0]);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.out, Bytes(first.begin() + 32668, first.begin() + 32678));
  // A fresh window holds zeros there.
  Decoder fresh;
  fresh.earlierOutput = true;
  EXPECT_EQ(fresh.Run(Fixed({Match(264, 0, 13, 3)}), kFeeds[0]).out, Bytes(10, 0));
}

// Runs of short literals over the window's end, in the fast loop (input
// behind them): the window must wrap after exactly its last byte, and a
// distance of 32768 right after reads the byte past the last literal, which
// must still be the one from the window's previous pass. A match before the
// literals shifts where the loop's turns fall, with the far match right
// after the window's end and a byte later.
TEST(InflateWindow, LiteralsAcrossTheWindowsEnd) {
  std::mt19937 rng(31);
  for (int lead = 1; lead <= 4; ++lead) {
    SCOPED_TRACE(lead);
    Dynamic d;
    d.lit = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
    d.dist = Lengths(30, {{0, 1}, {29, 1}});  // distance 1, and 24577 on
    for (int i = 0; i < lead; ++i) d.ops.push_back(Lit('a'));
    d.ops.push_back(Match(257, 0, 0, 0));
    // The stream starts with 'a', so the bytes over the window's end are 'b'.
    for (int n = lead + 3; n < 32769 + lead / 3; ++n) d.ops.push_back(Lit(n >= 32766 || rng() % 2 ? 'b' : 'a'));
    d.ops.push_back(Match(257, 0, 29, 8191));  // 32768 back
    for (int i = 0; i < 9; ++i) d.ops.push_back(Lit(rng() % 2 ? 'a' : 'b'));
    d.ops.push_back(Match(257, 0, 29, 8191));
    // Input enough behind for the fast loop to decode all of the above.
    for (int i = 0; i < 200; ++i) d.ops.push_back(Lit(rng() % 2 ? 'a' : 'b'));
    const Bytes stream = DynamicBlock(d);
    const Decoded got = DecodeAllFeeds(stream);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.consumed, stream.size());
    EXPECT_TRUE(got.out == Expand(d.ops));
  }
}

// A match of any length from any distance, wherever in the window it falls:
// the source in this pass or the one before, right behind the destination or
// up to a whole window back (where source and destination meet in the ring),
// either one near the window's end.
Op MatchOf(unsigned len, unsigned dist) {
  static const unsigned lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned distBase[30] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  unsigned sym = 28;
  while (lengthBase[sym] > len) --sym;
  unsigned code = 29;
  while (distBase[code] > dist) --code;
  return Match(257 + sym, len - lengthBase[sym], code, dist - distBase[code]);
}

TEST(InflateWindow, FarAndNearMatchesFromEveryPlaceInTheWindow) {
  std::mt19937 rng(53);
  std::vector<Op> ops;
  for (int i = 0; i < 32768 + 100; ++i) ops.push_back(Lit(static_cast<char>('a' + rng() % 26)));
  const unsigned distances[] = {32768, 32767, 32766, 32760, 32753, 32752, 32745, 32700, 32511, 30000, 16384, 258, 17, 16, 9, 8, 3, 1};
  const unsigned lengths[] = {3, 4, 8, 13, 15, 16, 17, 31, 47, 48, 49, 100, 257, 258};
  size_t output = ops.size();
  // About three passes over the window, the literals between the matches
  // moving where each one starts.
  while (output < 4 * 32768) {
    const unsigned dist = distances[rng() % (sizeof distances / sizeof distances[0])];
    const unsigned len = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
    ops.push_back(MatchOf(len, dist));
    output += len;
    for (unsigned n = rng() % 40; n > 0; --n, ++output) ops.push_back(Lit(static_cast<char>('A' + rng() % 26)));
  }
  const Bytes stream = Fixed(ops);
  const Decoded got = DecodeAllFeeds(stream);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.consumed, stream.size());
  EXPECT_TRUE(got.out == Expand(ops));
}

// Without earlierOutput a distance may reach back to the stream's first byte
// and no further, on every path: window or destination, fast or one byte at
// a time, before and after the window first fills.
TEST(InflateWindow, DistanceBeforeTheStreamIsBadData) {
  std::mt19937 rng(4);
  Bytes noise(40000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const Bytes a100(noise.begin(), noise.begin() + 100);
  const Bytes a101(noise.begin(), noise.begin() + 101);
  // 100 literals as a stored block, then a fixed block with a match of 10
  // from 100 (distance code 13 + 3) or 101 (code 13 + 4) back.
  auto stream = [](const Bytes& stored, unsigned distanceExtra, const std::vector<Op>& more) {
    Bytes s = StoredBlock(stored, false);
    std::vector<Op> ops{Match(264, 0, 13, distanceExtra)};
    ops.insert(ops.end(), more.begin(), more.end());
    const Bytes f = Fixed(ops);
    s.insert(s.end(), f.begin(), f.end());
    return s;
  };
  // Literals after the match put the fast path to work on it.
  std::vector<Op> tail;
  for (int i = 0; i < 200; ++i) tail.push_back(Lit(static_cast<char>('a' + i % 26)));
  // 32768 bytes and more: any distance up to 32768 is inside the stream.
  Bytes longFirst(noise.begin(), noise.begin() + 32868);
  Bytes longStream = StoredBlock(Bytes(longFirst.begin(), longFirst.begin() + 30000), false);
  {
    const Bytes rest = StoredBlock(Bytes(longFirst.begin() + 30000, longFirst.end()), false);
    longStream.insert(longStream.end(), rest.begin(), rest.end());
    // Distance 32768: code 29 with extra 8191.
    const Bytes f = Fixed({Match(264, 0, 29, 8191)});
    longStream.insert(longStream.end(), f.begin(), f.end());
  }
  Bytes longExpected = longFirst;
  for (int i = 0; i < 10; ++i) longExpected.push_back(longExpected[longExpected.size() - 32768]);

  struct Case {
    const char* name;
    Bytes stream;
    int result;
  } cases[] = {
      {"reaching the first byte", stream(a100, 3, {}), 0},
      {"one before the first byte", stream(a100, 4, {}), sfx::INFLATE_BAD_DATA},
      {"one before, fast path", stream(a100, 4, tail), sfx::INFLATE_BAD_DATA},
      {"101 bytes, 101 back", stream(a101, 4, tail), 0},
      {"32768 back after a full window", longStream, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodeAllFeeds(c.stream);
    EXPECT_EQ(d.result, c.result);
    if (c.result != 0) continue;
    if (c.stream == longStream) {
      EXPECT_TRUE(d.out == longExpected);
    }
    // Straight into a destination, as the built-in data is decoded.
    Bytes window(sfx::kWindowBlockSize, 0x11);
    Bytes dest(d.out.size() + 1000);
    CountingMemory memory;
    sfx::ByteSource source;
    source.SetMemory(c.stream.data(), static_cast<uint32_t>(c.stream.size()));
    sfx::OutputStage out;
    out.SetMemory(dest.data(), static_cast<uint32_t>(dest.size()));
    sfx::Inflater inf;
    inf.window = window.data();
    inf.source = &source;
    inf.out = &out;
    inf.memory = &memory;
    EXPECT_EQ(sfx::Inflate(inf), 0);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), dest.begin()));
  }
  // The bad ones straight into a destination too.
  for (const Bytes& s : {stream(a100, 4, {}), stream(a100, 4, tail)}) {
    Bytes window(sfx::kWindowBlockSize), dest(100000);
    CountingMemory memory;
    sfx::ByteSource source;
    source.SetMemory(s.data(), static_cast<uint32_t>(s.size()));
    sfx::OutputStage out;
    out.SetMemory(dest.data(), static_cast<uint32_t>(dest.size()));
    sfx::Inflater inf;
    inf.window = window.data();
    inf.source = &source;
    inf.out = &out;
    inf.memory = &memory;
    EXPECT_EQ(sfx::Inflate(inf), sfx::INFLATE_BAD_DATA);
  }
}

TEST(InflateWindow, FlushesAreWholeStagesWhateverTheStageHeld) {
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 / 5);
  const Bytes stream = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  for (int staged : {0, 1, 1000, 2047}) {
    Decoder decoder;
    const Decoded d = decoder.Run(stream, kFeeds[4], staged);
    EXPECT_EQ(d.out, data);
    EXPECT_EQ(d.badFlushes, 0);
    EXPECT_EQ(d.flushes, static_cast<int>((staged + data.size()) / 2048));
  }
  // Exactly one window: a flush of 32768 and a final one of nothing.
  Decoder decoder;
  const Bytes window(32768, 'w');
  const Decoded d = decoder.Run(StoredBlock(window, true), kFeeds[0]);
  EXPECT_EQ(d.flushes, 16);
  EXPECT_EQ(d.out, window);
}

TEST(InflateWindow, MemoryModeStopsAtTheDestination) {
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  const Bytes stream = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  Bytes window(sfx::kWindowBlockSize);
  Bytes dest(5000 + 64, 0xA5);
  CountingMemory memory;
  sfx::ByteSource source;
  source.SetMemory(stream.data(), static_cast<uint32_t>(stream.size()));
  sfx::OutputStage out;
  out.SetMemory(dest.data(), 5000);
  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &out;
  inf.memory = &memory;
  EXPECT_EQ(sfx::Inflate(inf), 0);
  EXPECT_TRUE(out.overflowed);
  EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + 5000, data.begin()));
  EXPECT_EQ(Bytes(dest.begin() + 5000, dest.end()), Bytes(64, 0xA5));
}

// Memory mode decodes straight into the destination; what it leaves must be
// what the window path leaves.
struct MemoryRun {
  int result = -1;
  size_t consumed = 0;
  size_t written = 0;
  int32_t stagedCount = 0;
  bool overflowed = false;
  Bytes dest;
};

constexpr uint8_t kUntouched = 0x5A;

MemoryRun DecodeToMemory(Bytes& window, const Bytes& stream, const Feed& feed, uint32_t capacity,
                         int32_t staged) {
  Bytes input(sfx::kIoBufferSize);
  codec_kit::ChunkRefill refill(stream, feed.chunks);
  sfx::ByteSource source;
  source.input = input.data();
  if (feed.chunks.empty())
    source.SetMemory(stream.data(), static_cast<uint32_t>(stream.size()));
  else
    source.refill = &refill;
  MemoryRun m;
  m.dest.assign(capacity + 64, kUntouched);
  sfx::OutputStage out;
  out.SetMemory(m.dest.data(), capacity);
  out.stagedCount = staged;
  CountingMemory memory;
  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &out;
  inf.memory = &memory;
  inf.earlierOutput = true;
  m.result = sfx::Inflate(inf);
  m.consumed = feed.chunks.empty() ? static_cast<size_t>(source.readPtr - stream.data())
                                   : refill.delivered() - static_cast<size_t>(std::max(source.bytesLeft, 0));
  m.written = static_cast<size_t>(out.writePtr - m.dest.data());
  m.stagedCount = out.stagedCount;
  m.overflowed = out.overflowed;
  EXPECT_EQ(memory.live, 0);
  return m;
}

TEST(InflateWindow, MemoryModeLeavesWhatTheWindowPathLeaves) {
  std::mt19937 rng(5);
  Bytes first(45000);
  for (size_t i = 0; i < first.size(); ++i)
    first[i] = static_cast<uint8_t>(i % 900 < 50 ? 'z' : 'a' + rng() % 20);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());

  // Each stream after the first refers back into the window the one before left.
  std::vector<Bytes> streams;
  Decoder builder;
  builder.earlierOutput = true;
  auto add = [&](const Bytes& data, int level, int strategy, bool withDictionary) {
    const Bytes dictionary(builder.window.begin(), builder.window.begin() + sfx::kWindowSize);
    const Bytes stream = ZlibDeflate(data, level, strategy, 8, withDictionary ? &dictionary : nullptr);
    ASSERT_TRUE(builder.Run(stream, kFeeds[0]).out == data);
    streams.push_back(stream);
  };
  add(first, 6, Z_DEFAULT_STRATEGY, false);
  {
    const Bytes d(builder.window.begin(), builder.window.begin() + sfx::kWindowSize);
    Bytes second;
    for (int i = 0; i < 5000; ++i) second.push_back(d[(7 * i) % d.size()]);
    second.insert(second.end(), d.begin() + 100, d.begin() + 9000);
    add(second, 9, Z_DEFAULT_STRATEGY, true);
  }
  add(noise, 0, Z_DEFAULT_STRATEGY, false);
  {
    const Bytes d(builder.window.begin(), builder.window.begin() + sfx::kWindowSize);
    Bytes fourth = first;
    std::copy(d.begin() + 20000, d.end(), fourth.begin());
    fourth.resize(30000);
    add(fourth, 1, Z_FIXED, true);
  }
  add(Bytes(40000, 'q'), 6, Z_RLE, false);
  const Bytes whole = streams[1];
  streams.push_back(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  streams.push_back(Bytes(streams[2].begin(), streams[2].begin() + 40000));
  Bytes damaged = streams[0];
  damaged[damaged.size() / 3] ^= 0x10;
  streams.push_back(damaged);
  streams.push_back(streams[3]);
  // Stored blocks in a row, one of them damaged in its length's complement.
  Bytes storedRow = StoredBlock(Bytes(noise.begin(), noise.begin() + 3000), false);
  for (const Bytes& next : {StoredBlock(Bytes(noise.begin() + 3000, noise.begin() + 9000), false),
                            StoredBlock(Bytes(100, 'r'), false, true), StoredBlock(Bytes(10, 's'), true)})
    storedRow.insert(storedRow.end(), next.begin(), next.end());
  streams.push_back(storedRow);

  for (const Feed& feed : {kFeeds[0], kFeeds[2], kFeeds[4]}) {
    for (uint32_t capacity : {0u, 1u, 300u, 5000u, 32768u, 40000u, 70000u, 1u << 20}) {
      for (int32_t staged : {0, 1000}) {
        SCOPED_TRACE(std::string(feed.name) + " capacity " + std::to_string(capacity) + " staged " +
                     std::to_string(staged));
        Decoder reference;
        reference.earlierOutput = true;
        Bytes window(sfx::kWindowBlockSize);
        for (size_t i = 0; i < streams.size(); ++i) {
          SCOPED_TRACE(i);
          const Decoded d = reference.Run(streams[i], feed, staged);
          const MemoryRun m = DecodeToMemory(window, streams[i], feed, capacity, staged);
          EXPECT_EQ(m.result, d.result);
          EXPECT_EQ(m.consumed, d.consumed);
          EXPECT_TRUE(std::equal(window.begin(), window.begin() + sfx::kWindowSize, reference.window.begin()));
          const size_t fits = std::min<size_t>(d.out.size(), capacity);
          EXPECT_EQ(m.written, fits);
          EXPECT_EQ(m.overflowed, d.out.size() > capacity);
          EXPECT_EQ(m.stagedCount, static_cast<int32_t>((staged + d.out.size()) % 2048));
          EXPECT_TRUE(std::equal(m.dest.begin(), m.dest.begin() + static_cast<long>(fits), d.out.begin()));
          // Past the output nothing is touched (after a failed stream, past the destination).
          const size_t from = d.result == 0 ? fits : capacity;
          EXPECT_EQ(std::count(m.dest.begin() + static_cast<long>(from), m.dest.end(), kUntouched),
                    static_cast<long>(m.dest.size() - from));
        }
      }
    }
  }
}

// ---- damaged and cut streams -------------------------------------------------

TEST(InflateDamaged, CutStreamsEndAndConsumeWhatThereIs) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 37 % 1000) + " of the text\n";
  const Bytes data = B(text);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
    const Bytes full = ZlibDeflate(data, 6, strategy);
    for (size_t cut = 0; cut < full.size(); cut += 1 + cut / 3) {
      SCOPED_TRACE(cut);
      const Bytes stream(full.begin(), full.begin() + static_cast<long>(cut));
      Decoder decoder;
      const Decoded d = decoder.Run(stream, kFeeds[4]);
      EXPECT_TRUE(d.result != 0 || d.out == data);
      EXPECT_EQ(d.consumed, cut);
      EXPECT_LE(d.missed, sfx::kMaxMissedBytes + 6);  // checked before each symbol (6 bytes at most)
      EXPECT_LE(d.out.size(), data.size() + 3 * 258 * 8);
      EXPECT_EQ(decoder.memory.live, 0);
    }
  }
}

// The fast loop keeps its own count of the input the byte-at-a-time rule
// would have taken; wherever a stream breaks off or goes wrong, both must
// agree on the result, the output and the bytes consumed.
TEST(InflateDamaged, EveryFeedAgreesOnCutAndDamagedStreams) {
  // Codes of every length 1..15 for both codes: three-level distance lookups,
  // literals and lengths behind sub-tables, mixed with the shortest codes.
  const unsigned deep[16] = {'a', 'b', 'c', 256, 257, 'd', 'e', 260, 'f', 'g', 270, 'h', 'i', 284, 285, 'z'};
  Dynamic d;
  d.lit.assign(286, 0);
  d.dist.assign(16, 0);
  for (int i = 0; i < 16; ++i) d.lit[deep[i]] = i < 14 ? i + 1 : 15;
  for (int i = 0; i < 16; ++i) d.dist[i] = i < 14 ? i + 1 : 15;
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) d.ops.push_back(Lit("abcdefghiz"[i % 10]));
  const unsigned lengths[] = {257, 260, 270, 284, 285};
  for (int i = 0; i < 400; ++i) {
    if (rng() % 3 != 0) {
      d.ops.push_back(Lit("abcdefghiz"[rng() % 10]));
      continue;
    }
    const unsigned sym = lengths[rng() % 5];
    const unsigned code = rng() % 16;
    const unsigned lx = sym == 284 ? rng() % 31 : (rng() & ((1u << LengthExtraBits(sym)) - 1));
    const unsigned dx = rng() & ((1u << DistExtraBits(code)) - 1);
    d.ops.push_back(Match(sym, lx, code, dx));
  }
  const Bytes deepStream = DynamicBlock(d);
  EXPECT_TRUE(DecodeAllFeeds(deepStream).out == Expand(d.ops));

  Bytes binary(60000);
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = (i % 28) < 20 ? static_cast<uint8_t>(i / 28 * (i % 7)) : static_cast<uint8_t>(rng());
  std::vector<Bytes> streams = {deepStream, ZlibDeflate(binary, 6, Z_DEFAULT_STRATEGY),
                                ZlibDeflate(binary, 1, Z_FIXED)};
  for (const Bytes& full : streams) {
    for (size_t cut = 0; cut < full.size(); cut += 1 + cut / 8) {
      SCOPED_TRACE(cut);
      DecodeAllFeeds(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    }
    for (int trial = 0; trial < 150; ++trial) {
      SCOPED_TRACE(trial);
      Bytes stream = full;
      for (int k = 0; k < 2; ++k) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      DecodeAllFeeds(stream);
    }
  }
}

// The fast loop counts the input the byte-at-a-time rule would take from
// what its lookups asked for. Cases where that count is easy to get wrong:
// literal codes shorter than what a distance lookup looked ahead, pairs of
// symbols that cross a sub-table, overlapping copies of every short
// distance, and streams that end right at the input's end. Every feed must
// agree, on the whole stream and cut anywhere.
TEST(InflateDamaged, FastLoopEdgesAgreeWithTheByteRule) {
  std::mt19937 rng(23);
  std::vector<Bytes> streams;
  std::vector<Bytes> expected;
  // 600 literals ('a' or "other") and matches of 3 or 7 bytes,
  // mostly at distance 1 and one in farEvery with a distance code below
  // codes.
  const auto addMixed = [&rng](Dynamic& d, char other, unsigned farEvery, unsigned codes) {
    for (int i = 0; i < 600; ++i) {
      const unsigned k = rng() % 4;
      if (k < 2) {
        d.ops.push_back(Lit(k ? 'a' : other));
        continue;
      }
      const unsigned code = rng() % farEvery == 0 ? rng() % codes : 0;
      d.ops.push_back(Match(k == 2 ? 257 : 261, 0, code, rng() & ((1u << DistExtraBits(code)) - 1)));
    }
  };
  // Literal/length codes of 1..3 bits; distance codes of 1..15 bits, so
  // that a one-bit distance leaves five bits looked at past it.
  {
    Dynamic d;
    d.lit = Lengths(262, {{'a', 1}, {257, 2}, {'b', 3}, {256, 4}, {261, 4}});
    d.dist.assign(16, 0);
    for (int i = 0; i < 16; ++i) d.dist[i] = i < 14 ? i + 1 : 15;
    for (int i = 0; i < 6; ++i) d.ops.push_back(Lit(i % 2 ? 'a' : 'b'));
    addMixed(d, 'b', 4, 8);  // distances up to 16
    // The end after a one-bit distance and a few one-bit literals: the
    // distance's look-ahead still counts at the end of the stream.
    for (int tail = 0; tail < 8; ++tail) {
      Dynamic t = d;
      t.ops.push_back(Match(257, 0, 0, 0));
      for (int i = 0; i < tail; ++i) t.ops.push_back(Lit('a'));
      streams.push_back(DynamicBlock(t));
      expected.push_back(Expand(t.ops));
    }
  }
  // The same ends with a full-sized literal root (codes up to 9 bits), where
  // the look-ahead is worked out from the last symbol alone: a length's
  // lookup can look further than the one-bit distance after it, and long
  // distances go through a sub-table.
  {
    Dynamic d;
    // The end of the block as long as its lookup, so that nothing past the
    // stream is looked at.
    d.lit = Lengths(262, {{'a', 1}, {257, 2}, {'b', 3}, {'f', 4}, {261, 5}, {'c', 6}, {'d', 7}, {'e', 8},
                          {256, 9}, {'g', 9}});
    d.dist.assign(16, 0);
    for (int i = 0; i < 16; ++i) d.dist[i] = i < 14 ? i + 1 : 15;
    for (int i = 0; i < 400; ++i) d.ops.push_back(Lit(static_cast<char>('a' + i % 7)));
    addMixed(d, 'g', 3, 16);  // distances up to 384
    for (int tail = 0; tail < 8; ++tail) {
      for (unsigned code : {0u, 9u}) {
        Dynamic t = d;
        t.ops.push_back(Match(257, 0, code, 0));
        for (int i = 0; i < tail; ++i) t.ops.push_back(Lit('a'));
        streams.push_back(DynamicBlock(t));
        expected.push_back(Expand(t.ops));
      }
    }
  }
  // Every distance 1..40 with lengths around the copy pieces (3..258).
  {
    std::vector<Op> ops;
    for (int i = 0; i < 64; ++i) ops.push_back(Lit(static_cast<char>('A' + i % 50)));
    const unsigned lengthSymbols[] = {257, 261, 264, 265, 266, 269, 270, 273, 277, 280, 284, 285};
    for (unsigned dist = 1; dist <= 40; ++dist) {
      for (unsigned sym : lengthSymbols) {
        static const unsigned distBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49};
        unsigned code = 0;
        while (distBase[code + 1] <= dist) ++code;
        ops.push_back(Match(sym, rng() & ((1u << LengthExtraBits(sym)) - 1), code, dist - distBase[code]));
        ops.push_back(Lit(static_cast<char>('a' + dist % 26)));
      }
    }
    streams.push_back(Fixed(ops));
    expected.push_back(Expand(ops));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& full = streams[i];
    const Decoded whole = DecodeAllFeeds(full);
    EXPECT_EQ(whole.result, 0);
    EXPECT_TRUE(whole.out == expected[i]);
    EXPECT_EQ(whole.consumed, full.size());
    // With bytes behind it (the next record of an archive) the fast loop
    // decodes the stream to its end, and must stop where the rule stops.
    Bytes followed = full;
    for (int k = 0; k < 40; ++k) followed.push_back(static_cast<uint8_t>(rng()));
    const Decoded behind = DecodeAllFeeds(followed);
    EXPECT_TRUE(behind.out == expected[i]);
    EXPECT_EQ(behind.consumed, whole.consumed);
    for (size_t cut = full.size() > 80 ? full.size() - 80 : 0; cut < full.size(); ++cut)
      DecodeAllFeeds(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    for (size_t cut = 0; cut < full.size(); cut += 1 + cut / 5)
      DecodeAllFeeds(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
  }
}

// At the end of a stream, and where a bad code stops it, what the last
// symbol's lookups asked for past its end decides the bytes taken: a
// one-bit distance looks further than a two-bit end code after it, and a
// length looks further than an invalid distance after it. Each stream has
// bytes behind it, so that the fast loop runs to its end, and is tried at
// every bit alignment; at least one alignment must take a byte more.
TEST(InflateDamaged, LastSymbolsLookAheadDecidesTheBytesTaken) {
  std::mt19937 rng(29);
  struct Case {
    const char* name;
    Dynamic d;
    int result;
  };
  std::vector<Case> cases;
  {
    Dynamic d;
    d.lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    d.dist.assign(16, 0);
    for (int i = 0; i < 16; ++i) d.dist[i] = i < 14 ? i + 1 : 15;
    for (int i = 0; i < 300; ++i) d.ops.push_back(i % 5 == 4 ? Match(257, 0, 0, 0) : Lit('a'));
    d.ops.push_back(Match(257, 0, 0, 0));
    cases.push_back({"distance before the end", d, 0});
  }
  {
    Dynamic d;
    d.lit = Lengths(262, {{'a', 1}, {257, 2}, {'b', 3}, {'f', 4}, {261, 5}, {'c', 6}, {'d', 7}, {'e', 8},
                          {256, 9}, {'g', 9}});
    d.dist = {1};  // one code: the other one-bit pattern is invalid
    for (int i = 0; i < 300; ++i) d.ops.push_back(Lit(i % 3 ? 'a' : 'b'));
    d.ops.push_back(Match(257, 0, 0, 0));
    d.rawDistanceBits = {1};
    d.end = false;
    cases.push_back({"invalid distance after a length", d, sfx::INFLATE_BAD_DATA});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool further = false;
    for (int shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(shift);
      Dynamic d = c.d;
      d.ops.insert(d.ops.begin(), static_cast<size_t>(shift), Lit('a'));
      Bytes stream = DynamicBlock(d);
      const size_t size = stream.size();
      for (int k = 0; k < 40; ++k) stream.push_back(static_cast<uint8_t>(rng()));
      const Decoded got = DecodeAllFeeds(stream);
      EXPECT_EQ(got.result, c.result);
      if (c.result == 0) {
        EXPECT_TRUE(got.out == Expand(d.ops));
      }
      EXPECT_GE(got.consumed, size);
      EXPECT_LE(got.consumed, size + 1);
      further = further || got.consumed == size + 1;
    }
    EXPECT_TRUE(further);
  }
}

TEST(InflateDamaged, FlippedBitsNeverRunAway) {
  const Bytes data = B(std::string(20000, 'x') + "tail of the data, tail of the data");
  const Bytes full = ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY);
  std::mt19937 rng(99);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes stream = full;
    for (int k = 0; k < 3; ++k) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    Decoder decoder;
    const Decoded d = decoder.Run(stream, kFeeds[trial % kFeeds.size()]);
    EXPECT_LE(d.out.size(), (stream.size() + 8) * 8 * 258);
    EXPECT_EQ(decoder.memory.live, 0);
  }
}

TEST(InflateTables, FailedAllocationIsFatalAndLeavesNothing) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i * i % 977) + ";";
  const Bytes stream = ZlibDeflate(B(text), 9, Z_DEFAULT_STRATEGY, 1);
  const Bytes fixed = ZlibDeflate(B(text), 9, Z_FIXED, 1);
  {
    // The fixed code's tables are built once and shared: a fixed stream
    // allocates nothing, so it cannot run out of memory.
    Decoder probe;
    ASSERT_EQ(probe.Run(fixed, kFeeds[0]).result, 0);
    EXPECT_EQ(probe.memory.allocations, 0);
  }
  for (const Bytes* s : {&stream}) {
    Decoder probe;
    ASSERT_EQ(probe.Run(*s, kFeeds[0]).result, 0);
    const int total = probe.memory.allocations;
    for (int failAt = 1; failAt <= total; failAt += 1 + failAt / 4) {
      Decoder decoder;
      decoder.memory.failAt = failAt;
      try {
        decoder.Run(*s, kFeeds[0]);
        ADD_FAILURE() << "no fatal error at allocation " << failAt;
      } catch (const codec_kit::FatalCalled& e) {
        EXPECT_STREQ(e.what(), "not enough memory");
      }
      EXPECT_EQ(decoder.memory.live, 0) << failAt;
    }
  }
}

TEST(InflateTables, AbortDuringAFlushReleasesTheBlockTables) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + " ";
  const Bytes stream = ZlibDeflate(B(text), 6, Z_DEFAULT_STRATEGY);
  Bytes window(sfx::kWindowBlockSize);
  CountingMemory memory;
  codec_kit::InflateRig rig(stream, {}, &memory);
  rig.sink.onFlush = [&] {
    if (rig.sink.flushes == 3) sfx::RaiseAbort(sfx::ABORT_FAILED);
  };
  rig.inf.window = window.data();
  EXPECT_THROW(sfx::Inflate(rig.inf), sfx::AbortRun);
  EXPECT_GT(memory.allocations, 0);
  EXPECT_EQ(memory.live, 0);
}

}  // namespace
