#include "core/name_rule.h"

#include <initializer_list>

namespace sfx {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsNoCase(const char* text, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i)
    if (i >= length || Upper(text[i]) != word[i]) return false;
  return true;
}

// A superscript 1, 2 or 3: Windows reserves COM¹ and LPT¹ to ³ as well.
// ANSI names are read as Windows-1252, where they are 0xB9, 0xB2, 0xB3.
size_t SuperscriptDigit(const char* p, size_t length, bool utf8) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  if (utf8) return length >= 2 && b(0) == 0xC2 && (b(1) == 0xB9 || b(1) == 0xB2 || b(1) == 0xB3) ? 2 : 0;
  return length >= 1 && (b(0) == 0xB9 || b(0) == 0xB2 || b(0) == 0xB3) ? 1 : 0;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 and the superscript forms, with any
// extension: the base ends at the first dot, and trailing blanks go, as the
// system drops them ("NUL .txt", "CON.").
bool IsDeviceName(const char* component, size_t length, bool utf8) {
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  if (base == 3) {
    for (const char* name : {"CON", "PRN", "AUX", "NUL"})
      if (StartsNoCase(component, 3, name)) return true;
    return false;
  }
  if (base < 4 || !(StartsNoCase(component, base, "COM") || StartsNoCase(component, base, "LPT")))
    return false;
  if (base == 4 && component[3] >= '1' && component[3] <= '9') return true;
  return SuperscriptDigit(component + 3, base - 3, utf8) == base - 3;
}

// Only dots and blanks: the system strips trailing ones, so ". ." or "..."
// may come out as the parent folder. A single "." names the folder it is in.
bool IsDotsOnly(const char* component, size_t length) {
  if (length == 1 && component[0] == '.') return false;
  for (size_t i = 0; i < length; ++i)
    if (component[i] != '.' && component[i] != ' ') return false;
  return true;
}

bool IsDriveLetter(const char* p, size_t length) {
  return length >= 2 && Upper(p[0]) >= 'A' && Upper(p[0]) <= 'Z' && p[1] == ':';
}

bool IsForbiddenOnWindows(char c) {
  switch (c) {
    case '<': case '>': case '"': case '|': case '?': case '*': return true;
    default: return static_cast<unsigned char>(c) < 32;
  }
}

}  // namespace

NameVerdict ClassifyName(const char* name, size_t length, NameRules rules) {
  if (length == 0) return NameVerdict::kEmpty;
  const char* p = name;
  const char* end = name + length;
  if (IsSeparator(*p)) ++p;  // the one leading separator that is dropped
  if ((p < end && IsSeparator(*p)) || IsDriveLetter(name, length) ||
      IsDriveLetter(p, static_cast<size_t>(end - p)))
    return NameVerdict::kOutside;
  NameVerdict verdict = NameVerdict::kFine;
  while (p < end) {
    const char* stop = p;
    while (stop < end && !IsSeparator(*stop)) ++stop;
    size_t size = static_cast<size_t>(stop - p);
    if (size == 2 && p[0] == '.' && p[1] == '.') return NameVerdict::kOutside;
    // A last component "." names the folder it is in, not something new in
    // it ("./" and "a/./b" stay: they only step through a folder).
    if (size == 1 && p[0] == '.' && stop == end) return NameVerdict::kOutside;
    for (const char* c = p; c < stop; ++c) {
      if (*c == '\0') verdict = NameVerdict::kForbidden;
      if (!rules.windows || verdict != NameVerdict::kFine) continue;
      if (*c == ':') verdict = NameVerdict::kDevice;
      else if (IsForbiddenOnWindows(*c)) verdict = NameVerdict::kForbidden;
    }
    if (rules.windows && size > 0) {
      if (IsDotsOnly(p, size)) return NameVerdict::kOutside;
      if (verdict == NameVerdict::kFine && IsDeviceName(p, size, rules.utf8)) verdict = NameVerdict::kDevice;
    }
    p = stop < end ? stop + 1 : stop;
  }
  return verdict;
}

}  // namespace sfx
