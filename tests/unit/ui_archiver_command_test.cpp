// The archiver's command line: program part, blank, quoted path, the .zip
// rule of spanned sets, and commands that do not fit the buffer.
#include <gtest/gtest.h>

#include <string>

#include "ui/archiver_command.h"

namespace sfx {
namespace {

// Prefilling the buffer with 'x' exposes any stray or unterminated bytes. On refusal the helper
// requires the buffer to start with NUL and returns "<refused>", so a cut-down command can never
// pass for a composed one. On success it keeps only the text up to the first NUL.
std::string Compose(const char* registry, const char* path, bool zipVolumes, size_t capacity = kArchiverCommandBuffer) {
  std::string buffer(capacity, 'x');
  if (!ComposeArchiverCommand(registry, path, zipVolumes, &buffer[0], capacity)) {
    EXPECT_EQ(buffer[0], '\0');
    return "<refused>";
  }
  return std::string(buffer.c_str());
}

TEST(ArchiverCommand, ProgramPartThenQuotedPath) {
  EXPECT_EQ(Compose("C:\\Fennex\\fennex.exe \"%1\"", "C:\\dl\\setup.exe", false),
            "C:\\Fennex\\fennex.exe \"C:\\dl\\setup.exe\"");
  EXPECT_EQ(Compose("C:\\Fennex\\fennex.exe", "C:\\dl\\setup.exe", false), "C:\\Fennex\\fennex.exe \"C:\\dl\\setup.exe\"");
}

TEST(ArchiverCommand, QuotedProgramPathKeepsItsBlanks) {
  EXPECT_EQ(Compose("\"C:\\Program Files\\Fennex\\fennex.exe\" \"%1\"", "C:\\dl\\setup.exe", false),
            "\"C:\\Program Files\\Fennex\\fennex.exe\" \"C:\\dl\\setup.exe\"");
  EXPECT_EQ(Compose("\"C:\\Program Files\\f.exe\"", "a.exe", false), "\"C:\\Program Files\\f.exe\" \"a.exe\"");
  // An unclosed quote takes the whole value as the program part.
  EXPECT_EQ(Compose("\"C:\\a b.exe", "a.exe", false), "\"C:\\a b.exe \"a.exe\"");
}

TEST(ArchiverCommand, ZipVolumesNameTheZip) {
  EXPECT_EQ(Compose("arc.exe %1", "D:\\setup.exe", true), "arc.exe \"D:\\setup.zip\"");
  EXPECT_EQ(Compose("arc.exe %1", "D:\\SETUP.EXE", true), "arc.exe \"D:\\SETUP.zip\"");
  // "ab" has no ".exe" ending, so even in spanned mode the path goes through unchanged.
  EXPECT_EQ(Compose("arc.exe", "ab", true), "arc.exe \"ab\"");
}

TEST(ArchiverCommand, EmptyValueGivesBlankAndPath) { EXPECT_EQ(Compose("", "s.exe", false), " \"s.exe\""); }

TEST(ArchiverCommand, LongestPartsFitTheLauncherBuffer) {
  std::string program(260, 'p'), path(260, 'q');
  // Here 260 + 1 blank + 2 quotes + 260 gives 523 characters, and with the NUL that is 524, which
  // kArchiverCommandBuffer must hold whole.
  EXPECT_EQ(Compose(program.c_str(), path.c_str(), false), program + " \"" + path + "\"");
}

TEST(ArchiverCommand, TooLongIsRefusedNotCut) {
  // "abc \"de\"" is 8 characters plus the NUL, which makes 9 and fits in 10. With "defg" it needs
  // 11, and capacity 8 leaves no room for the NUL, so both of those are refused.
  EXPECT_EQ(Compose("abc", "de", false, 10), "abc \"de\"");
  EXPECT_EQ(Compose("abc", "defg", false, 10), "<refused>");
  EXPECT_EQ(Compose("abc", "de", false, 8), "<refused>");
}

}  // namespace
}  // namespace sfx
