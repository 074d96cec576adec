// Helpers for the codec tests: bit strings assembled by hand, canonical codes,
// a byte source that hands its input over in chunks, a recording stage sink and
// an allocator that counts and can fail.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "codec/codec_memory.h"
#include "codec/inflate.h"

namespace codec_kit {

using Bytes = std::vector<uint8_t>;

// Bits in stream order: Put takes the value's bits from bit 0 up (header
// fields, extra bits); PutCode takes a Huffman code from its first bit, the
// most significant one.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned n);
  void PutCode(uint32_t code, unsigned length);
  void AlignToByte();
  void PutByte(uint8_t b) { Put(b, 8); }
  const Bytes& bytes() const { return bytes_; }
  size_t bitCount() const { return bits_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// The codes RFC 1951 (3.2.2) assigns to the given lengths (0: no code).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// Fixed-code helpers for blocks assembled by hand.
void PutFixedLiteral(BitWriter& w, unsigned symbol);  // 0..287
void PutFixedDistance(BitWriter& w, unsigned code);   // 0..31

// A dynamic block header for the given lengths, sent through a code length
// code in which all 19 symbols have codes; "symbols" are the code length
// symbols to send, each with the value of its extra bits.
struct CodeLengthSymbol {
  unsigned symbol;
  unsigned extra;
};
void PutDynamicHeader(BitWriter& w, bool last, unsigned hlit, unsigned hdist,
                      const std::vector<CodeLengthSymbol>& symbols);
// The plain form: one code length symbol per length.
std::vector<CodeLengthSymbol> Plain(const std::vector<int>& lengths);

// Emits a symbol of a code given by its lengths.
void PutSymbol(BitWriter& w, const std::vector<int>& lengths, unsigned symbol);

// Hands the data over in chunks of the sizes given (cycled); sizes <= 2048.
class ChunkRefill : public sfx::RefillHandler {
 public:
  ChunkRefill(const Bytes& data, std::vector<uint32_t> sizes) : data_(data), sizes_(std::move(sizes)) {}
  int32_t Refill(sfx::ByteSource& source) override;
  size_t delivered() const { return pos_; }
  int refills = 0;

 private:
  const Bytes& data_;
  std::vector<uint32_t> sizes_;
  size_t next_ = 0;
  size_t pos_ = 0;
};

// Keeps every flushed stage and checks that each one is exactly full.
class RecordingSink : public sfx::StageSink {
 public:
  void FlushStage(sfx::OutputStage& stage) override;
  Bytes out;
  int flushes = 0;
  int badFlushes = 0;  // flushes of a stage that was not exactly 2048 bytes
  std::function<void()> onFlush;
};

struct FatalCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CountingMemory : public sfx::CodecMemory {
 public:
  void* Alloc(size_t size) override;
  void Free(void* block) override;
  [[noreturn]] void Fatal(const char* text) override { throw FatalCalled(text); }
  int live = 0;
  int allocations = 0;
  int failAt = 0;  // the allocation (1-based) that fails; 0: none
  std::vector<size_t> sizes;
};

// The decoder wired as the engine wires it: the stream from memory (no
// chunks) or handed over in chunks, the output through a stage into a
// RecordingSink, the tables from memory. The caller sets what else the test
// needs (window, Deflate64, kept tables) and runs sfx::Inflate(rig.inf).
struct InflateRig {
  InflateRig(const Bytes& stream, const std::vector<uint32_t>& chunks, sfx::CodecMemory* memory);
  InflateRig(const InflateRig&) = delete;
  InflateRig& operator=(const InflateRig&) = delete;
  // The output flushed, then what the stage still holds.
  Bytes Output() const;
  // The stream's bytes the decoder took.
  size_t Consumed() const;

  const Bytes& stream;
  const bool chunked;
  Bytes input, stage;
  ChunkRefill refill;
  RecordingSink sink;
  sfx::ByteSource source;
  sfx::OutputStage out;
  sfx::Inflater inf;
};

}  // namespace codec_kit
