/*
 * A slow reference deflate decoder for checking the fast one. Reference::Stream reads each block
 * header and dispatches to the stored, fixed or dynamic decoder. Huffman tables are built through
 * Code, which frees them however the block ends. Symbols are looked up one table level at a time
 * and every output byte goes through the Inflater's window; each full window is staged as it
 * fills, and whatever remains is staged at the end. Bits come through Need, one NextByte per byte
 * and only when a step lacks bits; ReferenceInflate resets the bit state and missed-byte count
 * before each stream.
 */
#include "support/reference_inflate.h"

#include <cstdint>
#include <cstdlib>

#include "codec/huffman.h"

namespace codec_kit {

namespace {

// RFC 1951, 3.2.5 and 3.2.7; lengths 286 and 287 take 99 extra bits, which
// makes them invalid codes.
const uint16_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Indexed by length symbol minus 257: symbol 265 has base 11 and 1 extra bit, giving length 11 or
// 12; symbol 285 is 258 with no extra bits.
const uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Indexed by distance symbol: symbol 4 has base 5 and 1 extra bit, giving distance 5 or 6.
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t kWindow = sfx::kWindowSize;

// One code's tables, released however the block ends.
struct Code {
  // Borrowed: the Inflater's memory must outlive every Code built from it.
  sfx::CodecMemory& memory;
  sfx::HuffmanEntry* root = nullptr;
  int bits = 0;
  explicit Code(sfx::CodecMemory& m) : memory(m) {}
  ~Code() { sfx::FreeHuffmanTable(root, memory); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  // The builder's result; an incomplete code's tables are released at once,
  // unless told to keep them.
  int Build(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint16_t* extra,
            int requested, bool keepIncomplete = false) {
    // bits goes in as the requested root width and comes back as the width the builder chose,
    // which Lookup then uses.
    bits = requested;
    const int r = sfx::BuildHuffmanTable(lengths, n, s, base, extra, &root, &bits, memory);
    if (r == sfx::HUFF_INCOMPLETE && !keepIncomplete) {
      sfx::FreeHuffmanTable(root, memory);
      root = nullptr;
    }
    return r;
  }
};

class Reference {
 public:
  // full_ starts true when earlier streams left output, so distances may reach into that data from
  // the first byte.
  explicit Reference(sfx::Inflater& inf) : inf_(inf), full_(inf.earlierOutput) {}

  int Stream() {
    for (;;) {
      if (RanOut()) return sfx::INFLATE_BAD_DATA;
      const unsigned last = Take(1);
      const unsigned type = Take(2);
      int r;
      if (type == 0)
        r = Stored();
      else if (type == 1)
        r = Fixed();
      else if (type == 2)
        r = Dynamic();
      else
        r = sfx::INFLATE_BAD_CODE;
      if (r != sfx::INFLATE_OK) return r;
      // Decoding stops only after a block whose header had its last bit set.
      if (last) break;
    }
    // Stages the partial window and records where this stream stopped writing in it.
    Flush(w_);
    inf_.state.windowPos = static_cast<uint16_t>(w_);
    return sfx::INFLATE_OK;
  }

 private:
  // ---- the rule: bits pulled a byte at a time, only as far as asked
  void Need(unsigned n) {
    if (bits_ >= n) return;
    // k is the whole bytes still missing: holding 3 bits and needing 16 gives (13 + 7) / 8 = 2
    // bytes.
    for (unsigned k = (n - bits_ + 7) / 8; k > 0; --k) {
      // A failed fetch is only counted; the byte left in fetchedByte is still shifted in, and
      // RanOut ends decoding once the count passes the limit.
      if (inf_.source->NextByte(inf_.state.fetchedByte) == 0) ++inf_.missedBytes;
      hold_ |= static_cast<uint64_t>(inf_.state.fetchedByte) << bits_;
      bits_ += 8;
    }
  }
  unsigned Peek(unsigned n) const { return static_cast<unsigned>(hold_ & ((1u << n) - 1)); }
  void Drop(unsigned n) {
    hold_ >>= n;
    bits_ -= n;
  }
  unsigned Take(unsigned n) {
    Need(n);
    const unsigned v = Peek(n);
    Drop(n);
    return v;
  }
  bool RanOut() const { return inf_.missedBytes > sfx::kMaxMissedBytes; }

  // ---- the window
  void Flush(unsigned n) {
    // Once a whole window has been written, any distance up to the window size is valid.
    if (n == kWindow) full_ = true;
    inf_.out->StageBytes(inf_.window, n);
  }
  void Put(unsigned byte) {
    inf_.window[w_] = static_cast<uint8_t>(byte);
    if (++w_ == kWindow) {
      Flush(kWindow);
      w_ = 0;
    }
  }

  // ---- blocks
  int Stored() {
    // Bytes enter 8 bits at a time, so bits_ & 7 is what remains of the current byte; dropping it
    // aligns to the next byte.
    Drop(bits_ & 7);
    const unsigned len = Take(16);
    // The second 16-bit field must be the complement of the first: a length of 5 needs 0xFFFA.
    if (len != (~Take(16) & 0xFFFF)) return sfx::INFLATE_BAD_DATA;
    for (unsigned i = 0; i < len; ++i) {
      if (RanOut()) return sfx::INFLATE_BAD_DATA;
      Put(Take(8));
    }
    return sfx::INFLATE_OK;
  }

  int Fixed() {
    uint16_t lengths[288];
    // The fixed code: symbols 0-143 take 8 bits, 144-255 take 9, 256-279 take 7 and 280-287 take
    // 8.
    for (unsigned v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    Code lit(*inf_.memory);
    Code dist(*inf_.memory);
    // The code is fixed: anything but these results is a fault of this file.
    if (lit.Build(lengths, 288, 257, kLengthBase, kLengthExtra, 7) != sfx::HUFF_COMPLETE) std::abort();
    for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
    // Distance codes 30 and 31 are left over: invalid codes.
    if (dist.Build(lengths, 30, 0, kDistBase, kDistExtra, 5, true) != sfx::HUFF_INCOMPLETE) std::abort();
    // Any failure while decoding symbols is reported as bad data.
    return Symbols(lit, &dist) == sfx::INFLATE_OK ? sfx::INFLATE_OK : sfx::INFLATE_BAD_DATA;
  }

  int Dynamic() {
    // hlit ranges from 257 to 288, hdist from 1 to 32 and hclen from 4 to 19.
    const unsigned hlit = 257 + Take(5);
    const unsigned hdist = 1 + Take(5);
    const unsigned hclen = 4 + Take(4);
    // Rejects hlit of 287 or 288 and hdist of 31 or 32, which the length array cannot hold.
    if (hlit > 286 || hdist > 30) return sfx::INFLATE_BAD_DATA;
    uint16_t lengths[286 + 30];
    {
      uint16_t clLengths[19] = {};
      for (unsigned j = 0; j < hclen; ++j) {
        if (RanOut()) return sfx::INFLATE_BAD_DATA;
        // Lengths arrive in kOrder's order; any that are not sent stay zero.
        clLengths[kOrder[j]] = static_cast<uint16_t>(Take(3));
      }
      Code cl(*inf_.memory);
      // Code-length lengths are 3-bit values, so 7 root bits cover every code in one level.
      const int r = cl.Build(clLengths, 19, 19, nullptr, nullptr, 7);
      // An incomplete or failed code-length code returns the builder's own result unchanged.
      if (r != sfx::HUFF_COMPLETE) return r;
      if (cl.root == nullptr) return sfx::INFLATE_BAD_DATA;
      unsigned count = 0;
      unsigned previous = 0;
      while (count < hlit + hdist) {
        if (RanOut()) return sfx::INFLATE_BAD_DATA;
        // Codes of 7 bits at most: one level. A dummy entry of a lone
        // one-bit code counts as the code's symbol, as the builder leaves it.
        Need(static_cast<unsigned>(cl.bits));
        const sfx::HuffmanEntry& e = cl.root[Peek(static_cast<unsigned>(cl.bits))];
        Drop(e.bits);
        const unsigned symbol = e.value;
        if (symbol < 16) {
          lengths[count++] = static_cast<uint16_t>(symbol);
          previous = symbol;
          continue;
        }
        unsigned repeat;
        unsigned fill = 0;
        if (symbol == 16) {
          // 16 repeats the previous length 3 to 6 times; 17 gives 3 to 10 zeros and 18 gives 11 to
          // 138 zeros, and both reset previous so that a later 16 repeats zero.
          repeat = 3 + Take(2);
          fill = previous;
        } else if (symbol == 17) {
          repeat = 3 + Take(3);
          previous = 0;
        } else {
          repeat = 11 + Take(7);
          previous = 0;
        }
        // A run may not pass the declared total: with 310 lengths due and 300 read, a repeat of 11
        // fails.
        if (count + repeat > hlit + hdist) return sfx::INFLATE_BAD_DATA;
        while (repeat-- > 0) lengths[count++] = static_cast<uint16_t>(fill);
      }
    }
    Code lit(*inf_.memory);
    // Dynamic codes must be complete, unlike the fixed distance code.
    int r = lit.Build(lengths, hlit, 257, kLengthBase, kLengthExtra, 9);
    if (r != sfx::HUFF_COMPLETE) return r;
    Code dist(*inf_.memory);
    r = dist.Build(lengths + hlit, hdist, 0, kDistBase, kDistExtra, 6);
    if (r != sfx::HUFF_COMPLETE) return r;
    if (lit.root == nullptr) return sfx::INFLATE_BAD_DATA;
    // With no distance code the block may still hold only literals; the first length symbol then
    // fails in Symbols.
    return Symbols(lit, dist.root != nullptr ? &dist : nullptr) == sfx::INFLATE_OK ? sfx::INFLATE_OK
                                                                                     : sfx::INFLATE_BAD_DATA;
  }

  // ---- symbols
  // The entry of the next code, one table level at a time; null: an invalid code.
  const sfx::HuffmanEntry* Lookup(const Code& code) {
    Need(static_cast<unsigned>(code.bits));
    const sfx::HuffmanEntry* e = code.root + Peek(static_cast<unsigned>(code.bits));
    // An op above 16 links to a subtable indexed by op - 16 more bits.
    while (e->op > 16) {
      if (e->op == sfx::OP_INVALID) return nullptr;
      Drop(e->bits);
      const unsigned n = e->op - 16u;
      Need(n);
      e = e->link + Peek(n);
    }
    Drop(e->bits);
    return e;
  }

  int Symbols(const Code& lit, const Code* dist) {
    for (;;) {
      if (RanOut()) return sfx::INFLATE_BAD_DATA;
      const sfx::HuffmanEntry* e = Lookup(lit);
      if (e == nullptr) return sfx::INFLATE_BAD_DATA;
      if (e->op == sfx::OP_LITERAL) {
        Put(e->value);
        continue;
      }
      if (e->op == sfx::OP_END_OF_BLOCK) return sfx::INFLATE_OK;
      // On a length entry op is the extra-bit count: base 11 with one extra bit of 1 gives 12.
      const unsigned len = (e->value + Take(e->op)) & 0xFFFF;
      if (dist == nullptr) return sfx::INFLATE_BAD_DATA;
      e = Lookup(*dist);
      if (e == nullptr) return sfx::INFLATE_BAD_DATA;
      const unsigned back = e->value + Take(e->op);
      // Before the stream's first byte only into what earlier streams left.
      if (!full_ && back > w_) return sfx::INFLATE_BAD_DATA;
      // The mask wraps backward across the window's start: w_ = 2 and back = 5 gives kWindow - 3.
      unsigned from = (w_ - back) & (kWindow - 1);
      for (unsigned i = 0; i < len; ++i) {
        // Copying a byte at a time lets overlapping copies repeat fresh output: back 1 with len 4
        // writes the last byte four times.
        const uint8_t byte = inf_.window[from];
        from = (from + 1) & (kWindow - 1);
        Put(byte);
      }
    }
  }

  sfx::Inflater& inf_;
  uint64_t hold_ = 0;
  unsigned bits_ = 0;
  unsigned w_ = 0;
  bool full_;  // a distance may reach the whole window
};

}  // namespace

int ReferenceInflate(sfx::Inflater& inf) {
  // Clearing the Inflater's bit buffer before each stream matches the state sfx::Inflate starts
  // from.
  inf.missedBytes = 0;
  inf.state.bitBuffer = 0;
  inf.state.bitCount = 0;
  return Reference(inf).Stream();
}

}  // namespace codec_kit
