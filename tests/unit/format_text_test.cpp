// The messages' own formatter must write what snprintf writes, for every
// message text of the catalogue and the program's own, at every buffer size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/format_text.h"

namespace sfx {
namespace {

// Formats with both and compares the texts and the returned lengths, for
// every capacity from 0 to past the full length.
template <typename... Args>
void ExpectLikeSnprintf(const char* format, Args... args) {
  SCOPED_TRACE(format);
  char expected[600];
  const int length = std::snprintf(expected, sizeof expected, format, args...);
  ASSERT_GE(length, 0);
  for (size_t capacity = 0; capacity <= static_cast<size_t>(length) + 2; ++capacity) {
    std::vector<char> ours(capacity + 8, '#'), theirs(capacity + 8, '#');
    EXPECT_EQ(FormatText(ours.data(), capacity, format, args...), length);
    std::snprintf(theirs.data(), capacity, format, args...);
    EXPECT_EQ(std::string(ours.begin(), ours.end()), std::string(theirs.begin(), theirs.end())) << capacity;
  }
}

TEST(FormatText, WritesWhatSnprintfWrites) {
  // The conversions the catalogue uses, with the values they meet.
  ExpectLikeSnprintf("Please insert disk %d in drive %s.", 3, "A:");
  ExpectLikeSnprintf("%d file(s) unzipped successfully", 0);
  ExpectLikeSnprintf("%d file(s) unzipped successfully", 2147483647);
  ExpectLikeSnprintf("%d file(s) unzipped successfully", -2147483647 - 1);
  ExpectLikeSnprintf("File %s already exists.  Overwrite file?", "C:\\out\\a b.txt");
  ExpectLikeSnprintf("ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).", "x", 0x1ul, 0xDEADBEEFul);
  ExpectLikeSnprintf("%08lx|%08lx", 0ul, 0xFFFFFFFFul);
  ExpectLikeSnprintf("%s <%d>", "Error reading C:\\setup.exe.", -1);
  ExpectLikeSnprintf("%s - %s", "Fennex Self-Extractor", "");
  ExpectLikeSnprintf("Drive %s is not a valid drive", "Q:");
  // The rest of what the formatter takes.
  ExpectLikeSnprintf("%u %lu %x %X %lX %i %ld", 4000000000u, 123ul, 0xabcu, 0xabcu, 0xBEEFul, -5, -77l);
  ExpectLikeSnprintf("[%5d][%-5d][%05d][%-05d][%3s][%-3s|][%c][%3c]", 42, 42, -42, 7, "a", "b", 'z', 'y');
  ExpectLikeSnprintf("[%2d][%1s]", 12345, "longer");
  ExpectLikeSnprintf("100%% done, %s%%", "all");
  ExpectLikeSnprintf("no conversions at all");
  ExpectLikeSnprintf("");
}

TEST(FormatText, CopiesWhatItDoesNotKnow) {
  char text[64];
  EXPECT_EQ(FormatText(text, sizeof text, "a %q b %", 1), 8);
  EXPECT_STREQ(text, "a %q b %");
  EXPECT_EQ(FormatText(text, sizeof text, "%l"), 2);
  EXPECT_STREQ(text, "%l");
}

}  // namespace
}  // namespace sfx
