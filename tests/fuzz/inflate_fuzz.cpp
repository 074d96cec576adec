// libFuzzer target for the inflate decoder: any input decodes without a crash,
// undefined behaviour or unbounded output, input that zlib's raw inflate
// accepts decodes to zlib's output, and a distance that zlib finds reaching
// before the stream's start is an error here too. Every input is decoded as
// Deflate64 as well, whole and in chunks, which must agree.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "codec/inflate.h"
#include "support/reference_inflate.h"

namespace {

class HeapMemory : public sfx::CodecMemory {
 public:
  void* Alloc(size_t size) override {
    ++live;
    return std::calloc(1, size);
  }
  void Free(void* block) override {
    --live;
    std::free(block);
  }
  [[noreturn]] void Fatal(const char*) override { std::abort(); }
  int live = 0;
};

class CollectSink : public sfx::StageSink {
 public:
  explicit CollectSink(size_t limit) : limit_(limit) {}
  void FlushStage(sfx::OutputStage& stage) override {
    out.insert(out.end(), stage.stage, stage.stage + stage.stagedCount);
    if (stage.stagedCount != sfx::kStageSize || out.size() > limit_) std::abort();
    stage.Reset();
  }
  std::vector<uint8_t> out;

 private:
  size_t limit_;
};

// Input in chunks of 1 to 64 bytes, their sizes taken from the data itself.
class Chunks : public sfx::RefillHandler {
 public:
  Chunks(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t Refill(sfx::ByteSource& source) override {
    if (pos_ >= size_) {
      source.bytesLeft = 0;
      return 0;
    }
    size_t n = 1 + (size_ - pos_ + pos_ * 7) % 64;
    if (n > size_ - pos_) n = size_ - pos_;
    std::memcpy(source.input, data_ + pos_, n);
    pos_ += n;
    source.readPtr = source.input;
    source.bytesLeft = static_cast<int32_t>(n) - 1;
    return static_cast<int32_t>(n);
  }
  size_t pos_ = 0;

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Run {
  int result;
  std::vector<uint8_t> out;
  size_t consumed;
};

// reference: through codec_kit::ReferenceInflate (deflate only).
Run Decode(const uint8_t* data, size_t size, bool chunked, bool deflate64 = false, bool reference = false) {
  // A deflate stream expands at most 1032:1, Deflate64 about 29,000:1 (a
  // match of 65,538 from 18 bits); the cut-short bound adds a few bytes of
  // input; stored blocks can add 65535 bytes each.
  const size_t limit = (deflate64 ? 29200 : 1100) * (size + 16) + 65536;
  std::vector<uint8_t> window(sfx::kWindowBlockSize), input(sfx::kIoBufferSize), staging(sfx::kIoBufferSize);
  HeapMemory memory;
  CollectSink sink(limit);
  Chunks chunks(data, size);
  sfx::ByteSource source;
  source.input = input.data();
  if (chunked)
    source.refill = &chunks;
  else
    source.SetMemory(data, static_cast<uint32_t>(size));
  sfx::OutputStage out;
  out.stage = staging.data();
  out.sink = &sink;
  out.Reset();
  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &out;
  inf.memory = &memory;
  inf.deflate64 = deflate64;
  Run r;
  r.result = reference ? codec_kit::ReferenceInflate(inf) : sfx::Inflate(inf);
  if (r.result < 0 || r.result > 2 || memory.live != 0) std::abort();
  r.out = sink.out;
  r.out.insert(r.out.end(), out.stage, out.stage + out.stagedCount);
  r.consumed = chunked ? chunks.pos_ - static_cast<size_t>(source.bytesLeft > 0 ? source.bytesLeft : 0)
                       : static_cast<size_t>(source.readPtr - data);
  // Checked before each symbol, which takes at most 6 bytes (8 in Deflate64).
  if (inf.missedBytes > sfx::kMaxMissedBytes + (deflate64 ? 8 : 6)) std::abort();
  return r;
}

// The whole input decoded straight into a destination of "capacity" bytes
// (memory mode), allocated to the byte so that the sanitizer sees any access
// past it; the result must be what the staged run gives, cut at the
// capacity, and nothing past what was written may change.
void CheckMemoryMode(const uint8_t* data, size_t size, const Run& staged, size_t capacity) {
  constexpr uint8_t kGuard = 0xC3;
  std::vector<uint8_t> window(sfx::kWindowBlockSize);
  // A destination of no bytes has no buffer at all (data() is null).
  std::vector<uint8_t> dest(capacity, kGuard);
  HeapMemory memory;
  sfx::ByteSource source;
  source.SetMemory(data, static_cast<uint32_t>(size));
  sfx::OutputStage out;
  out.SetMemory(dest.data(), static_cast<uint32_t>(capacity));
  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &out;
  inf.memory = &memory;
  const int result = sfx::Inflate(inf);
  if (result != staged.result || memory.live != 0) std::abort();
  if (static_cast<size_t>(source.readPtr - data) != staged.consumed) std::abort();
  const size_t fits = staged.out.size() < capacity ? staged.out.size() : capacity;
  if (static_cast<size_t>(out.writePtr - dest.data()) != fits) std::abort();
  if (out.overflowed != (staged.out.size() > capacity)) std::abort();
  if (!std::equal(dest.begin(), dest.begin() + static_cast<long>(fits), staged.out.begin())) std::abort();
  if (result == sfx::INFLATE_OK)
    for (size_t i = fits; i < capacity; ++i)
      if (dest[i] != kGuard) std::abort();
}

}  // namespace

bool Same(const Run& a, const Run& b) {
  return a.result == b.result && a.out == b.out && a.consumed == b.consumed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input through the loop for this processor's extensions (where
  // it has them), the chunks through the plain one; the chunks again through
  // the plain reference decoder of the tests.
  sfx::InflateUsesProcessorExtensions(true);
  const Run whole = Decode(data, size, false);
  sfx::InflateUsesProcessorExtensions(false);
  const Run chunked = Decode(data, size, true);
  const Run reference = Decode(data, size, true, false, true);
  // Neither the fast path over buffered input nor the packed tables may
  // change anything observable.
  if (!Same(whole, chunked) || !Same(chunked, reference)) std::abort();
  if (!Same(Decode(data, size, false, true), Decode(data, size, true, true))) std::abort();
  // Straight into memory: room for all of it and some to spare, exactly
  // enough, and a little less (the last symbols through the window).
  const size_t n = whole.out.size();
  for (size_t capacity : {n + 300 + size % 64, n, n > 40 ? n - 1 - size % 40 : n / 2})
    CheckMemoryMode(data, size, whole, capacity);
  // The input as content: deflated by zlib, a valid stream with matches up
  // to the very end, decoded straight into memory of exactly its size and
  // a little more, as a memory-mode caller does.
  {
    z_stream d{};
    if (deflateInit2(&d, static_cast<int>(size % 10), Z_DEFLATED, -15, 8,
                     size % 3 == 0 ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
      return 0;
    std::vector<uint8_t> packed(deflateBound(&d, static_cast<uLong>(size)));
    d.next_in = const_cast<Bytef*>(data);
    d.avail_in = static_cast<uInt>(size);
    d.next_out = packed.data();
    d.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&d, Z_FINISH) != Z_STREAM_END) std::abort();
    packed.resize(d.total_out);
    deflateEnd(&d);
    Run expected{sfx::INFLATE_OK, std::vector<uint8_t>(data, data + size), packed.size()};
    for (size_t capacity : {size, size + 1 + size % 300}) CheckMemoryMode(packed.data(), packed.size(), expected, capacity);
  }

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  std::vector<uint8_t> expected(whole.out.size() + 1024);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = expected.data();
  z.avail_out = static_cast<uInt>(expected.size());
  const int zr = inflate(&z, Z_FINISH);
  if (zr == Z_STREAM_END) {
    expected.resize(z.total_out);
    if (whole.result != sfx::INFLATE_OK || whole.out != expected) std::abort();
  }
  // A stream is decoded on its own: a distance before its first byte is bad
  // data for both.
  if (zr == Z_DATA_ERROR && z.msg != nullptr && std::strcmp(z.msg, "invalid distance too far back") == 0 &&
      whole.result == sfx::INFLATE_OK)
    std::abort();
  inflateEnd(&z);
  return 0;
}
