// inflate_bench: decodes the same raw deflate streams with the project's
// decoder, with zlib and with libdeflate (whole-buffer decompression, its
// fastest use), one line per data class. The last line is the smallest ratio
// of our throughput to libdeflate's over the compressible classes: stored
// blocks are a memory copy for every decoder and say nothing about decoding.
// The class of small files (1 to 8 KB, each its own stream, as extraction
// meets them) weighs each decoder's cost of starting a stream; it counts in
// that ratio like the others. Arguments, if any, pick the classes to run by
// the start of their names (for profiling one class). Each line also gives
// our decoder as extraction runs it (through the window, staged in place),
// beside the direct use the ratios are of.
// "--count DECODER PASSES" (ours, window, zlib, libdeflate) times nothing: it
// decodes the picked classes PASSES times with that decoder alone, for a
// count of instructions (valgrind --tool=callgrind), which stays the same on a
// machine too busy for its times to be compared.
// A benchmark, not a test.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "codec/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

class HeapMemory : public sfx::CodecMemory {
 public:
  void* Alloc(size_t size) override { return std::calloc(1, size); }
  void Free(void* block) override { std::free(block); }
  [[noreturn]] void Fatal(const char* text) override {
    std::fprintf(stderr, "inflate_bench: %s\n", text);
    std::exit(3);
  }
};

struct Random {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

constexpr size_t kSampleSize = 4u << 20;

Bytes TextLike() {
  Random r{0x9E3779B97F4A7C15ull};
  std::vector<std::string> words;
  const char* letters = "etaoinshrdlucmfwypvbgkqjxz";
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const unsigned len = 1 + r.Below(4) + r.Below(6);
    for (unsigned k = 0; k < len; ++k) word += letters[r.Below(1 + r.Below(26))];
    words.push_back(word);
  }
  Bytes out;
  unsigned column = 0;
  while (out.size() < kSampleSize) {
    // Frequent words are much more frequent, as in prose.
    const std::string& word = words[r.Below(1 + r.Below(1 + r.Below(3000)))];
    out.insert(out.end(), word.begin(), word.end());
    column += static_cast<unsigned>(word.size()) + 1;
    const unsigned p = r.Below(100);
    if (p < 6) out.push_back(',');
    if (p >= 6 && p < 10) out.push_back('.');
    if (column > 72) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(kSampleSize);
  return out;
}

Bytes Binary() {
  // Records as a program's data files hold them: counters, small codes, a
  // slowly moving measurement, names from a short list, a little noise.
  Random r{0xD1B54A32D192ED03ull};
  static const char* names[] = {"alpha\0\0\0", "beta\0\0\0\0", "gamma\0\0\0", "delta\0\0\0",
                                "omega\0\0\0", "sigma\0\0\0", "kappa\0\0\0", "theta\0\0\0"};
  Bytes out;
  uint32_t id = 1000;
  float value = 20.0f;
  while (out.size() < kSampleSize) {
    id += 1 + r.Below(3);
    const uint16_t type = static_cast<uint16_t>(r.Below(5) * 17);
    value += static_cast<float>(static_cast<int>(r.Below(201)) - 100) / 1000.0f;
    uint8_t record[28];
    std::memcpy(record, &id, 4);
    std::memcpy(record + 4, &type, 2);
    record[6] = static_cast<uint8_t>(r.Below(4));
    record[7] = 0;
    std::memcpy(record + 8, &value, 4);
    std::memcpy(record + 12, names[r.Below(8)], 8);
    const uint64_t noise = r.Next();
    std::memcpy(record + 20, &noise, 8);
    if (r.Below(4) != 0) std::memset(record + 24, 0, 4);
    out.insert(out.end(), record, record + sizeof record);
  }
  out.resize(kSampleSize);
  return out;
}

Bytes Incompressible() {
  Random r{0x2545F4914F6CDD1Dull};
  Bytes out(kSampleSize);
  for (size_t i = 0; i < out.size(); i += 8) {
    const uint64_t v = r.Next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

Bytes Repetitive() {
  // A block repeated with rare edits, and long runs of one byte.
  Random r{0x94D049BB133111EBull};
  Bytes block(700);
  for (auto& b : block) b = static_cast<uint8_t>('a' + r.Below(20));
  Bytes out;
  while (out.size() < kSampleSize) {
    if (r.Below(3) == 0) {
      out.insert(out.end(), 1000 + r.Below(5000), static_cast<uint8_t>(r.Below(4)));
    } else {
      block[r.Below(static_cast<unsigned>(block.size()))] = static_cast<uint8_t>('a' + r.Below(20));
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  out.resize(kSampleSize);
  return out;
}

// Files of 1 to 8 KB cut from the text-like and the binary sample in turn.
std::vector<Bytes> SmallFiles(const Bytes& text, const Bytes& binary) {
  Random r{0xBF58476D1CE4E5B9ull};
  std::vector<Bytes> files;
  size_t at = 0, total = 0;
  while (total < kSampleSize) {
    const Bytes& from = files.size() % 2 == 0 ? text : binary;
    const size_t size = 1024 + r.Below(7 * 1024 + 1);
    if (at + size > from.size()) at = 0;
    files.emplace_back(from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + size));
    at += size;
    total += size;
  }
  return files;
}

Bytes Deflate(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Ours {
  HeapMemory memory;
  Bytes window = Bytes(sfx::kWindowBlockSize);
  sfx::ByteSource source;
  sfx::OutputStage out;
  sfx::Inflater inf;
  Ours() {
    inf.window = window.data();
    inf.source = &source;
    inf.out = &out;
    inf.memory = &memory;
    // As extraction does: one stream's tables serve the next.
    inf.keepFastTables = true;
  }
  ~Ours() {
    if (inf.fastTables != nullptr) memory.Free(inf.fastTables);
  }
  size_t Run(const Bytes& in, uint8_t* dest, size_t size) {
    source.SetMemory(in.data(), static_cast<uint32_t>(in.size()));
    out.SetMemory(dest, static_cast<uint32_t>(size));
    if (sfx::Inflate(inf) != sfx::INFLATE_OK) std::abort();
    // The final partial stage stays where it was written.
    return static_cast<size_t>(out.writePtr - dest);
  }
};

// Ours as extraction decodes: through the window, the output staged a
// stage at a time where it is to stay (as the run gathers each stage in the
// second thread's ring). Not in R: it shows what the extraction path costs
// beside the direct one.
struct OursStaged : Ours, sfx::StageSink {
  uint8_t* to = nullptr;
  OursStaged() { out.sink = this; }
  void FlushStage(sfx::OutputStage& stage) override {
    to += stage.stagedCount;
    stage.stage = to;
    stage.Reset();
  }
  size_t Run(const Bytes& in, uint8_t* dest, size_t) {
    source.SetMemory(in.data(), static_cast<uint32_t>(in.size()));
    to = dest;
    out.stage = dest;
    out.Reset();
    if (sfx::Inflate(inf) != sfx::INFLATE_OK) std::abort();
    if (out.stagedCount > 0) FlushStage(out);
    return static_cast<size_t>(to - dest);
  }
};

struct Zlib {
  z_stream z{};
  Zlib() { inflateInit2(&z, -15); }
  ~Zlib() { inflateEnd(&z); }
  size_t Run(const Bytes& in, uint8_t* dest, size_t size) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = dest;
    z.avail_out = static_cast<uInt>(size);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    return z.total_out;
  }
};

struct Libdeflate {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Libdeflate() { libdeflate_free_decompressor(d); }
  size_t Run(const Bytes& in, uint8_t* dest, size_t size) {
    size_t n = 0;
    if (libdeflate_deflate_decompress(d, in.data(), in.size(), dest, size, &n) !=
        LIBDEFLATE_SUCCESS)
      std::abort();
    return n;
  }
};

// Processor time of this process: on a machine shared with other work it
// counts only the decoding, where the time on the clock also counts waiting.
// Streams decoded one after the other into consecutive places of dest, each
// from a decoder state reset as for a new file; the total written.
struct Streams {
  std::vector<Bytes> packed;
  std::vector<size_t> sizes;
};

template <class Decoder>
size_t DecodeAll(Decoder& d, const Streams& in, Bytes& dest) {
  size_t at = 0;
  for (size_t i = 0; i < in.packed.size(); ++i) {
    if (d.Run(in.packed[i], dest.data() + at, in.sizes[i]) != in.sizes[i]) return 0;
    at += in.sizes[i];
  }
  return at;
}

template <class Decoder>
double Seconds(Decoder& d, const Streams& in, Bytes& dest, int passes) {
  const std::clock_t start = std::clock();
  for (int i = 0; i < passes; ++i) DecodeAll(d, in, dest);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  struct Class {
    const char* name;
    std::vector<Bytes> files;  // one stream each
    bool inRatio;
    const char* note;
  };
  const Bytes text = TextLike(), binary = Binary();
  Class classes[] = {{"text-like", {text}, true, ""},
                     {"binary", {binary}, true, ""},
                     {"incompressible", {Incompressible()}, false, " (not in R)"},
                     {"highly repetitive", {Repetitive()}, true, ""},
                     {"small files 1-8KB", SmallFiles(text, binary), true, ""}};
  // Short measurements, the decoders taking turns in a rotating order, and the
  // best of many: the least disturbed run of each is compared. Each
  // measurement decodes about 20 ms worth, so that the clock's resolution
  // does not count.
  const int rounds = 31;
  // The decoders as measure() below numbers them.
  const char* const names[] = {"ours", "zlib", "libdeflate", "window"};
  int counted = -1;  // --count: the decoder, and its passes
  int countPasses = 0;
  if (argc >= 4 && std::strcmp(argv[1], "--count") == 0) {
    for (int which = 0; which < 4; ++which)
      if (std::strcmp(argv[2], names[which]) == 0) counted = which;
    countPasses = std::atoi(argv[3]);
    if (counted < 0 || countPasses < 0) {
      std::fprintf(stderr, "inflate_bench: --count ours|window|zlib|libdeflate PASSES [classes]\n");
      return 2;
    }
    argv += 3;
    argc -= 3;
  }
  Ours ours;
  Zlib zlib;
  Libdeflate libdeflate;
  OursStaged staged;
  double worst = 1e9;
  double totalOut = 0;
  for (Class& c : classes) {
    bool picked = argc < 2;
    for (int a = 1; a < argc; ++a)
      if (std::strncmp(c.name, argv[a], std::strlen(argv[a])) == 0) picked = true;
    if (!picked) continue;
    Streams packed;
    Bytes whole;
    for (const Bytes& file : c.files) {
      packed.packed.push_back(Deflate(file));
      packed.sizes.push_back(file.size());
      whole.insert(whole.end(), file.begin(), file.end());
    }
    size_t packedSize = 0;
    for (const Bytes& p : packed.packed) packedSize += p.size();
    Bytes dest(whole.size());
    if (DecodeAll(ours, packed, dest) != whole.size() || dest != whole) {
      std::fprintf(stderr, "inflate_bench: %s decoded wrongly\n", c.name);
      return 1;
    }
    std::fill(dest.begin(), dest.end(), 0);
    if (DecodeAll(zlib, packed, dest) != whole.size() || dest != whole) return 1;
    std::fill(dest.begin(), dest.end(), 0);
    if (DecodeAll(libdeflate, packed, dest) != whole.size() || dest != whole) return 1;
    std::fill(dest.begin(), dest.end(), 0);
    if (DecodeAll(staged, packed, dest) != whole.size() || dest != whole) {
      std::fprintf(stderr, "inflate_bench: %s decoded wrongly through the window\n", c.name);
      return 1;
    }
    const auto measure = [&](int which, int passes) {
      if (which == 0) return Seconds(ours, packed, dest, passes);
      if (which == 1) return Seconds(zlib, packed, dest, passes);
      if (which == 2) return Seconds(libdeflate, packed, dest, passes);
      return Seconds(staged, packed, dest, passes);
    };
    if (counted >= 0) {
      measure(counted, countPasses);
      std::printf("%-18s decoded %d times by %s\n", c.name, countPasses, names[counted]);
      continue;
    }
    // Passes enough for each decoder's own measurement to take about 20 ms:
    // a decoder many times faster than another is not timed over a window
    // too short to be steady.
    constexpr int kDecoders = 4;
    int passes[kDecoders];
    for (int which = 0; which < kDecoders; ++which) {
      double once = 1e9;
      for (int k = 0; k < 3; ++k) {
        const double t = measure(which, 1);
        if (t < once) once = t;
      }
      passes[which] = static_cast<int>(0.02 / (once > 1e-7 ? once : 1e-7)) + 1;
      if (passes[which] > 4096) passes[which] = 4096;
    }
    double best[kDecoders] = {1e9, 1e9, 1e9, 1e9};  // seconds a pass
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < kDecoders; ++k) {
        const int which = (round + k) % kDecoders;
        const double t = measure(which, passes[which]) / passes[which];
        if (t < best[which]) best[which] = t;
        totalOut += static_cast<double>(whole.size()) * passes[which] / 1e6;
      }
    }
    const double mb = static_cast<double>(whole.size()) / 1e6;
    const double vsZlib = best[1] / best[0];
    const double vsLibdeflate = best[2] / best[0];
    if (c.inRatio && vsLibdeflate < worst) worst = vsLibdeflate;
    std::printf("%-18s in %6.2f MB out %6.1f MB: inflate %7.1f MB/s, zlib %7.1f MB/s, libdeflate %7.1f MB/s;"
                " ratio to zlib %.3f, to libdeflate %.3f%s; through the window %.1f MB/s (%.3f of direct)\n",
                c.name, static_cast<double>(packedSize) / 1e6, mb, mb / best[0], mb / best[1],
                mb / best[2], vsZlib, vsLibdeflate, c.note, mb / best[3], best[0] / best[3]);
  }
  if (counted >= 0) return 0;
  std::printf("small files: %zu streams\n", classes[4].files.size());
  std::printf("output decoded in all: %.0f MB\n", totalOut);
  std::printf("inflate/libdeflate throughput ratio: %.3f\n", worst);
  return 0;
}
