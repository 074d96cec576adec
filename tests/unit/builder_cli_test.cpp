// sfxbuild's arguments and its all-or-nothing output file.
// 32-bit builds: 64-bit inode numbers, directory offsets and file sizes make
// stat, readdir and open fail with EOVERFLOW unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "builder/cli.h"

namespace sfx {
namespace {

using namespace builder;

// Each case parses the three positionals "s", "z", "o" (stub, source, output) plus options, then
// checks the flag masks, the raw --flags value and at most one text slot. Options may sit between
// positionals, an empty value and a value starting with a dash are both taken as values, and after
// "--" even "-s" counts as a positional.
TEST(BuilderCli, ParsesOptionsAndFiles) {
  struct Case {
    std::vector<std::string> args;
    // set and clear are compared with options.setFlags and options.clearFlags; for
    // --no-crc-after-headers followed by --crc-after-headers, the later option moves the flag from
    // the clear mask to the set mask.
    uint32_t set, clear;
    bool flagsGiven;
    uint32_t flags;
    // A textIndex of -1 means the case checks no text slot; otherwise it indexes options.text and
    // text is the value expected there.
    int textIndex;
    const char* text;
  } cases[] = {
      {{"s", "z", "o"}, 0, 0, false, 0, -1, ""},
      {{"--overwrite", "--use-title", "--password", "--auto", "s", "z", "o"},
       SFXF_OVERWRITE | SFXF_TITLE | SFXF_PASSWORD | SFXF_AUTO, 0, false, 0, -1, ""},
      {{"--spanned", "--exe-volumes", "--title-caption", "--prompt-yesno", "--prompt-okcancel",
        "s", "z", "o"},
       SFXF_SPANNED | SFXF_EXE_VOLUMES | SFXF_TITLE_CAPTION | SFXF_PROMPT_YESNO |
           SFXF_PROMPT_OKCANCEL,
       0, false, 0, -1, ""},
      {{"--no-crc-after-headers", "s", "z", "o"}, 0, SFXF_CRC_AFTER_HEADERS, false, 0, -1, ""},
      {{"--no-crc-after-headers", "--crc-after-headers", "s", "z", "o"},
       SFXF_CRC_AFTER_HEADERS, 0, false, 0, -1, ""},
      {{"--flags", "0x80100", "s", "z", "o"}, 0, 0, true, 0x80100, -1, ""},
      {{"--flags=512", "s", "z", "o"}, 0, 0, true, 512, -1, ""},
      {{"--title", "My title", "s", "z", "o"}, 0, 0, false, 0, kTextTitle, "My title"},
      {{"s", "--folder=C:\\Temp", "z", "o"}, 0, 0, false, 0, kTextFolder, "C:\\Temp"},
      {{"--info", "", "s", "z", "o"}, 0, 0, false, 0, kTextInfo, ""},
      {{"--prompt", "-dash", "s", "z", "o"}, 0, 0, false, 0, kTextPrompt, "-dash"},
      {{"--banner", "b", "--", "-s", "z", "o"}, 0, 0, false, 0, kTextBanner, "b"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, &line, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(line.options.setFlags, c.set) << c.args[0];
    EXPECT_EQ(line.options.clearFlags, c.clear) << c.args[0];
    EXPECT_EQ(line.options.flagsGiven, c.flagsGiven) << c.args[0];
    // The parsed flags value is only compared when --flags was given, since the cases without it
    // do not pin it.
    if (c.flagsGiven) {
      EXPECT_EQ(line.options.flags, c.flags);
    }
    if (c.textIndex >= 0) {
      EXPECT_EQ(line.options.text[c.textIndex], c.text) << c.args[0];
    }
    // Every case ends in "o", so the third positional is the output path whatever options come
    // before or between.
    EXPECT_EQ(line.outputPath, "o");
  }
  CommandLine line;
  std::string error;
  // --no-self-check and --incomplete clear selfCheck and complete, and without --skip-special
  // skipSpecial stays false.
  ASSERT_TRUE(ParseCommandLine({"--no-self-check", "--incomplete", "s", "z", "o"}, &line, &error));
  EXPECT_FALSE(line.options.selfCheck);
  EXPECT_FALSE(line.options.complete);
  EXPECT_FALSE(line.skipSpecial);
  ASSERT_TRUE(ParseCommandLine({"--skip-special", "s", "dir", "o"}, &line, &error));
  EXPECT_TRUE(line.skipSpecial);
  // --help parses with no positionals at all, while two positionals without it are refused in the
  // next test.
  ASSERT_TRUE(ParseCommandLine({"--help"}, &line, &error));
  EXPECT_TRUE(line.help);
}

// Each case must fail and leave an error containing its fragment; "0x100000000" is 2^32 and so one
// past the 32-bit range.
TEST(BuilderCli, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"s", "z"}, "expected STUB SOURCE OUTPUT"},
      {{"s", "z", "o", "x"}, "expected STUB SOURCE OUTPUT"},
      {{"--bogus", "s", "z", "o"}, "unknown option --bogus"},
      {{"s", "z", "o", "--title"}, "--title needs a value"},
      {{"--flags", "12x", "s", "z", "o"}, "--flags needs"},
      {{"--flags", "0x100000000", "s", "z", "o"}, "--flags needs"},
      {{"--auto=1", "s", "z", "o"}, "takes no value"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, &line, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got \"" << error << "\"";
  }
}

// ParseNumber reads decimal or 0x/0X hex into 32 bits: "0X1a" gives 1*16 + 10 = 26, 4294967296
// overflows by one, and an empty string, a bare prefix, a sign or a trailing space is refused.
TEST(BuilderCli, ParsesNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {{"0", true, 0},          {"4294967295", true, 0xFFFFFFFF}, {"0xFFFFFFFF", true, 0xFFFFFFFF},
               {"0X1a", true, 26},      {"4294967296", false, 0},         {"0x", false, 0},
               {"", false, 0},          {"-1", false, 0},                 {"12 ", false, 0}};
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(ParseNumber(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Names in a folder, dot files included.
std::vector<std::string> Listing(const std::string& dir) {
  // readdir returns names in no fixed order, so a caller expecting more than one name sorts them
  // first.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

TEST(BuilderCli, WritesTheOutputWholeOrNotAtAll) {
  char templ[] = "/tmp/sfxbuild-test-XXXXXX";
  // mkdtemp replaces the X's with a unique suffix and creates the folder, keeping concurrent runs
  // apart.
  std::string dir = mkdtemp(templ);
  std::string error;
  const std::vector<uint8_t> bytes(3000, 7);
  std::string out = dir + "/out.sfx";
  // 3000 bytes of value 7 must read back equal, be executable by the owner and leave only out.sfx
  // in the folder, with no temporary file beside it.
  ASSERT_TRUE(WriteFileAtomically(out, bytes, &error)) << error;
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadWholeFile(out, &back, &error)) << error;
  EXPECT_EQ(back, bytes);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.sfx"});

  // Renaming over a folder fails after the data was written: no leftovers.
  ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
  EXPECT_FALSE(WriteFileAtomically(dir + "/taken", bytes, &error));
  // The error must name the path the write was aimed at, and the sorted listing must hold exactly
  // the two names created earlier.
  EXPECT_NE(error.find("cannot create " + dir + "/taken"), std::string::npos) << error;
  std::vector<std::string> names = Listing(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.sfx", "taken"}));

  // A missing parent folder makes the write fail; reading a path that does not exist reports
  // "cannot open".
  EXPECT_FALSE(WriteFileAtomically(dir + "/missing/out.sfx", bytes, &error));
  EXPECT_FALSE(ReadWholeFile(dir + "/missing", &back, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // Cleanup runs in reverse order of creation, because rmdir only removes an empty folder.
  rmdir((dir + "/taken").c_str());
  unlink(out.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace sfx
