/*
 * Builds DEFLATE bit streams by hand and wires the decoder to test doubles. BitWriter packs bits
 * into bytes from bit 0 up. CanonicalCodes turns code lengths into canonical Huffman codes, which
 * PutSymbol, PutFixedLiteral and PutDynamicHeader send through PutCode. ChunkRefill, RecordingSink
 * and CountingMemory take the decoder's input refills, stage flushes and allocations, and
 * InflateRig connects them to an Inflater so a test only runs the decoder and reads Output and
 * Consumed.
 */
#include "support/codec_kit.h"

#include <cstdlib>
#include <cstring>

namespace codec_kit {

// A zero byte is appended whenever bits_ reaches a byte boundary, so bytes_ always holds
// ceil(bits_/8) bytes. For example, Put(5, 3) after 7 bits sets bit 7 of the last byte, opens a
// new byte for the 0 bit, then sets its bit 1.
void BitWriter::Put(uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
    ++bits_;
  }
}

void BitWriter::PutCode(uint32_t code, unsigned length) {
  // Counts i down from length-1, so the code goes out top bit first: code 0b110 of length 3 is
  // sent as 1, 1, 0.
  for (unsigned i = length; i-- > 0;) Put((code >> i) & 1, 1);
}

void BitWriter::AlignToByte() {
  while (bits_ % 8 != 0) Put(0, 1);
}

// count[] is indexed by length, so every length must lie in 0..16. count[0] is cleared so that
// symbols without a code do not shift the first codes.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[17] = {0};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[17] = {0};
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    // The first code of each length is the previous first code plus the number of codes of the
    // previous length, doubled. For lengths {2,1,3,3}: next[1]=0, next[2]=2, next[3]=6, so the
    // symbols get 10, 0, 110 and 111.
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t n = 0; n < lengths.size(); ++n) {
    // Symbols of equal length take consecutive codes in symbol order; symbols of length 0 keep
    // code 0.
    if (lengths[n] != 0) codes[n] = next[lengths[n]]++;
  }
  return codes;
}

void PutSymbol(BitWriter& w, const std::vector<int>& lengths, unsigned symbol) {
  // Rebuilds the whole code table on every call; at() throws std::out_of_range for a symbol past
  // the lengths.
  const auto codes = CanonicalCodes(lengths);
  w.PutCode(codes.at(symbol), static_cast<unsigned>(lengths.at(symbol)));
}

namespace {

std::vector<int> FixedLiteralLengths() {
  std::vector<int> l(288);
  // The fixed literal/length code: 0-143 take 8 bits, 144-255 take 9, 256-279 take 7 and 280-287
  // take 8.
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}

// All 19 code length symbols get a code: 13 of 4 bits and 6 of 5 bits.
std::vector<int> CodeLengthCodeLengths() {
  // The code is complete: 13/16 + 6/32 = 1, so no code is left over and none is missing.
  std::vector<int> l(19, 4);
  for (int s = 13; s < 19; ++s) l[s] = 5;
  return l;
}

// The order in which a dynamic header sends the code length code lengths.
const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

void PutFixedLiteral(BitWriter& w, unsigned symbol) {
  static const std::vector<int> lengths = FixedLiteralLengths();
  PutSymbol(w, lengths, symbol);
}

// Fixed distance codes are all 5 bits long and equal their own value, sent top bit first.
void PutFixedDistance(BitWriter& w, unsigned code) { w.PutCode(code, 5); }

void PutDynamicHeader(BitWriter& w, bool last, unsigned hlit, unsigned hdist,
                      const std::vector<CodeLengthSymbol>& symbols) {
  // BFINAL, then BTYPE 2 (dynamic), then HLIT-257, HDIST-1 and HCLEN-4, with HCLEN fixed at 19 so
  // every code length code length follows.
  w.Put(last ? 1 : 0, 1);
  w.Put(2, 2);
  w.Put(hlit - 257, 5);
  w.Put(hdist - 1, 5);
  w.Put(19 - 4, 4);
  const auto cl = CodeLengthCodeLengths();
  // Each of the 19 lengths takes 3 bits, in kOrder's order rather than by symbol.
  for (unsigned j = 0; j < 19; ++j) w.Put(static_cast<uint32_t>(cl[kOrder[j]]), 3);
  for (const auto& s : symbols) {
    PutSymbol(w, cl, s.symbol);
    // Repeat symbols carry extra bits: 16 copies the previous length (2 bits), 17 sends short runs
    // of zeros (3 bits) and 18 sends long runs of zeros (7 bits).
    if (s.symbol == 16) w.Put(s.extra, 2);
    if (s.symbol == 17) w.Put(s.extra, 3);
    if (s.symbol == 18) w.Put(s.extra, 7);
  }
}

// Each length becomes one literal code length symbol with no extra bits, so only lengths 0..15 can
// be sent this way.
std::vector<CodeLengthSymbol> Plain(const std::vector<int>& lengths) {
  std::vector<CodeLengthSymbol> out;
  for (int l : lengths) out.push_back({static_cast<unsigned>(l), 0});
  return out;
}

// Once pos_ reaches the end, it leaves bytesLeft at 0 and returns 0. Otherwise the chunk size
// comes from the cycled sizes, or kChunkSize when none are given, and is clipped to what remains.
// For example, sizes {3,5} over 6 bytes give chunks of 3 and 3, then 0.
int32_t ChunkRefill::Refill(sfx::ByteSource& source) {
  ++refills;
  if (pos_ >= data_.size()) {
    source.bytesLeft = 0;
    return 0;
  }
  size_t n = sizes_.empty() ? sfx::kChunkSize : sizes_[next_++ % sizes_.size()];
  if (n > data_.size() - pos_) n = data_.size() - pos_;
  // The chunk is copied into source.input, which must hold the largest chunk size.
  std::memcpy(source.input, data_.data() + pos_, n);
  pos_ += n;
  source.readPtr = source.input;
  // bytesLeft is set one below the count returned; Consumed subtracts the same bytesLeft from the
  // bytes delivered.
  source.bytesLeft = static_cast<int32_t>(n) - 1;
  return static_cast<int32_t>(n);
}

void RecordingSink::FlushStage(sfx::OutputStage& stage) {
  ++flushes;
  // A flush counts as bad unless the stage is exactly full by both its count and its write
  // pointer.
  if (stage.stagedCount != sfx::kStageSize || stage.writePtr != stage.stage + sfx::kStageSize) ++badFlushes;
  out.insert(out.end(), stage.stage, stage.stage + stage.stagedCount);
  // The stage is reset after its bytes are copied, so onFlush runs with an empty stage.
  stage.Reset();
  if (onFlush) onFlush();
}

void* CountingMemory::Alloc(size_t size) {
  ++allocations;
  // failAt is 1-based and compared after the increment. A failed allocation still counts in
  // allocations but never in live or sizes.
  if (failAt != 0 && allocations == failAt) return nullptr;
  sizes.push_back(size);
  ++live;
  return std::calloc(1, size);
}

void CountingMemory::Free(void* block) {
  // Freeing null changes nothing, so live returns to 0 only when every block handed out has been
  // freed.
  if (block == nullptr) return;
  --live;
  std::free(block);
}

// With no chunk sizes, the decoder reads the whole stream straight from memory and refill is never
// attached. Otherwise each chunk is copied into input.
InflateRig::InflateRig(const Bytes& stream, const std::vector<uint32_t>& chunks, sfx::CodecMemory* memory)
    : stream(stream), chunked(!chunks.empty()), input(sfx::kIoBufferSize), stage(sfx::kIoBufferSize),
      refill(stream, chunks) {
  source.input = input.data();
  if (chunked)
    source.refill = &refill;
  else
    source.SetMemory(stream.data(), static_cast<uint32_t>(stream.size()));
  out.stage = stage.data();
  out.sink = &sink;
  out.Reset();
  inf.source = &source;
  inf.out = &out;
  inf.memory = memory;
}

// The flushed bytes come first, then the partial contents of the stage.
Bytes InflateRig::Output() const {
  Bytes all = sink.out;
  all.insert(all.end(), out.stage, out.stage + out.stagedCount);
  return all;
}

// In chunked mode this is the bytes handed over minus those still unread, with a negative
// bytesLeft counted as 0. In memory mode it is how far readPtr has moved from the stream's start.
size_t InflateRig::Consumed() const {
  return chunked ? refill.delivered() - static_cast<size_t>(source.bytesLeft > 0 ? source.bytesLeft : 0)
                 : static_cast<size_t>(source.readPtr - stream.data());
}

}  // namespace codec_kit
