// rawinflate: inflates a raw deflate stream from standard input to standard
// output with the project's decoder; the exit code is the decoder's result.
// With -64 the stream is Deflate64.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "codec/inflate.h"

namespace {

class HeapMemory : public sfx::CodecMemory {
 public:
  void* Alloc(size_t size) override { return std::calloc(1, size); }
  void Free(void* block) override { std::free(block); }
  [[noreturn]] void Fatal(const char* text) override {
    std::fprintf(stderr, "rawinflate: %s\n", text);
    std::exit(3);
  }
};

// Chunks of at most 2048 bytes, as the archive reader hands them over.
class StdinRefill : public sfx::RefillHandler {
 public:
  int32_t Refill(sfx::ByteSource& source) override {
    const size_t got = std::fread(source.input, 1, sfx::kChunkSize, stdin);
    source.readPtr = source.input;
    source.bytesLeft = got > 0 ? static_cast<int32_t>(got) - 1 : 0;
    return static_cast<int32_t>(got);
  }
};

class StdoutSink : public sfx::StageSink {
 public:
  void FlushStage(sfx::OutputStage& stage) override {
    const size_t n = static_cast<size_t>(stage.stagedCount);
    if (std::fwrite(stage.stage, 1, n, stdout) != n) {
      std::fprintf(stderr, "rawinflate: write error\n");
      std::exit(3);
    }
    stage.Reset();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> input(sfx::kIoBufferSize), staging(sfx::kIoBufferSize);
  std::vector<uint8_t> window(sfx::kWindowBlockSize);
  HeapMemory memory;
  StdinRefill refill;
  StdoutSink sink;

  sfx::ByteSource source;
  source.input = input.data();
  source.refill = &refill;
  sfx::OutputStage out;
  out.stage = staging.data();
  out.sink = &sink;
  out.Reset();

  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &out;
  inf.memory = &memory;
  inf.deflate64 = argc > 1 && std::strcmp(argv[1], "-64") == 0;
  const int result = sfx::Inflate(inf);
  if (out.stagedCount > 0) sink.FlushStage(out);  // the last, partial stage
  std::fflush(stdout);
  return result;
}
