// The loop over input that is already buffered, and the packed tables it
// decodes with: whole 64-bit loads, copies in words. It takes exactly the
// input the byte-at-a-time rule takes (see inflate.cpp), working out on its
// way out how far that rule would have read. Part of inflate.cpp, the only
// file that includes it: in one unit the compiler sees the loop together
// with the window copies it calls, as it must for the loop's speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/inflate.h"
#include "codec/processor.h"

#if defined(__GNUC__)
#define SFX_NOINLINE __attribute__((noinline))
#define SFX_ALWAYS_INLINE __attribute__((always_inline)) inline
// The loops start on a cache line of their own: where they happened to fall
// moved their speed by up to 5% from one build to the next.
#define SFX_ALIGN_HOT __attribute__((aligned(64)))
#else
#define SFX_NOINLINE
#define SFX_ALWAYS_INLINE inline
#define SFX_ALIGN_HOT
#endif

// x86 processors with BMI2 (2013 on) shift and mask without the count
// register: the loop is built a second time for them and picked at run time.
#ifdef SFX_X86_EXTENSIONS
#define SFX_LOOP_BMI2 1
#endif

namespace sfx {
namespace {

// The fast loop needs this many buffered bytes for a turn (up to three
// 64-bit loads, each advancing at most 7 bytes); fewer than that are taken
// one at a time.
constexpr int32_t kFastMinInput = 24;

// kSymbolRoom: the loop stopped before a match that might not fit in the
// destination; the next symbol is for the exact path.
enum SymbolResult { kSymbolNext, kSymbolEnd, kSymbolBad, kSymbolRoom };

inline unsigned Mask(unsigned n) { return (1u << n) - 1; }

// ---- packed tables for the fast loop ----------------------------------------
//
// One 32-bit entry per index: bits 0-4 the bits it takes (code and extra
// bits; bit 5 stays clear, so that a shift by the entry's low six bits takes
// them with no masking), 6-10 its reach (how far past the code's start the
// byte-at-a-time rule asks for bits on the way, over the tables that rule
// uses), 11-14 the code bits (the extra bits follow them), 15-16 the kind,
// 17-31 the value (literal, base, or a sub-table's offset); a literal has bit
// 31 set as well. A link takes the root bits and gives the sub-table's index
// bits in the code field.
constexpr unsigned kFastLitBits = 10;
constexpr unsigned kFastDistBits = 8;
constexpr uint32_t kFastLiteral = 1u << 31;
constexpr uint32_t kFastLink = 1u << 15;
constexpr uint32_t kFastEnd = 1u << 16;
constexpr uint32_t kFastSpecial = kFastLink | kFastEnd;  // both: an invalid code
// A sub-table per root index whose codes are longer than the root: each holds
// a complete sub-code, so at least two of the code's symbols.
constexpr unsigned kFastLitSize = (1u << kFastLitBits) + 288 / 2 * (1u << (kMaxCodeBits - kFastLitBits));
constexpr unsigned kFastDistSize = (1u << kFastDistBits) + 30 / 2 * (1u << (kMaxCodeBits - kFastDistBits));
constexpr size_t kFastTablesBytes = (kFastLitSize + kFastDistSize) * sizeof(uint32_t);

inline uint32_t Pack(unsigned take, unsigned reach, unsigned code, uint32_t kind, unsigned value) {
  return take | reach << 6 | code << 11 | kind | static_cast<uint32_t>(value) << 17;
}
inline bool IsLiteral(uint32_t e) { return static_cast<int32_t>(e) < 0; }
inline unsigned Take(uint32_t e) { return e & 63; }
inline unsigned Reach(uint32_t e) { return (e >> 6) & 31; }
inline unsigned CodeBits(uint32_t e) { return (e >> 11) & 15; }
inline unsigned Value(uint32_t e) { return e >> 17; }
// The entry with its reach n bits shorter (none left at least).
inline uint32_t LessReach(uint32_t e, unsigned n) {
  return Reach(e) > n ? e - (n << 6) : e & ~(31u << 6);
}

// Room the fast loop keeps before the destination's end: a match of 258 and
// the 16-byte access of a copy's last piece. Closer to the end a careful
// build of the loop goes on a turn at a time while kCarefulRoom is left (a
// turn's literals are three at most), and stops before any match without
// room for it and kMatchRoom more (a short match's piece and what DirectTail
// keeps).
constexpr ptrdiff_t kDirectSlack = 258 + 16;
constexpr ptrdiff_t kCarefulRoom = 32;
constexpr ptrdiff_t kMatchRoom = 32;

// The window's steps the loop calls, in inflate.cpp.
void FlushWindow(Inflater& inf, uint32_t n);
void CopyRepeat(uint8_t* dst, unsigned dist, unsigned n);
void CopyMatch(Inflater& inf, unsigned& w, unsigned d, unsigned len);
void DirectMatch(const Inflater& inf, uint8_t* to, unsigned back, unsigned len);

// ---- the loop --------------------------------------------------------------

// The most a turn of the fast loop takes (three refills) and writes (two
// literals and a match of 258).
constexpr size_t kTurnInput = 21;
constexpr size_t kTurnOutput = 260;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// 16 ones then 16 zeros: the 16 bytes from kKeepMask + 16 - n select the first n.
alignas(16) const uint8_t kKeepMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Copies n (3..258) bytes between places that do not overlap within the
// first n, exactly: the bytes after the destination are older window
// contents (or untouched destination) and must stay. From 16 bytes on,
// 16-byte pieces, the last one ending with the copy; a shorter copy is one
// piece merged with what it covers, so that it takes no branch on its
// length, and needs 16 bytes from the start readable at both places and
// writable at dst.
inline void CopyExact(uint8_t* dst, const uint8_t* src, unsigned n) {
  if (n >= 16) {
    uint8_t* const last = dst + n - 16;
    const uint8_t* const lastSrc = src + n - 16;
    // A long copy: the first piece as it falls, the others stored on
    // 16-byte bounds (none across a cache line). Two pieces a step: half
    // the loop's branches on long matches.
    if (n > 48) {
      std::memcpy(dst, src, 16);
      const size_t skip = 16 - (reinterpret_cast<uintptr_t>(dst) & 15);
      dst += skip;
      src += skip;
    }
    while (dst + 16 < last) {
      std::memcpy(dst, src, 16);
      std::memcpy(dst + 16, src + 16, 16);
      dst += 32;
      src += 32;
    }
    if (dst < last) std::memcpy(dst, src, 16);
    std::memcpy(last, lastSrc, 16);
    return;
  }
  uint64_t a, b, oa, ob, ma, mb;
  std::memcpy(&a, src, 8);
  std::memcpy(&b, src + 8, 8);
  std::memcpy(&oa, dst, 8);
  std::memcpy(&ob, dst + 8, 8);
  std::memcpy(&ma, kKeepMask + 16 - n, 8);
  std::memcpy(&mb, kKeepMask + 24 - n, 8);
  a = (a & ma) | (oa & ~ma);
  b = (b & mb) | (ob & ~mb);
  std::memcpy(dst, &a, 8);
  std::memcpy(dst + 8, &b, 8);
}

// Decoding straight into the destination, a short match is one 16-byte
// piece, unmerged: a merge would load bytes that the previous piece has just
// stored in part, and wait for that store. The bytes a piece puts past its
// match are overwritten by the output that follows, but where the loop stops
// they must be what they were (past a stream's output the destination is
// left untouched). So before a piece reaches past what any piece reached
// (hw), the 16 bytes from there (never written yet) are kept in a ring by
// their address modulo 32, written twice so that whatever the offset the
// byte for address a is at 32 + a % 32; the loop puts them back at its exit.
struct DirectTail {
  alignas(16) uint8_t ring[80];
  uint8_t* hw;

  void Keep(uint8_t* out) {
    uint8_t* const from = out > hw ? out : hw;
    uint8_t v[16];
    std::memcpy(v, from, 16);
    const unsigned o = static_cast<unsigned>(reinterpret_cast<uintptr_t>(from) & 31);
    std::memcpy(ring + o, v, 16);
    std::memcpy(ring + 32 + o, v, 16);
    // Every piece ends past the one before: no comparison needed.
    hw = out + 16;
  }
  void Restore(uint8_t* out) const {
    for (uint8_t* p = out; p < hw; ++p) *p = ring[32 + (reinterpret_cast<uintptr_t>(p) & 31)];
  }
};

// A run of n >= 16 copies of the byte before dst (distance 1), in 16-byte
// pieces written from a register, the last one ending with the run: no call,
// and no byte read back from what was just written.
inline void FillRun(uint8_t* dst, unsigned n) {
  const uint64_t v = dst[-1] * 0x0101010101010101ull;
  const uint64_t pair[2] = {v, v};
  uint8_t* const last = dst + n - 16;
  // As CopyExact: a long run's pieces after the first on 16-byte bounds.
  if (n > 48) {
    std::memcpy(dst, pair, 16);
    dst += 16 - (reinterpret_cast<uintptr_t>(dst) & 15);
  }
  while (dst + 16 < last) {
    std::memcpy(dst, pair, 16);
    std::memcpy(dst + 16, pair, 16);
    dst += 32;
  }
  if (dst < last) std::memcpy(dst, pair, 16);
  std::memcpy(last, pair, 16);
}

// The decoding loop over bytes that are already buffered. Returns with fewer
// than kFastMinInput bytes left before "end", at the end of the block, or on
// a bad code (and, decoding directly, with too little room left for a turn).
// On return the bit state is that of the byte-at-a-time rule and "in" is
// where that rule would have read up to.
// kAtExit: the tables are such that whatever a symbol's lookups asked for
// past its end is covered by the first lookup of the symbol after it (see
// LookAheadAtExit), so the look-ahead is worked out once, on the way out, from
// the last symbol alone; otherwise it is kept up to date at every step.
template <bool kDirect, bool kAtExit, bool kCareful = false>
SFX_ALWAYS_INLINE SymbolResult DecodeLoop(Inflater& inf, const uint8_t*& inRef, const uint8_t* end,
                                          uint64_t& holdRef, unsigned& bitsRef, unsigned& wRef,
                                          const uint32_t* lit) {
  // One base for both codes: a register fewer in the loop (the distance
  // table's offset goes into each lookup's address).
  const auto dist = [lit](size_t i) {
    return lit[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(kFastDistSize)];
  };
  const uint8_t* in = inRef;
  uint64_t hold = holdRef;
  unsigned bits = bitsRef;
  // How far past the consumed bits the byte-at-a-time rule has looked: it
  // holds the least count of bits that covers this and keeps whole bytes.
  // A literal only takes its bits off: what its lookup asked for is covered
  // by the lookup of the next symbol (which asks for at least the root
  // bits of that rule from further on), so only the last one, "pending",
  // is counted when the loop stops after it.
  int ahead = static_cast<int>(bits);
  uint32_t pending = 0;
  // The last match's length and distance entries (pending is 0 after a match).
  uint32_t lastLength = 0;
  uint32_t lastDistance = 0;
  const uint8_t* const inStart = in;
  unsigned w = wRef;
  uint8_t* const window = inf.window;
  uint8_t* out = inf.directOut;
  DirectTail tail;
  tail.hw = out;
  const uint8_t* const outStart = inf.directStart;
  uint8_t* const outLimit = kDirect ? inf.directEnd - kDirectSlack : nullptr;
  uint8_t* const outEnd = kCareful ? inf.directEnd : nullptr;
  constexpr uint64_t lmask = (1u << kFastLitBits) - 1;
  constexpr uint64_t dmask = (1u << kFastDistBits) - 1;
  // Decoding directly, nothing flushes the window on the way.
  const bool windowFull = inf.windowFull;
  SymbolResult result = kSymbolNext;
  // Turns that surely stay within both bounds, counting this one: a turn
  // takes at most kTurnInput bytes and writes at most kTurnOutput. The
  // bounds themselves are looked at only when these are used up.
  const auto turnsLeft = [&]() -> size_t {
    const ptrdiff_t input = end - kFastMinInput - in;
    if (input < 0) return 0;
    size_t n = static_cast<size_t>(input) / kTurnInput + 1;
    if (kCareful) return outEnd - out >= kCarefulRoom ? 1 : 0;
    if (kDirect) {
      const ptrdiff_t room = outLimit - out;
      if (room < 0) return 0;
      const size_t m = static_cast<size_t>(room) / kTurnOutput + 1;
      if (m < n) n = m;
    }
    return n;
  };
  size_t turns = turnsLeft();

#define SFX_NEED(n) (kAtExit ? 0 : (ahead = ahead < static_cast<int>(n) ? static_cast<int>(n) : ahead))
// Only the low six bits of "bits" count until the next refill: taking the
// whole entry off saves masking its take.
#define SFX_DROP(e) (hold >>= Take(e), bits -= (e), kAtExit ? 0 : (ahead -= static_cast<int>(Take(e))))
#define SFX_TAKE(e) (SFX_NEED(Reach(e)), SFX_DROP(e))
#define SFX_LITERAL(e) (pending = (e), SFX_DROP(e))
#define SFX_PUT(v)                                  \
  do {                                              \
    if (kDirect) {                                  \
      *out++ = static_cast<uint8_t>(v);             \
    } else {                                        \
      window[w] = static_cast<uint8_t>(v);          \
      if (++w == kWindowSize) {                     \
        FlushWindow(inf, kWindowSize);              \
        w = 0;                                      \
      }                                             \
    }                                               \
  } while (0)
#define SFX_REFILL (bits &= 63, hold |= Load64(in) << bits, in += (63 - bits) >> 3, bits |= 56)
// A literal taken, written, and the next entry looked up.
#define SFX_LITERAL_STEP   \
  do {                     \
    SFX_LITERAL(e);        \
    SFX_PUT(Value(e));     \
    e = lit[hold & lmask]; \
  } while (0)

  // The entry of the next symbol is looked up before the refill that goes
  // with it, from at least kFastLitBits bits held: the lookup does not wait
  // for the load. A turn refills up to three times: the loop goes on while
  // kFastMinInput bytes are left (the caller starts it so, and with room
  // for a turn).
  SFX_REFILL;
  uint32_t e = lit[hold & lmask];
  do {
    if (IsLiteral(e)) {
      // Up to three root literals per refill (15 bits each at most), and
      // the next lookup from the 11 or more bits left.
      SFX_LITERAL_STEP;
      if (IsLiteral(e)) {
        SFX_LITERAL_STEP;
        if (IsLiteral(e)) {
          SFX_LITERAL_STEP;
          continue;
        }
      }
      // 56 bits or more for what follows, from a refill that does not wait
      // for the entry.
      SFX_REFILL;
    }
    // At least 56 bits, from this refill or the turn's: a length code
    // through a sub-table with its extra bits and a distance (at most 48).
    if (e & kFastSpecial) {
      // Rare: a code longer than the root, the end of the block, or a bad code.
      if ((e & kFastSpecial) == kFastLink) {
        // Whatever the code turns out to be, it stops here (before any of
        // it is taken) unless the longest match fits.
        if (kCareful && outEnd - out < 258 + kMatchRoom) {
          result = kSymbolRoom;
          break;
        }
        SFX_TAKE(e);
        e = lit[Value(e) + (static_cast<unsigned>(hold) & Mask(CodeBits(e)))];
        if (IsLiteral(e)) {
          SFX_LITERAL_STEP;
          continue;
        }
      }
      if (e & kFastSpecial) {
        pending = kAtExit ? e : 0;
        SFX_NEED(Reach(e));
        if ((e & kFastSpecial) == kFastEnd) {
          SFX_DROP(e);
          result = kSymbolEnd;
        } else {
          result = kSymbolBad;
        }
        break;
      }
    }

    const unsigned len = Value(e) + ((static_cast<unsigned>(hold) & Mask(Take(e))) >> CodeBits(e));
    if (kCareful && outEnd - out < static_cast<ptrdiff_t>(len) + kMatchRoom) {
      result = kSymbolRoom;
      break;
    }
    pending = 0;
    SFX_NEED(Reach(e));
    SFX_DROP(e);
    uint32_t lengthEntry = e;
    e = dist(hold & dmask);
    if (e & kFastSpecial) {
      if ((e & kFastSpecial) == kFastLink) {
        SFX_TAKE(e);
        if (kAtExit) lengthEntry = LessReach(lengthEntry, Take(e));
        e = dist(Value(e) + (static_cast<unsigned>(hold) & Mask(CodeBits(e))));
      }
      if (e & kFastSpecial) {
        SFX_NEED(Reach(e));
        lastLength = lengthEntry;
        lastDistance = e;
        result = kSymbolBad;
        break;
      }
    }
    SFX_NEED(Reach(e));
    const unsigned back = Value(e) + ((static_cast<unsigned>(hold) & Mask(Take(e))) >> CodeBits(e));
    SFX_DROP(e);
    if (kAtExit) {
      lastLength = lengthEntry;
      lastDistance = e;
    }
    // At least 8 bits left; fewer than the next lookup needs only after the
    // longest distances.
    if ((bits & 63) < kFastLitBits) SFX_REFILL;
    e = lit[hold & lmask];

    if (kDirect) {
      if (back <= static_cast<size_t>(out - outStart)) {
        const uint8_t* const from = out - back;
        if (back >= len && len <= 16) {
          // Through a register: the 16 bytes may overlap where they go.
          uint8_t piece[16];
          std::memcpy(piece, from, 16);
          tail.Keep(out);
          std::memcpy(out, piece, 16);
        } else if (back >= len)
          CopyExact(out, from, len);
        else if (back == 1 && len >= 16)
          FillRun(out, len);
        else
          CopyRepeat(out, back, len);
      } else {
        if (!windowFull) {
          result = kSymbolBad;
          break;
        }
        DirectMatch(inf, out, back, len);
      }
      out += len;
      continue;
    }
    // Whether the source lies in this pass over the window or the one before
    // is a coin toss on most data: no branch asks it where a copy does not
    // need to know. The last piece of CopyExact reaches 16 bytes from its
    // start: within the window's slack while both places end 8 bytes before
    // its end.
    if (!inf.windowFull && back > w) {
      result = kSymbolBad;
      break;
    }
    const unsigned d = (w - back) & 0x7FFF;
    if (w + len + 8 < kWindowSize) {
      // Apart within the copy: behind it by len or more, and (from the pass
      // before) ahead of it by len or more.
      if (back >= len && back + len <= kWindowSize && d + len + 8 <= kWindowSize) {
        CopyExact(window + w, window + d, len);
        w += len;
        continue;
      }
      // A run repeating bytes just written, in this pass.
      if (back < len && back <= w) {
        uint8_t* const to = window + w;
        if (back == 1 && len >= 16)
          FillRun(to, len);
        else
          CopyRepeat(to, back, len);
        w += len;
        continue;
      }
    }
    CopyMatch(inf, w, d, len);
    // At least 56 bits again on the next turn.
  } while ((--turns != 0 || (turns = turnsLeft()) != 0) && (SFX_REFILL, true));
#undef SFX_NEED
#undef SFX_DROP
#undef SFX_TAKE
#undef SFX_LITERAL
#undef SFX_LITERAL_STEP
#undef SFX_PUT
#undef SFX_REFILL
  bits &= 63;
  if (kAtExit) {
    // What the last symbol's lookups asked for past its end, and what was
    // held on the way in and is not taken yet.
    int left;
    if (pending != 0) {
      left = static_cast<int>(Reach(pending)) - static_cast<int>(Take(pending));
    } else {
      const int d = static_cast<int>(Take(lastDistance));
      left = static_cast<int>(Reach(lastDistance)) - d;
      const int l = static_cast<int>(Reach(lastLength)) - static_cast<int>(Take(lastLength)) - d;
      if (left < l) left = l;
    }
    ahead = static_cast<int>(bits) - 8 * static_cast<int>(in - inStart);
    if (ahead < left) ahead = left;
  } else {
    const int last = static_cast<int>(Reach(pending) - Take(pending));
    if (ahead < last) ahead = last;
  }
  // Give back the bytes read ahead.
  const unsigned kept = static_cast<unsigned>(ahead) + ((bits - static_cast<unsigned>(ahead)) & 7);
  in -= (bits - kept) >> 3;
  hold &= (static_cast<uint64_t>(1) << kept) - 1;
  inRef = in;
  holdRef = hold;
  bitsRef = kept;
  wRef = w;
  if (kDirect) {
    tail.Restore(out);
    inf.directOut = out;
  }
  return result;
}

// Kept apart from its caller: the loop gets the registers to itself.
template <bool kDirect, bool kAtExit, bool kCareful = false>
SFX_NOINLINE SFX_ALIGN_HOT SymbolResult BufferedLoop(Inflater& inf, const uint8_t*& in, const uint8_t* end,
                                                    uint64_t& hold, unsigned& bits, unsigned& w, const uint32_t* lit) {
  return DecodeLoop<kDirect, kAtExit, kCareful>(inf, in, end, hold, bits, w, lit);
}

#ifdef SFX_LOOP_BMI2
template <bool kDirect, bool kAtExit>
__attribute__((noinline, target("bmi2"))) SFX_ALIGN_HOT SymbolResult
BufferedLoopBmi2(Inflater& inf, const uint8_t*& in, const uint8_t* end, uint64_t& hold, unsigned& bits, unsigned& w,
                 const uint32_t* lit) {
  return DecodeLoop<kDirect, kAtExit>(inf, in, end, hold, bits, w, lit);
}

bool bmi2Allowed = true;  // cleared by the tests only

bool HasBmi2() { return bmi2Allowed && ProcessorHasBmi2(); }
#endif

// The loop for the block's tables (see LookAheadAtExit) on this processor:
// decodes while at least kFastMinInput bytes are left before "end" (and,
// decoding directly, room for a turn), and leaves the bit state and "in" as
// the byte-at-a-time rule would have them.
SymbolResult DecodeBuffered(bool direct, bool atExit, Inflater& inf, const uint8_t*& in, const uint8_t* end,
                            uint64_t& hold, unsigned& bits, unsigned& w, const uint32_t* lit) {
  if (direct) {
    // Near the destination's end: the careful loop, one build of it (its
    // look-ahead kept up to date holds for any tables).
    if (inf.directEnd - inf.directOut < kDirectSlack) return BufferedLoop<true, false, true>(inf, in, end, hold, bits, w, lit);
    if (!atExit) return BufferedLoop<true, false>(inf, in, end, hold, bits, w, lit);
#ifdef SFX_LOOP_BMI2
    if (HasBmi2()) return BufferedLoopBmi2<true, true>(inf, in, end, hold, bits, w, lit);
#endif
    return BufferedLoop<true, true>(inf, in, end, hold, bits, w, lit);
  }
  if (!atExit) return BufferedLoop<false, false>(inf, in, end, hold, bits, w, lit);
#ifdef SFX_LOOP_BMI2
  if (HasBmi2()) return BufferedLoopBmi2<false, true>(inf, in, end, hold, bits, w, lit);
#endif
  return BufferedLoop<false, true>(inf, in, end, hold, bits, w, lit);
}

}  // namespace
}  // namespace sfx
