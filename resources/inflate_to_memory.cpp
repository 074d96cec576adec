#include "core/platform_memory.h"
#include "codec/inflate.h"
#include "resources/catalogue.h"
#include "core/state.h"

namespace sfx {

bool InflateToMemory(Sfx& s, const uint8_t* source, uint32_t size, uint8_t* destination,
                     uint32_t capacity) {
  PlatformMemory memory(s);
  ByteSource input;
  input.SetMemory(source, size);
  OutputStage output;
  output.SetMemory(destination, capacity);
  Inflater inflater;
  // The window is the program's one window, kept from stream to stream; a
  // caller without the set-up behind it gets one for this stream only.
  uint8_t* window = s.inflateWindow != nullptr ? s.inflateWindow
                                               : static_cast<uint8_t*>(memory.Alloc(kWindowBlockSize));
  if (window == nullptr) memory.Fatal(kNoMemoryText);
  inflater.window = window;
  inflater.source = &input;
  inflater.out = &output;
  inflater.memory = &memory;
  int result = Inflate(inflater);
  if (window != s.inflateWindow) memory.Free(window);
  return result == INFLATE_OK && !output.overflowed;
}

}  // namespace sfx
