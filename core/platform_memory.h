// Codec memory over the platform's blocks. Blocks still held when it goes away
// (a run aborted in the middle of a deflate block) are released then.
#pragma once

#include "codec/codec_memory.h"

namespace sfx {

struct Sfx;

class PlatformMemory final : public CodecMemory {
 public:
  explicit PlatformMemory(Sfx& s) : s_(s) {}
  ~PlatformMemory() override;
  PlatformMemory(const PlatformMemory&) = delete;
  PlatformMemory& operator=(const PlatformMemory&) = delete;

  void* Alloc(size_t size) override;
  void Free(void* block) override;
  [[noreturn]] void Fatal(const char* text) override;

 private:
  struct Link {
    Link* prev;
    Link* next;
    void* pad[2];  // keeps the payload 16-byte aligned
  };
  Sfx& s_;
  Link* live_ = nullptr;
};

}  // namespace sfx
