// The parts of the decoder that its two files share: inflate.cpp (the
// stream, its blocks and their tables) and inflate_fast.cpp (the loop over
// input that is already buffered). Only those two include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/inflate.h"

#if defined(__GNUC__)
#define SFX_NOINLINE __attribute__((noinline))
#define SFX_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define SFX_NOINLINE
#define SFX_ALWAYS_INLINE inline
#endif

namespace sfx {
namespace inflate_internal {

// The fast loop needs this many buffered bytes for a turn (up to three
// 64-bit loads, each advancing at most 7 bytes); fewer than that are taken
// one at a time.
constexpr int32_t kFastMinInput = 24;

enum SymbolResult { kSymbolNext, kSymbolEnd, kSymbolBad };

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
// the 16-byte access of a copy's last piece.
constexpr ptrdiff_t kDirectSlack = 258 + 16;

// Hands the first n bytes of the window to the stage, in pieces that never
// cross a stage boundary.
void FlushWindow(Inflater& inf, uint32_t n);

// Window copies, in inflate.cpp (out of line: the loop stays small).
// CopyRepeat: n bytes that repeat with period dist < n, from dst - dist.
void CopyRepeat(uint8_t* dst, unsigned dist, unsigned n);
// CopyMatch: len bytes from window position d (modulo 32768) to w, flushing
// the window as it fills.
void CopyMatch(Inflater& inf, unsigned& w, unsigned d, unsigned len);
// DirectMatch: a match written straight into the destination, whose
// distance may reach back into the window (room checked by the caller).
void DirectMatch(const Inflater& inf, uint8_t* to, unsigned back, unsigned len);

// The loop over buffered input (inflate_fast.cpp), for the block's tables
// (see LookAheadAtExit) on this processor: decodes while at least
// kFastMinInput bytes are left before "end" (and, decoding directly, room
// for a turn), and leaves the bit state and "in" as the byte-at-a-time rule
// would have them.
SymbolResult DecodeBuffered(bool direct, bool atExit, Inflater& inf, const uint8_t*& in, const uint8_t* end,
                            uint64_t& hold, unsigned& bits, unsigned& w, const uint32_t* lit);

}  // namespace inflate_internal
}  // namespace sfx
