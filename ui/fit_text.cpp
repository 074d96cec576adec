/*
 * Copies a text whole when it fits; otherwise it keeps the longest start of whole characters that
 * still leaves room for "..." and the terminator.
 */
#include "ui/fit_text.h"

#include <cstring>

namespace sfx {

void FitText(Sfx& s, const char* text, char* out, size_t capacity) {
  size_t length = std::strlen(text);
  if (length < capacity) {
    std::memcpy(out, text, length + 1);
    return;
  }
  // Double-byte code pages: never keep half a character.
  const size_t room = capacity - 4;
  // With capacity 10, room is 6, so six single-byte characters, "..." and the terminator fill all
  // ten bytes.
  size_t keep = 0;
  for (;;) {
    int step = s.platform.CharLength(text + keep);
    if (step <= 0 || keep + static_cast<size_t>(step) > room) break;
    keep += static_cast<size_t>(step);
  }
  std::memcpy(out, text, keep);
  std::memcpy(out + keep, "...", 4);
}

}  // namespace sfx
