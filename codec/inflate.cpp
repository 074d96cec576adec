// Input is accounted for exactly, by what this file calls the byte-at-a-time
// rule: the decoder takes the bytes, and only the bytes, that it would take
// pulling one byte with NextByte whenever a step needs more bits than it
// holds. A step that needs n bits takes (n - held + 7) / 8 bytes when it
// holds fewer; a code is looked up with the root bits of its table, then with
// those of each sub-table on the way (BuildHuffmanTable's tables, so that a
// code's look-ahead depends on the code alone). Every faster path (the fast
// loop, stored bytes copied in runs, tables packed straight from the code
// lengths) works out where the rule would stand and leaves the source
// (readPtr, bytesLeft, fetchedByte) and the bit state just there. What
// depends on it: a complete stream asks for at most a couple of bytes past
// its last one, so counting the NextByte calls that found nothing
// (missedBytes, against kMaxMissedBytes) tells a stream cut short from a
// whole one, without decoding its last byte over and over; the engine's
// refills (archive/stream.cpp) read the archive, and in a spanned set change
// volumes, only when the stream needs the next byte, never for a look-ahead
// (the walk then skips whatever they left unread, so it needs nothing more of
// the decoder); memory-mode streams (the catalogue, the password template)
// end on their last byte; the Deflate64 decoder at the end of this file is
// the rule written out plainly (SlowBits, Lookup) and shares the cut-short
// bound. It is kept because it makes the bytes taken a property of the
// stream alone: any chunking of the input gives the same result, output and
// bytes taken, which is how the tests and the fuzzer check the fast paths.
//
// Below, in the order of the format: the stream, the block header, stored,
// fixed and dynamic blocks, the symbols of a coded block, then the tables,
// output straight into memory, and Deflate64. The loop over buffered input
// is in inflate_fast.h.

#include "codec/inflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/inflate_fast.h"

namespace sfx {

namespace {

const uint16_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
const uint16_t LENGTH_BASE[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// 99 makes symbols 286 and 287 of the fixed code invalid.
const uint16_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Codes 30 and 31 are Deflate64's; a deflate distance code has 30 lengths at
// most, so its tables never read them.
const uint16_t DIST_BASE[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint16_t DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

constexpr int LITERAL_LOOKUP_BITS = 9;
constexpr int DISTANCE_LOOKUP_BITS = 6;
constexpr int FIXED_LITERAL_LOOKUP_BITS = 7;
constexpr int FIXED_DISTANCE_LOOKUP_BITS = 5;
constexpr unsigned kMaxLengths = 286 + 32;  // Deflate64 has 32 distance codes
// Room past the lengths for the eight-at-a-time runs of ReadCodeLengths.
constexpr unsigned kLengthsSlack = 7;
// Buffered bytes that hold the rest of any header's code lengths (a symbol
// and its extra bits take 14 bits at most, and a word is loaded with fewer
// than 14 held) and the word a load reads past them.
constexpr int32_t kHeaderFastInput = kMaxLengths * 14 / 8 + 16;

// The rule itself: bits taken one byte per NextByte call, exactly as far as
// each step asks: "ensure n" pulls (n - bits + 7) / 8 bytes when fewer than n
// are held.
struct SlowBits {
  Inflater& inf;
  uint64_t hold;
  unsigned bits;

  void Need(unsigned n) {
    if (bits >= n) return;
    for (unsigned k = (n - bits + 7) >> 3; k > 0; --k) {
      if (inf.source->NextByte(inf.state.fetchedByte) == 0) ++inf.missedBytes;
      hold |= static_cast<uint64_t>(inf.state.fetchedByte) << bits;
      bits += 8;
    }
  }
  unsigned Peek(unsigned n) const { return static_cast<unsigned>(hold) & Mask(n); }
  void Drop(unsigned n) {
    hold >>= n;
    bits -= n;
  }
};

// The rule's bits for a run of small steps over buffered input (a dynamic
// block's header): whole words are loaded ahead while at least 8 bytes are
// buffered, and "rule" counts the bits the rule would hold, so that Finish
// gives back the bytes it would not have taken yet. With fewer buffered,
// bytes are pulled one at a time as the rule pulls them (a refill only when
// the rule needs the byte).
struct BufferedBits {
  Inflater& inf;
  uint64_t hold;
  unsigned have;  // bits in hold
  unsigned rule;  // of them, the bits the rule holds; the rest whole bytes
  const uint8_t* since;  // the buffer's place after the last byte pulled

  BufferedBits(Inflater& i, const SlowBits& b)
      : inf(i), hold(b.hold), have(b.bits), rule(b.bits), since(i.source->readPtr) {}

  void Need(unsigned n) {
    if (rule >= n) return;
    rule += (n - rule + 7) & ~7u;
    if (rule > have) Load();
  }
  void Load() {
    ByteSource& src = *inf.source;
    if (src.bytesLeft >= 8) {
      hold |= Load64(src.readPtr) << have;
      const unsigned t = (63 - have) >> 3;
      src.readPtr += t;
      src.bytesLeft -= static_cast<int32_t>(t);
      have += 8 * t;
      return;
    }
    while (have < rule) {
      if (src.NextByte(inf.state.fetchedByte) == 0) ++inf.missedBytes;
      hold |= static_cast<uint64_t>(inf.state.fetchedByte) << have;
      have += 8;
    }
    since = src.readPtr;
  }
  unsigned Peek(unsigned n) const { return static_cast<unsigned>(hold) & Mask(n); }
  void Drop(unsigned n) {
    hold >>= n;
    have -= n;
    rule -= n;
  }
  void Finish(SlowBits& b) {
    ByteSource& src = *inf.source;
    const unsigned back = (have - rule) >> 3;
    src.readPtr -= back;
    src.bytesLeft += static_cast<int32_t>(back);
    if (src.readPtr != since) inf.state.fetchedByte = src.readPtr[-1];
    b.hold = rule == 0 ? 0 : hold & (~static_cast<uint64_t>(0) >> (64 - rule));
    b.bits = rule;
  }
};

// ---- what the steps below work with ---------------------------------------------

// The codes of one block: the packed tables (the distance code's
// kFastDistSize entries before fastLit) and what LookAheadAtExit says of
// them.
struct BlockCodes {
  const uint32_t* fastLit;
  bool atExit;
};

// The lengths a code's tables were built from.
struct CodeLengths {
  const uint16_t* lengths;
  unsigned n;
  unsigned s;  // the first symbol with a base and extra bits
  const uint16_t* base;
  const uint16_t* extra;
};

// What the fast loop's choice of look-ahead accounting needs to know of a
// packed code.
struct PackedCode {
  unsigned firstReach;  // the least any lookup asks for from a code's start
  unsigned mostLeft;    // the most a literal, length or distance asks for past its end

  void Note(uint32_t v) {
    if ((v & kFastSpecial) == 0 && Reach(v) - Take(v) > mostLeft) mostLeft = Reach(v) - Take(v);
  }
  void NoteFirst(uint32_t v) {
    if (Reach(v) < firstReach) firstReach = Reach(v);
    Note(v);
  }
};

// Keeps the tables of one block, so that they are released however it ends.
struct BlockTables {
  CodecMemory& memory;
  HuffmanEntry* first = nullptr;
  HuffmanEntry* second = nullptr;
  explicit BlockTables(CodecMemory& m) : memory(m) {}
  ~BlockTables() {
    FreeHuffmanTable(first, memory);
    FreeHuffmanTable(second, memory);
  }
  BlockTables(const BlockTables&) = delete;
  BlockTables& operator=(const BlockTables&) = delete;
};

// Whatever way the stream ends, the window and the stage are left as the
// window path leaves them.
struct DirectGuard {
  Inflater& inf;
  ~DirectGuard();
};

// Defined below, in this order.
int InflateBlock(Inflater& inf, int& last);
int InflateStored(Inflater& inf, int& last);
int InflateFixed(Inflater& inf);
int InflateDynamic(Inflater& inf);
void FixedLiteralLengths(uint16_t* lengths);
const BlockCodes& TheFixedCode();
int ReadCodeLengths(Inflater& inf, SlowBits& b, unsigned distCodes, uint16_t* lengths, unsigned& hlit,
                    unsigned& hdist);
int DecodeCodes(Inflater& inf, const BlockCodes& codes);
SymbolResult DecodePackedSymbol(Inflater& inf, SlowBits& b, const uint32_t* lit, unsigned& w);
inline void EmitLiteral(Inflater& inf, unsigned& w, unsigned value);
inline void EmitMatch(Inflater& inf, unsigned& w, unsigned back, unsigned len);
inline bool MayReach(const Inflater& inf, unsigned w, unsigned back);
int BuildCode(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint16_t* extra,
              HuffmanEntry** root, int* lookupBits, CodecMemory& memory);
template <class Bits>
inline const HuffmanEntry* Lookup(Bits& b, const HuffmanEntry* table, unsigned lookupBits);
uint32_t* FastTables(Inflater& inf);
PackedCode PackCode(const CodeLengths& c, const CodeCount& count, unsigned lookupBits, unsigned rootBits,
                    uint32_t* packed);
bool LookAheadAtExit(const PackedCode& lit, const PackedCode& dist);
PackedCode PackNoCode(unsigned rootBits, uint32_t* packed);
bool CanDecodeDirectly(const Inflater& inf);
void SyncWindow(Inflater& inf);
void LeaveDirect(Inflater& inf, unsigned& w);
int InflateWide(Inflater& inf);

}  // namespace

// ---- the stream ---------------------------------------------------------------

int Inflate(Inflater& inf) {
  inf.state.windowPos = 0;
  inf.state.bitCount = 0;
  inf.state.bitBuffer = 0;
  inf.missedBytes = 0;
  if (inf.deflate64) return InflateWide(inf);
  inf.directStart = nullptr;
  inf.windowFull = inf.earlierOutput;
  if (CanDecodeDirectly(inf)) {
    inf.directStart = inf.directOut = inf.out->writePtr;
    inf.directEnd = inf.out->memEnd;
  }
  DirectGuard guard{inf};
  int last = 0;
  do {
    const int r = InflateBlock(inf, last);
    if (r != INFLATE_OK) return r;
  } while (!last);
  if (inf.directStart != nullptr) {
    // Everything is in place: the window flushes would only have counted it.
    SyncWindow(inf);
    const auto p = static_cast<uint32_t>(inf.directOut - inf.directStart);
    inf.out->TakeWritten(p);
    inf.state.windowPos = static_cast<uint16_t>(p & (kWindowSize - 1));
    inf.directStart = nullptr;
    return INFLATE_OK;
  }
  FlushWindow(inf, inf.state.windowPos);
  return INFLATE_OK;
}

namespace {

// ---- the block header -----------------------------------------------------------

int InflateBlock(Inflater& inf, int& last) {
  // A stream cut short would otherwise go on with its last byte forever.
  if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
  SlowBits b{inf, inf.state.bitBuffer, inf.state.bitCount};
  b.Need(1);
  last = static_cast<int>(b.Peek(1));
  b.Drop(1);
  b.Need(2);
  const unsigned type = b.Peek(2);
  b.Drop(2);
  inf.state.bitBuffer = static_cast<uint32_t>(b.hold);
  inf.state.bitCount = static_cast<uint16_t>(b.bits);
  switch (type) {
    case 0:
      return InflateStored(inf, last);
    case 1:
      return InflateFixed(inf);
    case 2:
      return InflateDynamic(inf);
    default:
      return INFLATE_BAD_CODE;
  }
}

// ---- stored blocks --------------------------------------------------------------

// A stored block, and the stored blocks that follow it directly (updating
// last).
int InflateStored(Inflater& inf, int& last) {
  SlowBits b{inf, inf.state.bitBuffer, inf.state.bitCount};
  unsigned w = inf.state.windowPos;
  b.Drop(b.bits & 7);
  ByteSource& src = *inf.source;
  unsigned len;
  if (b.bits == 0 && src.bytesLeft >= 4) {
    // The four length bytes are buffered: the same bytes NextByte would take.
    const uint8_t* const p = src.readPtr;
    len = p[0] | static_cast<unsigned>(p[1]) << 8;
    const unsigned check = p[2] | static_cast<unsigned>(p[3]) << 8;
    src.readPtr = p + 4;
    src.bytesLeft -= 4;
    inf.state.fetchedByte = p[3];
    if (len != (~check & 0xFFFF)) return INFLATE_BAD_DATA;
  } else {
    b.Need(16);
    len = b.Peek(16);
    b.Drop(16);
    b.Need(16);
    if (len != (~b.Peek(16) & 0xFFFF)) return INFLATE_BAD_DATA;
    b.Drop(16);
  }

  for (;;) {
    while (len > 0) {
      if (b.bits == 0 && src.bytesLeft > 0) {
        // Whole buffered bytes at once: the same bytes, one NextByte each, would
        // be taken without a refill.
        unsigned n = static_cast<unsigned>(src.bytesLeft);
        if (n > len) n = len;
        if (inf.directStart != nullptr) {
          const auto room = static_cast<size_t>(inf.directEnd - inf.directOut);
          if (n > room) n = static_cast<unsigned>(room);
          if (n == 0) {
            LeaveDirect(inf, w);
            continue;
          }
          std::memcpy(inf.directOut, src.readPtr, n);
          inf.directOut += n;
          src.readPtr += n;
          src.bytesLeft -= static_cast<int32_t>(n);
          inf.state.fetchedByte = src.readPtr[-1];
          len -= n;
          continue;
        }
        if (n > kWindowSize - w) n = kWindowSize - w;
        std::memcpy(inf.window + w, src.readPtr, n);
        src.readPtr += n;
        src.bytesLeft -= static_cast<int32_t>(n);
        inf.state.fetchedByte = inf.window[w + n - 1];
        w += n;
        len -= n;
        if (w == kWindowSize) {
          FlushWindow(inf, kWindowSize);
          w = 0;
        }
      } else {
        if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
        b.Need(8);
        EmitLiteral(inf, w, static_cast<uint8_t>(b.hold));
        b.Drop(8);
        --len;
      }
    }
    // Stored blocks in a row (incompressible data): a next header that lies
    // whole in the buffer is read here, the same five bytes the block step
    // would take, without a trip through it.
    if (last != 0 || b.bits != 0 || src.bytesLeft < 5 ||
        (src.readPtr[0] & 6) != 0 || inf.missedBytes > kMaxMissedBytes)
      break;
    const uint8_t* const p = src.readPtr;
    last = p[0] & 1;
    len = p[1] | static_cast<unsigned>(p[2]) << 8;
    const unsigned check = p[3] | static_cast<unsigned>(p[4]) << 8;
    src.readPtr = p + 5;
    src.bytesLeft -= 5;
    inf.state.fetchedByte = p[4];
    if (len != (~check & 0xFFFF)) return INFLATE_BAD_DATA;
  }
  inf.state.bitBuffer = static_cast<uint32_t>(b.hold);
  inf.state.bitCount = static_cast<uint16_t>(b.bits);
  inf.state.windowPos = static_cast<uint16_t>(w);
  return INFLATE_OK;
}

// ---- fixed blocks ---------------------------------------------------------------

int InflateFixed(Inflater& inf) {
  const int r = DecodeCodes(inf, TheFixedCode());
  return r != INFLATE_OK ? INFLATE_BAD_DATA : INFLATE_OK;
}

// The literal/length code lengths of fixed blocks (RFC 1951, 3.2.6); every
// distance code has 5 bits.
void FixedLiteralLengths(uint16_t* lengths) {
  unsigned v = 0;
  for (; v < 144; ++v) lengths[v] = 8;
  for (; v < 256; ++v) lengths[v] = 9;
  for (; v < 280; ++v) lengths[v] = 7;
  for (; v < 288; ++v) lengths[v] = 8;
}

// The fixed code never changes, so its packed tables are made once, on the
// first fixed block, by the packer of dynamic blocks, into storage of their
// own, and shared by every fixed block after that: a stream of a few bytes (a
// small file) costs no table building and no allocation. Like the CRC table,
// this is a constant, not state.
constexpr unsigned kFixedLitLongest = 9;
constexpr unsigned kFixedDistLongest = 5;
static_assert(kFixedLitLongest <= kFastLitBits && kFixedDistLongest <= kFastDistBits,
              "the fixed code's packed tables have no sub-tables");

// The storage: a plain zero-filled array, so that it takes no room in the
// program's file (an object with an initialiser would carry it as data).
uint32_t fixedFast[kFastDistSize + (1u << kFastLitBits)];  // the distance code first
BlockCodes fixedCode;  // valid once fastLit is set

const BlockCodes& TheFixedCode() {
  if (fixedCode.fastLit != nullptr) return fixedCode;
  uint16_t lengths[288];
  FixedLiteralLengths(lengths);
  CodeCount count;
  CountCode(lengths, 288, count);
  const PackedCode l = PackCode({lengths, 288, 257, LENGTH_BASE, LENGTH_EXTRA}, count,
                                static_cast<unsigned>(LookupBitsFor(count, FIXED_LITERAL_LOOKUP_BITS)), kFastLitBits,
                                fixedFast + kFastDistSize);
  // Distance codes 30 and 31 are left over: an incomplete code, whose two
  // missing patterns are invalid codes.
  for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
  CountCode(lengths, 30, count);
  const PackedCode d = PackCode({lengths, 30, 0, DIST_BASE, DIST_EXTRA}, count,
                                static_cast<unsigned>(LookupBitsFor(count, FIXED_DISTANCE_LOOKUP_BITS)),
                                kFastDistBits, fixedFast);
  fixedCode = {fixedFast + kFastDistSize, LookAheadAtExit(l, d)};
  return fixedCode;
}

// ---- dynamic blocks -------------------------------------------------------------

int InflateDynamic(Inflater& inf) {
  SlowBits b{inf, inf.state.bitBuffer, inf.state.bitCount};
  uint16_t lengths[kMaxLengths + kLengthsSlack];
  unsigned hlit, hdist;
  const int header = ReadCodeLengths(inf, b, 30, lengths, hlit, hdist);
  if (header != INFLATE_OK) return header;
  inf.state.bitBuffer = static_cast<uint32_t>(b.hold);
  inf.state.bitCount = static_cast<uint16_t>(b.bits);

  const CodeLengths lit{lengths, hlit, 257, LENGTH_BASE, LENGTH_EXTRA};
  const CodeLengths dist{lengths + hlit, hdist, 0, DIST_BASE, DIST_EXTRA};
  CodeCount litCount, distCount;
  CountCode(lit.lengths, lit.n, litCount);
  if (litCount.result != HUFF_COMPLETE) return litCount.result;
  CountCode(dist.lengths, dist.n, distCount);
  if (distCount.result != HUFF_COMPLETE) return distCount.result;
  // A code without any codes has no table to look in.
  if (litCount.longest == 0) return INFLATE_BAD_DATA;

  uint32_t* const packed = FastTables(inf);
  // No distance code at all: any distance is bad, only literals may follow.
  const PackedCode d =
      distCount.longest == 0
          ? PackNoCode(kFastDistBits, packed)
          : PackCode(dist, distCount, static_cast<unsigned>(LookupBitsFor(distCount, DISTANCE_LOOKUP_BITS)),
                     kFastDistBits, packed);
  const PackedCode l = PackCode(lit, litCount, static_cast<unsigned>(LookupBitsFor(litCount, LITERAL_LOOKUP_BITS)),
                                kFastLitBits, packed + kFastDistSize);
  const BlockCodes codes{packed + kFastDistSize, LookAheadAtExit(l, d)};
  return DecodeCodes(inf, codes) != INFLATE_OK ? INFLATE_BAD_DATA : INFLATE_OK;
}

// The header of a dynamic block: the code lengths of both codes, lengths[0,
// hlit) for literals and lengths, lengths[hlit, hlit + hdist) for distances
// (at most distCodes of them).
SFX_ALWAYS_INLINE int ReadCodeLengthsFrom(Inflater& inf, BufferedBits& b, unsigned distCodes, uint16_t* lengths,
                                          unsigned& hlit, unsigned& hdist);

int ReadCodeLengths(Inflater& inf, SlowBits& sb, unsigned distCodes, uint16_t* lengths, unsigned& hlit,
                    unsigned& hdist) {
  BufferedBits b(inf, sb);
  const int r = ReadCodeLengthsFrom(inf, b, distCodes, lengths, hlit, hdist);
  b.Finish(sb);
  return r;
}

// Kept in the caller, so that the bit state stays in registers.
SFX_ALWAYS_INLINE int ReadCodeLengthsFrom(Inflater& inf, BufferedBits& b, unsigned distCodes, uint16_t* lengths,
                                          unsigned& hlit, unsigned& hdist) {
  b.Need(5);
  hlit = 257 + b.Peek(5);
  b.Drop(5);
  b.Need(5);
  hdist = 1 + b.Peek(5);
  b.Drop(5);
  b.Need(4);
  const unsigned hclen = 4 + b.Peek(4);
  b.Drop(4);
  if (hlit > 286 || hdist > distCodes) return INFLATE_BAD_DATA;

  {
    uint16_t codeLengths[19] = {0};
    for (unsigned j = 0; j < hclen; ++j) {
      if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
      b.Need(3);
      codeLengths[CODE_LENGTH_ORDER[j]] = static_cast<uint16_t>(b.Peek(3));
      b.Drop(3);
    }
    // Codes of 7 bits at most: one table of the longest code's bits (what
    // BuildHuffmanTable makes of them), each entry the symbol and its
    // length, filled in canonical order; a complete code's dummy (a single
    // one-bit code) repeats the symbol before it.
    CodeCount cc;
    CountCode(codeLengths, 19, cc);
    if (cc.result != HUFF_COMPLETE) return cc.result;
    // Every code length 0: there is no table to look anything up in.
    if (cc.longest == 0) return INFLATE_BAD_DATA;
    const unsigned clBits = static_cast<unsigned>(cc.longest);
    const unsigned size = 1u << clBits;
    // An entry: the lengths it puts, four times over (a run of the length
    // before it: none), the bits of the code and its extra bits, the code's
    // own bits, the mask of its extra bits, the run's base, and whether it
    // repeats the length before it. Fields of their own: a step reads them
    // with no shifting and masking.
    struct Step {
      uint64_t fill;
      uint8_t all, code, mask, base, previous;
    };
    Step table[128];
    const auto entry = [](unsigned v, unsigned k) -> Step {
      constexpr uint64_t kFour = 0x0001000100010001ull;
      if (v < 16) return {v * kFour, static_cast<uint8_t>(k), static_cast<uint8_t>(k), 0, 1, 0};
      if (v == 16) return {0, static_cast<uint8_t>(k + 2), static_cast<uint8_t>(k), 3, 3, 1};
      if (v == 17) return {0, static_cast<uint8_t>(k + 3), static_cast<uint8_t>(k), 7, 3, 0};
      return {0, static_cast<uint8_t>(k + 7), static_cast<uint8_t>(k), 127, 11, 0};
    };
    {
      unsigned code = 0;
      unsigned symbol = 0;
      for (unsigned k = 1; k <= clBits; ++k) {
        unsigned left = static_cast<unsigned>(cc.count[k]);
        for (unsigned v = 0; v < 19 && left > 0; ++v) {
          if (codeLengths[v] != k) continue;
          symbol = v;
          const Step step = entry(v, k);
          for (unsigned at = code; at < size; at += 1u << k) table[at] = step;
          code = NextCode(code, k);
          --left;
        }
        for (; left > 0; --left) {
          const Step step = entry(symbol, k);
          for (unsigned at = code; at < size; at += 1u << k) table[at] = step;
          code = NextCode(code, k);
        }
      }
    }

    const unsigned total = hlit + hdist;
    unsigned count = 0;
    uint64_t previous = 0;
    // One path for every symbol, with no branch on its kind: a length is a
    // run of one with no extra bits; the entry gives the run's base, its
    // extra bits and what it repeats. Eight lengths a store, the first one
    // whatever the run; up to seven past the run land in the slack.
    const auto put = [&](const Step& e, unsigned extra) -> bool {
      const unsigned repeat = e.base + (extra & e.mask);
      const uint64_t v = e.previous != 0 ? previous : e.fill;
      previous = v;
      if (count + repeat > total) return false;
      const uint64_t pair[2] = {v, v};
      std::memcpy(lengths + count, pair, 16);
      for (unsigned i = 8; i < repeat; i += 8) std::memcpy(lengths + count + i, pair, 16);
      count += repeat;
      return true;
    };
    ByteSource& src = *inf.source;
    if (src.bytesLeft >= kHeaderFastInput) {
      // The rest of the header is buffered: words are loaded with no look
      // at the buffer's end, and where the rule stands is worked out at the
      // end. A step asks for the code's lookup bits and then for its code
      // and extra bits, so the furthest any step asked for is where the
      // last one ends, or its lookup if that reaches further.
      const uint8_t* const start = src.readPtr;
      const uint8_t* in = start;
      uint64_t hold = b.hold;
      unsigned have = b.have;
      unsigned all = 0;
      bool whole = true;
      while (count < total) {
        if (have < 2 * 7) {
          hold |= Load64(in) << have;
          in += (63 - have) >> 3;
          have |= 56;
        }
        const Step& e = table[static_cast<unsigned>(hold) & Mask(clBits)];
        all = e.all;
        const unsigned extra = static_cast<unsigned>(hold >> e.code);
        hold >>= all;
        have -= all;
        if (!put(e, extra)) {
          whole = false;
          break;
        }
      }
      const unsigned taken = b.have + 8 * static_cast<unsigned>(in - start) - have;
      unsigned furthest = taken - all + clBits;
      if (furthest < taken) furthest = taken;
      const unsigned pulled = furthest > b.rule ? b.rule + ((furthest - b.rule + 7) & ~7u) : b.rule;
      src.bytesLeft -= static_cast<int32_t>(in - start);
      src.readPtr = in;
      b.hold = hold;
      b.have = have;
      b.rule = pulled - taken;
      return whole ? INFLATE_OK : INFLATE_BAD_DATA;
    }
    while (count < total) {
      if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
      b.Need(clBits);
      const Step& e = table[b.Peek(clBits)];
      // The extra bits asked for from the code's start, as the rule asks
      // for them after the code; code and extra bits taken in one step.
      const unsigned all = e.all;
      b.Need(all);
      const unsigned extra = static_cast<unsigned>(b.hold >> e.code);
      b.Drop(all);
      if (!put(e, extra)) return INFLATE_BAD_DATA;
    }
  }
  return INFLATE_OK;
}

// ---- the symbols of a coded block -----------------------------------------------

int DecodeCodes(Inflater& inf, const BlockCodes& codes) {
  uint64_t hold = inf.state.bitBuffer;
  unsigned bits = inf.state.bitCount;
  unsigned w = inf.state.windowPos;
  ByteSource& src = *inf.source;

  // Set when the fast loop stopped before a match it had no room for.
  bool exactNext = false;
  for (;;) {
    SymbolResult r;
    const bool direct = inf.directStart != nullptr;
    if (!exactNext && src.bytesLeft >= kFastMinInput &&
        (!direct || inf.directEnd - inf.directOut >= kCarefulRoom)) {
      const uint8_t* in = src.readPtr;
      const uint8_t* const start = in;
      const uint8_t* const end = in + src.bytesLeft;
      r = DecodeBuffered(direct, codes.atExit, inf, in, end, hold, bits, w, codes.fastLit);
      if (in != start) inf.state.fetchedByte = in[-1];
      src.bytesLeft -= static_cast<int32_t>(in - start);
      src.readPtr = in;
      if (r == kSymbolRoom) {
        exactNext = true;
        r = kSymbolNext;
      }
    } else {
      exactNext = false;
      if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
      SlowBits sb{inf, hold, bits};
      r = DecodePackedSymbol(inf, sb, codes.fastLit, w);
      hold = sb.hold;
      bits = sb.bits;
    }
    if (r == kSymbolBad) return INFLATE_BAD_DATA;
    if (r == kSymbolEnd) {
      inf.state.bitBuffer = static_cast<uint32_t>(hold);
      inf.state.bitCount = static_cast<uint16_t>(bits);
      inf.state.windowPos = static_cast<uint16_t>(w);
      return INFLATE_OK;
    }
  }
}

// The entry of the next code in packed tables, found as the byte-at-a-time
// rule finds it, with the bits of a link before it in "skip": a byte is
// taken whenever the entry found so far asks for more than is held. An entry
// found from index bits that are not held yet belongs to a code longer than
// what is held, which the rule goes on reading for too; so each byte taken
// is one the rule takes, and the search stops at the rule's own entry,
// holding what the rule holds.
inline uint32_t SlowEntry(SlowBits& b, const uint32_t* root, unsigned rootBits, unsigned& skip) {
  for (;;) {
    uint32_t e = root[b.hold & Mask(rootBits)];
    skip = 0;
    if ((e & kFastSpecial) == kFastLink) {
      skip = rootBits;
      e = root[Value(e) + (static_cast<unsigned>(b.hold >> rootBits) & Mask(CodeBits(e)))];
    }
    if (skip + Reach(e) <= b.bits) return e;
    b.Need(b.bits + 1);
  }
}

// One literal, match or end of block, from the packed tables.
SymbolResult DecodePackedSymbol(Inflater& inf, SlowBits& b, const uint32_t* lit, unsigned& w) {
  unsigned skip;
  uint32_t e = SlowEntry(b, lit, kFastLitBits, skip);
  if (e & kFastSpecial) {
    if ((e & kFastSpecial) != kFastEnd) return kSymbolBad;
    b.Drop(skip + Take(e));
    return kSymbolEnd;
  }
  b.Drop(skip);
  if (IsLiteral(e)) {
    b.Drop(Take(e));
    EmitLiteral(inf, w, Value(e));
    return kSymbolNext;
  }
  const unsigned len = Value(e) + ((static_cast<unsigned>(b.hold) & Mask(Take(e))) >> CodeBits(e));
  b.Drop(Take(e));
  e = SlowEntry(b, lit - kFastDistSize, kFastDistBits, skip);
  if (e & kFastSpecial) return kSymbolBad;
  b.Drop(skip);
  const unsigned back = Value(e) + ((static_cast<unsigned>(b.hold) & Mask(Take(e))) >> CodeBits(e));
  b.Drop(Take(e));
  if (!MayReach(inf, w, back)) return kSymbolBad;
  EmitMatch(inf, w, back, len);
  return kSymbolNext;
}

inline void EmitLiteral(Inflater& inf, unsigned& w, unsigned value) {
  if (inf.directStart != nullptr) {
    if (inf.directOut != inf.directEnd) {
      *inf.directOut++ = static_cast<uint8_t>(value);
      return;
    }
    LeaveDirect(inf, w);
  }
  inf.window[w] = static_cast<uint8_t>(value);
  if (++w == kWindowSize) {
    FlushWindow(inf, kWindowSize);
    w = 0;
  }
}

inline void EmitMatch(Inflater& inf, unsigned& w, unsigned back, unsigned len) {
  if (inf.directStart != nullptr) {
    if (static_cast<size_t>(inf.directEnd - inf.directOut) >= len) {
      DirectMatch(inf, inf.directOut, back, len);
      inf.directOut += len;
      return;
    }
    LeaveDirect(inf, w);
  }
  CopyMatch(inf, w, w - back, len);
}

// Whether a match may reach back that far (w: the window position when not
// decoding directly).
inline bool MayReach(const Inflater& inf, unsigned w, unsigned back) {
  if (inf.windowFull) return true;
  if (inf.directStart != nullptr) return back <= static_cast<size_t>(inf.directOut - inf.directStart);
  return back <= w;
}

// ---- tables ---------------------------------------------------------------------
//
// BuildHuffmanTable's tables, which the rule is written over (the code length
// code, Deflate64), and the packed ones of the fast loop (their format is in
// inflate_fast.h), which take each code's reach from the shape of the
// former.

// Builds a code's tables; a nonzero result is returned with nothing left allocated.
int BuildCode(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base,
              const uint16_t* extra, HuffmanEntry** root, int* lookupBits, CodecMemory& memory) {
  const int r = BuildHuffmanTable(lengths, n, s, base, extra, root, lookupBits, memory);
  if (r == HUFF_INCOMPLETE) {
    FreeHuffmanTable(*root, memory);
    *root = nullptr;
  }
  return r;
}

// Looks an entry up, descending through linked sub-tables; null for an
// invalid code. Deflate64 decodes every symbol so.
template <class Bits>
inline const HuffmanEntry* Lookup(Bits& b, const HuffmanEntry* table, unsigned lookupBits) {
  b.Need(lookupBits);
  const HuffmanEntry* e = table + b.Peek(lookupBits);
  while (e->op > 16) {
    if (e->op == OP_INVALID) return nullptr;
    b.Drop(e->bits);
    const unsigned n = e->op - 16u;
    b.Need(n);
    e = e->link + b.Peek(n);
  }
  b.Drop(e->bits);
  return e;
}

// The stream's block for packed tables, allocated by its first dynamic block.
uint32_t* FastTables(Inflater& inf) {
  if (inf.fastTables == nullptr) {
    inf.fastTables = static_cast<uint32_t*>(inf.memory->Alloc(kFastTablesBytes));
    if (inf.fastTables == nullptr) inf.memory->Fatal("not enough memory");
  }
  return inf.fastTables;
}

// A code as the rule's tables hold it: its entry, its length, and how far
// from the code's start its lookup asks for bits.
struct Leaf {
  const HuffmanEntry* e;
  unsigned length;
  unsigned reach;
};

// The packed entry of a leaf, with lengths counted from bit "from" of the code.
inline uint32_t PackLeaf(const Leaf& f, unsigned from) {
  const unsigned op = f.e->op;
  const unsigned reach = f.reach > from ? f.reach - from : 0;
  const unsigned code = f.length - from;
  if (op == OP_INVALID) return Pack(0, reach, 0, kFastSpecial, 0);
  if (op == OP_LITERAL) return Pack(code, reach, code, kFastLiteral, f.e->value);
  if (op == OP_END_OF_BLOCK) return Pack(code, reach, code, kFastEnd, 0);
  // A length or distance: its extra bits are asked for and taken with the code.
  const unsigned all = f.length + op;
  return Pack(code + op, (all > f.reach ? all : f.reach) - from, code, 0, f.e->value);
}

// Each kFastLitBits-bit index with its bits in reverse order: a canonical
// code c of k bits is looked up at reversed[c << (kFastLitBits - k)]. Made on
// first use, as the fixed code's tables are, in zero-filled storage.
uint16_t reversedIndex[1u << kFastLitBits];

const uint16_t* ReversedIndexes() {
  if (reversedIndex[1] == 0) {
    for (unsigned i = 0; i < (1u << kFastLitBits); ++i) {
      unsigned r = 0;
      for (unsigned bit = 0; bit < kFastLitBits; ++bit) r |= ((i >> bit) & 1u) << (kFastLitBits - 1 - bit);
      reversedIndex[i] = static_cast<uint16_t>(r);
    }
  }
  return reversedIndex;
}

// Fills t[filled, want) by doubling what t[0, filled) holds (nothing held
// yet: the first code is about to be stored at 0).
inline void Grow(uint32_t* t, unsigned& filled, unsigned want) {
  if (filled == 0) filled = want;
  for (; filled < want; filled <<= 1) std::memcpy(t + filled, t, filled * sizeof(uint32_t));
}

// Packs a code straight from its lengths (at least one) into a root of
// rootBits, with a sub-table for each root index whose codes are longer. A
// code's entry is the same at every index that differs from its own only past
// the code's end, so each code is stored once, in canonical order, with the reach the shape of the
// byte-at-a-time rule's tables gives it (see WalkTableShape). A code of
// rootBits or fewer goes to the root, which is doubled as the codes grow
// longer; a longer one to the sub-table of its root index, doubled the same
// way. Codes of one root index come one after another, and leave the root
// and the earlier sub-tables complete.
PackedCode PackCode(const CodeLengths& c, const CodeCount& count, unsigned lookupBits, unsigned rootBits,
                    uint32_t* packed) {
  uint16_t sorted[kMaxLengths];
  SortByLength(c.lengths, c.n, count.count, sorted);
  const unsigned listed = c.n - static_cast<unsigned>(count.count[0]);
  PackedCode info{rootBits, 0};
  const unsigned size = 1u << rootBits;
  unsigned filled = 0;
  unsigned next = 0;
  uint32_t* sub = nullptr;  // the sub-table being filled
  unsigned subFilled = 0;
  unsigned subBits = 0;
  unsigned prefix = 0;  // its root index
  unsigned subAt = size;
  const auto link = [&] {
    if (sub != nullptr) packed[prefix] = Pack(rootBits, rootBits, subBits, kFastLink, subAt);
    subAt += subFilled;
  };
  // The codes of the rule's root (lookupBits or fewer, so within the packed
  // root too) straight from the sorted list: each one asks for lookupBits.
  const unsigned l = lookupBits;
  int from = 0;
  unsigned code = 0;
  if (count.shortest <= static_cast<int>(l)) {
    const int last = count.longest < static_cast<int>(l) ? count.longest : static_cast<int>(l);
    // The codes counted in canonical order (first bit highest), each stored
    // at its index, the same bits reversed.
    const uint16_t* const reversed = ReversedIndexes();
    unsigned canonical = 0;
    for (int length = count.shortest; length <= last; ++length) {
      const auto k = static_cast<unsigned>(length);
      if (length > count.shortest) canonical <<= 1;
      if (count.count[k] == 0) continue;
      Grow(packed, filled, 1u << k);
      const uint32_t literal = Pack(k, l, k, kFastLiteral, 0);
      for (int a = count.count[k]; a > 0; --a) {
        uint32_t v = Pack(0, l, 0, kFastSpecial, 0);  // a dummy code of an incomplete one
        if (next < listed) {
          const unsigned symbol = sorted[next++];
          if (symbol < c.s) {
            v = symbol < 256 ? literal | symbol << 17 : Pack(k, l, k, kFastEnd, 0);
          } else {
            const unsigned op = c.extra[symbol - c.s] & 0xFF;
            const unsigned all = k + op;
            if (op != OP_INVALID) v = Pack(all, all > l ? all : l, k, 0, c.base[symbol - c.s]);
          }
        }
        packed[reversed[canonical << (kFastLitBits - k)]] = v;
        ++canonical;
      }
    }
    // What NoteFirst would make of these codes, or a little less where it
    // matters nothing: each asks for lookupBits at least, and a literal or
    // length for no more past its end than the shortest code does. (Where
    // the shortest code is the end of block, this may only keep the loop
    // that counts its look-ahead at every step.)
    if (info.firstReach > l) info.firstReach = l;
    const unsigned left = l - static_cast<unsigned>(count.shortest);
    if (info.mostLeft < left) info.mostLeft = left;
    // Where the longer codes go on from: none left at the last length
    // leaves nothing for them.
    const auto lastBits = static_cast<unsigned>(last);
    code = (canonical >> lastBits) != 0 ? 0 : reversed[canonical << (kFastLitBits - lastBits)];
    from = last + 1;
    if (from > count.longest) {
      Grow(packed, filled, size);
      return info;
    }
  }
  WalkTableShape(
      count, static_cast<int>(lookupBits), [](int, int, int, unsigned) {},
      [&](int length, int h, int w, int b, unsigned i) {
        const auto k = static_cast<unsigned>(length);
        // The root is looked up with lookupBits, also where its shape got
        // one bit more (the fixed literal code's root of 7 bits gets 8).
        const unsigned reach = h == 0 ? lookupBits : static_cast<unsigned>(w + b);
        HuffmanEntry e;
        if (next < listed) {
          e = LeafEntry(sorted[next++], c.s, c.base, c.extra);
        } else {
          e.op = OP_INVALID;  // a dummy code of an incomplete one
          e.bits = 0;
          e.value = 0;
        }
        const Leaf leaf{&e, k, reach};
        if (k <= rootBits) {
          Grow(packed, filled, 1u << k);
          const uint32_t v = PackLeaf(leaf, 0);
          packed[i] = v;
          info.NoteFirst(v);
          return;
        }
        if (sub == nullptr || (i & (size - 1)) != prefix) {
          Grow(packed, filled, size);
          link();
          prefix = i & (size - 1);
          sub = packed + subAt;
          subFilled = 0;
        }
        subBits = k - rootBits;
        Grow(sub, subFilled, 1u << subBits);
        const uint32_t v = PackLeaf(leaf, rootBits);
        sub[i >> rootBits] = v;
        info.Note(v);
      },
      from, code);
  Grow(packed, filled, size);
  link();
  return info;
}

// Whether the look-ahead may be worked out at the exit of the fast loop:
// every symbol's look-ahead past its end is within what the next symbol's
// first lookup (always in the literal/length code) asks for.
bool LookAheadAtExit(const PackedCode& lit, const PackedCode& dist) {
  return lit.mostLeft <= lit.firstReach && dist.mostLeft <= lit.firstReach;
}

// A code without any codes: every index an invalid code, asking for nothing.
PackedCode PackNoCode(unsigned rootBits, uint32_t* packed) {
  for (unsigned i = 0; i < (1u << rootBits); ++i) packed[i] = Pack(0, 0, 0, kFastSpecial, 0);
  return {0, 0};
}

// ---- the window ------------------------------------------------------------------
//
// Its copies stay out of line, in this unit with the fast loop that calls
// them (inflate_fast.h): split into a unit of their own, the loop ran a few
// per cent slower.

void CopyDisjoint(uint8_t* dst, const uint8_t* src, unsigned n) {
  if (n < 8) {
    for (unsigned i = 0; i < n; ++i) dst[i] = src[i];
    return;
  }
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8);
  if (i < n) std::memcpy(dst + n - 8, src + n - 8, 8);
}

// Same result as copying n bytes one at a time, front to back.
void ForwardCopy(uint8_t* dst, const uint8_t* src, unsigned n) {
  if (src < dst) {
    const auto dist = static_cast<unsigned>(dst - src);
    if (dist >= n)
      CopyDisjoint(dst, src, n);
    else
      CopyRepeat(dst, dist, n);
  } else if (src > dst) {
    // A source ahead of the destination only reads bytes not yet overwritten.
    std::memmove(dst, src, n);
  }
}

void FlushWindow(Inflater& inf, uint32_t n) {
  if (n == kWindowSize) inf.windowFull = true;
  inf.out->StageBytes(inf.window, n);
}

// The bytes repeat with period dist < n; a multiple of the period of at least
// 8 lets whole words be copied from bytes that are already final.
void CopyRepeat(uint8_t* dst, unsigned dist, unsigned n) {
  const uint8_t* src = dst - dist;
  if (dist == 1) {
    std::memset(dst, *src, n);
    return;
  }
  unsigned period = dist;
  unsigned i = 0;
  if (dist < 8) {
    period = dist * ((8 + dist - 1) / dist);
    for (; i < period && i < n; ++i) dst[i] = src[i];
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t t;
    std::memcpy(&t, dst + i - period, 8);
    std::memcpy(dst + i, &t, 8);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

// Copies len bytes from window position d (taken modulo 65536) to w.
void CopyMatch(Inflater& inf, unsigned& w, unsigned d, unsigned len) {
  uint8_t* const window = inf.window;
  d &= 0x7FFF;
  if (w + len < kWindowSize && d + len <= kWindowSize) {
    ForwardCopy(window + w, window + d, len);
    w += len;
    return;
  }
  while (len > 0) {
    d &= 0x7FFF;
    unsigned piece = kWindowSize - (d > w ? d : w);
    if (piece > len) piece = len;
    ForwardCopy(window + w, window + d, piece);
    w += piece;
    d += piece;
    len -= piece;
    if (w == kWindowSize) {
      FlushWindow(inf, kWindowSize);
      w = 0;
    }
  }
}

// A match written straight into the destination (room checked by the caller).
// Distances past the stream's start read the previous output in the window,
// which is not touched while decoding directly.
void DirectMatch(const Inflater& inf, uint8_t* to, unsigned back, unsigned len) {
  const auto p = static_cast<size_t>(to - inf.directStart);
  if (back <= p) {
    ForwardCopy(to, to - back, len);
    return;
  }
  const unsigned early = back - static_cast<unsigned>(p);
  const unsigned n = early < len ? early : len;
  std::memcpy(to, inf.window + kWindowSize - early, n);
  if (len > n) ForwardCopy(to + n, inf.directStart, len - n);
}

// ---- output straight into a memory destination ----------------------------------

bool Overlap(const void* a, size_t an, const void* b, size_t bn) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bn && y < x + an;
}

// Direct decoding needs a destination apart from everything the decoder
// reads: the window and the input.
bool CanDecodeDirectly(const Inflater& inf) {
  const OutputStage& out = *inf.out;
  if (!out.memoryMode || out.writePtr == nullptr || out.writePtr >= out.memEnd) return false;
  const auto room = static_cast<size_t>(out.memEnd - out.writePtr);
  const ByteSource& src = *inf.source;
  if (Overlap(out.writePtr, room, inf.window, kWindowBlockSize)) return false;
  if (src.bytesLeft > 0 && Overlap(out.writePtr, room, src.readPtr, static_cast<size_t>(src.bytesLeft)))
    return false;
  if (src.refill != nullptr && src.input != nullptr && Overlap(out.writePtr, room, src.input, kIoBufferSize))
    return false;
  return true;
}

// The window as decoding through it would have left it: each of the last
// 32 KiB of the stream at its position modulo 32768, the other positions
// untouched.
void SyncWindow(Inflater& inf) {
  const uint8_t* const start = inf.directStart;
  const auto p = static_cast<size_t>(inf.directOut - start);
  if (p <= kWindowSize) {
    std::memcpy(inf.window, start, p);
    return;
  }
  const size_t r = p & 0x7FFF;
  std::memcpy(inf.window, start + p - r, r);
  std::memcpy(inf.window + r, start + p - kWindowSize, kWindowSize - r);
}

// Goes on through the window from here, with the window and the stage as the
// window path would have left them at this point.
void LeaveDirect(Inflater& inf, unsigned& w) {
  SyncWindow(inf);
  const auto p = static_cast<uint32_t>(inf.directOut - inf.directStart);
  inf.out->TakeWritten(p & ~(kWindowSize - 1));
  if (p >= kWindowSize) inf.windowFull = true;
  w = p & (kWindowSize - 1);
  inf.state.windowPos = static_cast<uint16_t>(w);
  inf.directStart = nullptr;
}

DirectGuard::~DirectGuard() {
  if (inf.fastTables != nullptr && !inf.keepFastTables) {
    inf.memory->Free(inf.fastTables);
    inf.fastTables = nullptr;
  }
  if (inf.directStart == nullptr) return;
  unsigned w;
  LeaveDirect(inf, w);
}

// ---- Deflate64 ----------------------------------------------------------------
//
// Deflate64 (ZIP method 9) is deflate with a 64 KiB window, length symbol 285
// standing for 3 plus 16 extra bits (lengths 3 to 65,538), and distance
// codes 30 and 31 (32,769 and 49,153, 14 extra bits each). It is rare next to
// deflate, so it gets a plain byte-at-a-time decoder of its own over the
// tables the rule is written over (BuildHuffmanTable's), and the deflate
// loops stay as they are.

constexpr unsigned kWideWindow = 65536;
// The literal/length tables are deflate's: only symbol 285 has base 258 and
// no extra bits, so that entry stands for the Deflate64 length.
constexpr uint16_t kWideLengthBits = 16;

// The stream's 64 KiB window, allocated for the stream alone: each Deflate64
// stream stands on its own, and deflate streams never pay for it.
struct WideWindow {
  Inflater& inf;
  uint8_t* bytes;
  unsigned w = 0;
  bool full = false;  // the whole window holds this stream's output

  WideWindow(Inflater& i, uint8_t* b) : inf(i), bytes(b) {}
  ~WideWindow() { inf.memory->Free(bytes); }
  WideWindow(const WideWindow&) = delete;
  WideWindow& operator=(const WideWindow&) = delete;

  SFX_NOINLINE void Flush() {
    inf.out->StageBytes(bytes, w);
    if (w == kWideWindow) full = true;
    w = 0;
  }
  void Put(unsigned v) {
    bytes[w] = static_cast<uint8_t>(v);
    if (++w == kWideWindow) Flush();
  }
  bool MayReach(unsigned back) const { return full || back <= w; }
  // Same result as copying one byte at a time; a distance of 65,536 reads
  // each byte just before it is overwritten.
  SFX_NOINLINE void Copy(unsigned back, unsigned len) {
    unsigned d = (w - back) & (kWideWindow - 1);
    while (len > 0) {
      unsigned piece = kWideWindow - (d > w ? d : w);
      if (piece > len) piece = len;
      ForwardCopy(bytes + w, bytes + d, piece);
      w += piece;
      d = (d + piece) & (kWideWindow - 1);
      len -= piece;
      if (w == kWideWindow) Flush();
    }
  }
};

// The byte-at-a-time rule's bits with the pulling of bytes kept out of
// line: for Deflate64 the stub's size counts more than speed.
struct WideBits {
  SlowBits& s;
  SFX_NOINLINE void Need(unsigned n) { s.Need(n); }
  unsigned Peek(unsigned n) const { return s.Peek(n); }
  void Drop(unsigned n) { s.Drop(n); }
};

int WideStored(Inflater& inf, WideBits& b, WideWindow& out) {
  b.Drop(b.s.bits & 7);
  b.Need(32);
  const unsigned len = b.Peek(16);
  const unsigned check = static_cast<unsigned>(b.s.hold >> 16) & 0xFFFF;
  b.Drop(32);
  if (len != (~check & 0xFFFF)) return INFLATE_BAD_DATA;
  ByteSource& src = *inf.source;
  for (unsigned left = len; left > 0;) {
    if (b.s.bits == 0 && src.bytesLeft > 0) {
      // Whole buffered bytes at once: the bytes NextByte would hand out.
      unsigned n = static_cast<unsigned>(src.bytesLeft);
      if (n > left) n = left;
      if (n > kWideWindow - out.w) n = kWideWindow - out.w;
      std::memcpy(out.bytes + out.w, src.readPtr, n);
      src.readPtr += n;
      src.bytesLeft -= static_cast<int32_t>(n);
      inf.state.fetchedByte = src.readPtr[-1];
      out.w += n;
      left -= n;
      if (out.w == kWideWindow) out.Flush();
      continue;
    }
    if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
    b.Need(8);
    out.Put(b.Peek(8));
    b.Drop(8);
    --left;
  }
  return INFLATE_OK;
}

SFX_NOINLINE const HuffmanEntry* WideLookup(WideBits& b, const HuffmanEntry* table, unsigned lookupBits) {
  return Lookup(b, table, lookupBits);
}

unsigned WideExtra(WideBits& b, unsigned n) {
  b.Need(n);
  const unsigned v = b.Peek(n);
  b.Drop(n);
  return v;
}

int WideCoded(Inflater& inf, WideBits& b, WideWindow& out, const HuffmanEntry* lit, unsigned litBits,
              const HuffmanEntry* dist, unsigned distBits) {
  for (;;) {
    if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
    const HuffmanEntry* e = WideLookup(b, lit, litBits);
    if (e == nullptr) return INFLATE_BAD_DATA;
    unsigned op = e->op;
    if (op == OP_LITERAL) {
      out.Put(e->value);
      continue;
    }
    if (op == OP_END_OF_BLOCK) return INFLATE_OK;
    unsigned len = e->value;
    if (op == 0 && len == 258) {
      op = kWideLengthBits;
      len = 3;
    }
    len += WideExtra(b, op);
    // A block whose distance code has no codes at all may only hold literals.
    if (dist == nullptr) return INFLATE_BAD_DATA;
    e = WideLookup(b, dist, distBits);
    if (e == nullptr) return INFLATE_BAD_DATA;
    const unsigned back = e->value + WideExtra(b, e->op);
    if (!out.MayReach(back)) return INFLATE_BAD_DATA;
    out.Copy(back, len);
  }
}

int WideBlock(Inflater& inf, WideBits& b, WideWindow& out, unsigned type) {
  CodecMemory& memory = *inf.memory;
  BlockTables tables(memory);
  if (type == 1) {
    // The fixed literal code is deflate's; all 32 five-bit distance codes count.
    uint16_t lengths[288];
    FixedLiteralLengths(lengths);
    int litBits = FIXED_LITERAL_LOOKUP_BITS;
    int r = BuildCode(lengths, 288, 257, LENGTH_BASE, LENGTH_EXTRA, &tables.first, &litBits, memory);
    if (r != HUFF_COMPLETE) return r;
    for (unsigned v = 0; v < 32; ++v) lengths[v] = 5;
    int distBits = FIXED_DISTANCE_LOOKUP_BITS;
    r = BuildCode(lengths, 32, 0, DIST_BASE, DIST_EXTRA, &tables.second, &distBits, memory);
    if (r != HUFF_COMPLETE) return r;
    return WideCoded(inf, b, out, tables.first, static_cast<unsigned>(litBits), tables.second,
                     static_cast<unsigned>(distBits));
  }
  uint16_t lengths[kMaxLengths + kLengthsSlack];
  unsigned hlit, hdist;
  int r = ReadCodeLengths(inf, b.s, 32, lengths, hlit, hdist);
  if (r != INFLATE_OK) return r;
  int litBits = LITERAL_LOOKUP_BITS;
  r = BuildCode(lengths, hlit, 257, LENGTH_BASE, LENGTH_EXTRA, &tables.first, &litBits, memory);
  if (r != HUFF_COMPLETE) return r;
  int distBits = DISTANCE_LOOKUP_BITS;
  r = BuildCode(lengths + hlit, hdist, 0, DIST_BASE, DIST_EXTRA, &tables.second, &distBits, memory);
  if (r != HUFF_COMPLETE) return r;
  if (tables.first == nullptr) return INFLATE_BAD_DATA;
  return WideCoded(inf, b, out, tables.first, static_cast<unsigned>(litBits), tables.second,
                   static_cast<unsigned>(distBits));
}

SFX_NOINLINE int InflateWide(Inflater& inf) {
  auto* const window = static_cast<uint8_t*>(inf.memory->Alloc(kWideWindow));
  if (window == nullptr) inf.memory->Fatal("not enough memory");
  WideWindow out(inf, window);
  SlowBits bits{inf, 0, 0};
  WideBits b{bits};
  unsigned last;
  do {
    if (inf.missedBytes > kMaxMissedBytes) return INFLATE_BAD_DATA;
    b.Need(3);
    last = b.Peek(1);
    const unsigned type = b.Peek(3) >> 1;
    b.Drop(3);
    int r;
    if (type == 0)
      r = WideStored(inf, b, out);
    else if (type == 3)
      r = INFLATE_BAD_CODE;
    else
      r = WideBlock(inf, b, out, type);
    if (r != INFLATE_OK) return r;
  } while (last == 0);
  out.Flush();
  inf.state.bitBuffer = static_cast<uint32_t>(bits.hold);
  inf.state.bitCount = static_cast<uint16_t>(bits.bits);
  return INFLATE_OK;
}

}  // namespace

bool InflateUsesProcessorExtensions(bool allowed) {
#ifdef SFX_LOOP_BMI2
  bmi2Allowed = allowed;
  return ProcessorHasBmi2();
#else
  (void)allowed;
  return false;
#endif
}

}  // namespace sfx
