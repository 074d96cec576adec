#include <cstring>

#include "resources/catalogue.h"
#include "startup/state.h"

namespace sfx {

// Stand-in that reads stored blocks only, until the decoder is wired in.
bool InflateToMemory(Sfx& s, const uint8_t* source, uint32_t size, uint8_t* destination,
                     uint32_t capacity) {
  (void)s;
  uint32_t pos = 0, out = 0;
  bool last = false;
  while (!last) {
    if (pos + 5 > size) return false;
    last = source[pos] & 1;
    if ((source[pos] >> 1) & 3) return false;
    uint32_t len = source[pos + 1] | (source[pos + 2] << 8);
    pos += 5;
    if (pos + len > size || out + len > capacity) return false;
    std::memcpy(destination + out, source + pos, len);
    pos += len;
    out += len;
  }
  return true;
}

}  // namespace sfx
