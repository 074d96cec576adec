// What the codecs need from the program: zero-filled blocks that may fail, and a
// way out when they do (the program shows the text and aborts; never returns).
#pragma once

#include <cstddef>

namespace sfx {

class CodecMemory {
 public:
  virtual ~CodecMemory() = default;
  virtual void* Alloc(size_t size) = 0;  // zero-filled; null on failure
  virtual void Free(void* block) = 0;
  [[noreturn]] virtual void Fatal(const char* text) = 0;
};

}  // namespace sfx
