// snprintf for the conversions this program's messages use, without the C
// library's formatter (on Windows that formatter, with its floating-point
// support, would be a large part of every self-extractor).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace sfx {

// Conversions: %s %c %d %i %u %x %X, each with optional '-' and '0' flags, a
// width and an 'l' length; %% gives '%'. Anything else is copied as it stands.
// Writes at most capacity - 1 characters and a NUL (nothing when capacity is
// 0) and returns the length the whole text would have, as snprintf does.
int FormatTextV(char* out, size_t capacity, const char* format, va_list args);
int FormatText(char* out, size_t capacity, const char* format, ...);

}  // namespace sfx
