// Names shown on a terminal: control characters as escapes ("\x1b"), so that
// a name can neither move the cursor nor rewrite what the user is answering.
// The stub's terminal front end and the builder's messages both use it.
#pragma once

#include <string>

namespace sfx {

inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// text with its control bytes escaped; line ends are kept where lineEnds is set.
inline std::string Printable(const std::string& text, bool lineEnds) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (IsControlByte(u) && !(lineEnds && c == '\n')) {
      out.push_back('\\');
      out.push_back('x');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace sfx
