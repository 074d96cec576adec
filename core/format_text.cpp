/*
 * Formats a printf-style template into a bounded buffer. FormatTextV walks the format and parses
 * the flags, width and 'l' length of each conversion. Numbers are rendered through Digits, and
 * every piece goes through PutPadded into a Sink. The Sink drops what does not fit but keeps
 * counting, so the returned length is that of the whole text.
 */
#include "core/format_text.h"

namespace sfx {

namespace {

// Appends to the output as far as it has room, counting every character.
struct Sink {
  char* out;
  size_t capacity;
  size_t length = 0;
  void Put(char c) {
    // The test keeps one byte for the NUL: with capacity 10, characters 0 to 8 are stored and
    // later ones are only counted.
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void Put(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(text[i]);
  }
};

void PutPadded(Sink& sink, const char* text, size_t n, unsigned width, bool left, char pad) {
  size_t fill = width > n ? width - n : 0;
  if (!left) {
    // Zeros go after the sign.
    if (pad == '0' && n > 0 && text[0] == '-') {
      sink.Put('-');
      ++text;
      --n;
    }
    for (; fill > 0; --fill) sink.Put(pad);
  }
  sink.Put(text, n);
  for (; fill > 0; --fill) sink.Put(' ');
}

// Collects digits least significant first, then reverses them into buffer. The do loop yields "0"
// for zero.
size_t Digits(unsigned long value, unsigned base, bool upper, char* buffer) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

int FormatTextV(char* out, size_t capacity, const char* format, va_list args) {
  Sink sink{out, capacity};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    const char* start = p++;
    bool left = false;
    char pad = ' ';
    for (; *p == '-' || *p == '0'; ++p) {
      if (*p == '-') left = true;
      if (*p == '0') pad = '0';
    }
    // A '-' overrides '0', so "%-05d" pads with blanks on the right.
    if (left) pad = ' ';
    unsigned width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + static_cast<unsigned>(*p - '0');
    const bool isLong = *p == 'l';
    if (isLong) ++p;
    char number[24];
    switch (*p) {
      case '%':
        sink.Put('%');
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        size_t n = 0;
        while (text[n] != '\0') ++n;
        PutPadded(sink, text, n, width, left, ' ');
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        PutPadded(sink, &c, 1, width, left, ' ');
        break;
      }
      case 'd':
      case 'i': {
        const long value = isLong ? va_arg(args, long) : va_arg(args, int);
        size_t n = 0;
        unsigned long magnitude = static_cast<unsigned long>(value);
        if (value < 0) {
          number[n++] = '-';
          // Negating in unsigned arithmetic gives the magnitude of the most negative long without
          // signed overflow.
          magnitude = 0ul - magnitude;
        }
        n += Digits(magnitude, 10, false, number + n);
        PutPadded(sink, number, n, width, left, pad);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const unsigned long value = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        const size_t n = Digits(value, *p == 'u' ? 10 : 16, *p == 'X', number);
        PutPadded(sink, number, n, width, left, pad);
        break;
      }
      default:
        // Not a conversion these messages use: copied as it stands.
        if (*p == '\0') --p;
        // Copies from the '%' through the unknown character. When the format ended inside a
        // conversion, p was stepped back, so the copy stops before the NUL and the loop's ++p
        // meets it.
        sink.Put(start, static_cast<size_t>(p - start + 1));
        break;
    }
  }
  // Terminates at the text's end, or in the last byte when the text was cut; capacity 0 writes
  // nothing.
  if (capacity > 0) out[sink.length < capacity ? sink.length : capacity - 1] = '\0';
  return static_cast<int>(sink.length);
}

int FormatText(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatTextV(out, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace sfx
