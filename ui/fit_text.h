// Fitting a text into a fixed buffer where it is shown.
#pragma once

#include <cstddef>

#include "core/state.h"

namespace sfx {

// Copies text into out (capacity bytes, at least 4). A text that does not fit
// keeps its start, cut on a character boundary, and ends in "...".
void FitText(Sfx& s, const char* text, char* out, size_t capacity);

}  // namespace sfx
