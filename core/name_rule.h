// The one rule for entry names, used by the stub before it creates anything
// and by the builder before it ships an archive: a name either stays below the
// unzip folder as the system will read it, or it is refused.
#pragma once

#include <cstddef>

namespace sfx {

enum class NameVerdict {
  kFine,
  kEmpty,
  kOutside,     // "..", a drive letter, two leading separators (UNC), dots-and-blanks only,
                // a last component "." (the folder itself)
  kDevice,      // Windows: a device name or a ':' (stream)
  kForbidden,   // Windows: <>"|?* or a code below 32; NUL everywhere
};

struct NameRules {
  bool windows = false;  // device names, streams and forbidden characters count
  bool utf8 = false;     // the name is UTF-8 (flag bit 11), else the ANSI code page
};

// Classifies the name's length bytes. One leading separator is allowed (the
// stub drops it); '\\' and '/' both separate components.
NameVerdict ClassifyName(const char* name, size_t length, NameRules rules);

}  // namespace sfx
