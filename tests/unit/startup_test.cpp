// Start-up over a verified image: every way out, its text, box and exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "resources/catalogue.h"
#include "startup/image_check.h"
#include "startup/program.h"
#include "support/fake_platform.h"
#include "support/image_fixture.h"

namespace sfx {
namespace {

// This harness only adds the program file and its settings; no folders or environment variables
// are prepared.
struct Harness {
  FakePlatform fake;
  Sfx s{fake};
  int Run(const Image& image, const std::string& arguments = "") {
    fake.AddFile(fake.modulePath, image.bytes);
    s.settings = image.settings;
    fake.commandLine = "\"C:\\dist\\setup.exe\"" + arguments;
    return RunProgram(s, fake.commandLine.c_str());
  }
};

// The expected box texts, compared whole against what the fake records.
const char kMsg39[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char kMsg0[] = "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char kMsg10[] = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";

// Every text-block string and builder flag reaches the program state. currentFolder ending as
// C:\dist shows that start-up makes the program's own folder current.
TEST(StartupTest, IntactImageStartsCleanlyAndReadsTheTextBlock) {
  ImageOptions o;
  o.folder = "C:\\Out";
  o.banner = "Banner";
  o.title = "My Title";
  o.info = "About this archive";
  o.flags |= SFXF_TITLE | SFXF_OVERWRITE | SFXF_PASSWORD;
  Harness h;
  EXPECT_EQ(h.Run(MakeImage(o)), kExitDone);
  EXPECT_TRUE(h.fake.boxes.empty());
  EXPECT_STREQ(h.s.targetFolder, "C:\\Out");
  EXPECT_STREQ(h.s.banner, "Banner");
  EXPECT_STREQ(h.s.title, "My Title");
  EXPECT_STREQ(h.s.info, "About this archive");
  EXPECT_TRUE(h.s.overwriteAll);
  EXPECT_TRUE(h.s.passwordWanted);
  EXPECT_EQ(h.fake.currentFolder, "C:\\dist");
  // Everything was released, every handle closed.
  EXPECT_EQ(h.fake.liveBlocks, 0u);
  EXPECT_EQ(h.fake.OpenHandles(), 0);
}

// Without SFXF_TITLE the title stays empty although the block holds one. -info still shows the
// stored info text in a single box and exits done.
TEST(StartupTest, TitleIsSkippedWithoutItsFlagButInfoIsStillFound) {
  ImageOptions o;
  o.title = "Ignored";
  o.info = "Info text";
  Harness h;
  EXPECT_EQ(h.Run(MakeImage(o), " -info"), kExitDone);
  EXPECT_STREQ(h.s.title, "");
  ASSERT_EQ(h.fake.boxes.size(), 1u);
  EXPECT_EQ(h.fake.boxes[0].text, "Info text");
}

// mutate runs after the image is built and before Run, so it can change the options, the image
// bytes or settings, or the fake platform. A null text means no box may appear; otherwise exactly
// one box with that text and type.
struct ExitCase {
  const char* name;
  void (*mutate)(ImageOptions&, Image&, Harness&);
  std::string arguments;
  const char* text;  // null: no box
  unsigned type;
  int exitCode;
};

// Flipping bit 0 guarantees the byte differs from its sealed value.
void FlipAt(Image& image, size_t offset) { image.bytes[offset] ^= 0x01; }

// Self-check failures all show kHeaderCorruptText. A byte inside the archive (archiveOffset + 40)
// is not looked at during start-up. A byte at offset 70 fails only when SFXF_CRC_AFTER_HEADERS is
// cleared.
const ExitCase kExitCases[] = {
    {"code byte flipped", [](ImageOptions&, Image& i, Harness&) { FlipAt(i, 450); }, "",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"reserved settings byte flipped",
     [](ImageOptions&, Image& i, Harness&) { FlipAt(i, kFixtureSettingsAt + 35); }, "", kHeaderCorruptText,
     kBoxError, kExitFailed},
    {"text block byte flipped", [](ImageOptions&, Image& i, Harness&) { FlipAt(i, kFixtureStubSize + 1); },
     "", kHeaderCorruptText, kBoxError, kExitFailed},
    {"archive byte flipped",
     [](ImageOptions&, Image& i, Harness&) { FlipAt(i, i.settings.archiveOffset + 40); }, "", nullptr, 0,
     kExitDone},
    {"DOS stub changed, headers outside the check", [](ImageOptions&, Image& i, Harness&) { FlipAt(i, 70); },
     "", nullptr, 0, kExitDone},
    {"DOS stub changed, headers covered",
     [](ImageOptions&, Image& i, Harness&) {
       // Clearing SFXF_CRC_AFTER_HEADERS makes the check cover the headers too. Reseal comes
       // before the flip, so the flip at 70 is the only change left for the check to find.
       i.settings.flags &= ~SFXF_CRC_AFTER_HEADERS;
       Reseal(i);
       FlipAt(i, 70);
     },
     "", kHeaderCorruptText, kBoxError, kExitFailed},
    {"self-check off, code changed",
     [](ImageOptions&, Image& i, Harness&) {
       // An imageCrc of 0 turns the self-check off, so the flip at 450 that fails the first case
       // goes unseen.
       i.settings.imageCrc = 0;
       FlipAt(i, 450);
     },
     "", nullptr, 0, kExitDone},
    {"entry point changed",
     [](ImageOptions&, Image& i, Harness&) { PutU32(&i.bytes[kFixtureEntryPointAt], 0x2000); }, "", kMsg39,
     kBoxError, kExitFailed},
    {"damaged image and wrong entry point",
     [](ImageOptions&, Image& i, Harness&) {
       // With both faults present, the header-corrupt text is shown rather than kMsg39, the
       // entry-point text.
       PutU32(&i.bytes[kFixtureEntryPointAt], 0x2000);
       FlipAt(i, 450);
     },
     "", kHeaderCorruptText, kBoxError, kExitFailed},
    {"cut before the end record",
     [](ImageOptions&, Image& i, Harness&) { i.bytes.resize(i.settings.endDirOffset + 2); }, "", kMsg39,
     kBoxError, kExitFailed},
    {"no end-record probe when its offset is 0",
     [](ImageOptions&, Image& i, Harness&) {
       // An endDirOffset of 0 skips the end-record probe. The same truncation that gives kMsg39 in
       // the case above then passes start-up.
       i.bytes.resize(i.settings.endDirOffset + 2);
       i.settings.endDirOffset = 0;
       Reseal(i);
     },
     "", nullptr, 0, kExitDone},
    {"incomplete", [](ImageOptions&, Image& i, Harness&) { i.settings.complete = 0; Reseal(i); }, "", kMsg0,
     kBoxError, kExitFailed},
    {"info on an incomplete file",
     [](ImageOptions&, Image& i, Harness&) { i.settings.complete = 0; Reseal(i); }, " x-infoy", "", kBoxOk,
     kExitDone},
    {"INFO in capitals is no info request", [](ImageOptions&, Image&, Harness&) {}, " -INFO", nullptr, 0,
     kExitDone},
    {"info on a damaged file", [](ImageOptions&, Image& i, Harness&) { FlipAt(i, 450); }, " -info",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"Win32s",
     [](ImageOptions&, Image&, Harness& h) { h.fake.facts = Win32Platform::FactsOf(0x80000003, 1252); }, "",
     kMsg10, kBoxOk, kExitFailed},
    {"Windows 95 passes",
     [](ImageOptions&, Image&, Harness& h) { h.fake.facts = Win32Platform::FactsOf(0x80000004, 1252); }, "",
     nullptr, 0, kExitDone},
    {"own file does not open",
     [](ImageOptions&, Image&, Harness& h) { h.fake.FailAt(Op::Open, 1); }, "", kHeaderCorruptText,
     kBoxError, kExitFailed},
    {"image short read", [](ImageOptions&, Image&, Harness& h) { h.fake.FailAt(Op::Read, 1, 100); }, "",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"no memory for the image", [](ImageOptions&, Image&, Harness& h) { h.fake.FailAt(Op::Alloc, 1); }, "",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"no memory for the window", [](ImageOptions&, Image&, Harness& h) { h.fake.FailAt(Op::Alloc, 2); }, "",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"no memory for the catalogue", [](ImageOptions&, Image&, Harness& h) { h.fake.FailAt(Op::Alloc, 5); }, "",
     kHeaderCorruptText, kBoxError, kExitFailed},
    {"self-check start beyond the archive",
     [](ImageOptions&, Image& i, Harness&) {
       // Offset 60 holds the PE header's file position. It now points at 5000, past the archive,
       // while imageCrc 1 keeps the check on; the settings are re-encoded into the image bytes.
       PutU32(&i.bytes[60], 5000);
       i.settings.imageCrc = 1;
       EncodeSettings(i.settings, &i.bytes[kFixtureSettingsAt]);
     },
     "", kHeaderCorruptText, kBoxError, kExitFailed},
    {"archive offset 0",
     [](ImageOptions&, Image& i, Harness&) {
       // Here only the settings handed to the program change, not the image bytes. An archive
       // offset of 0 with the check on is refused as damage.
       i.settings.archiveOffset = 0;
       i.settings.imageCrc = 1;
     },
     "", kHeaderCorruptText, kBoxError, kExitFailed},
};

// FailAt hits the nth call of an operation, so Alloc 1, 2 and 5 reach the allocations the case
// names tie to the image, the window and the catalogue. The " x-infoy" case shows -info is found
// inside a longer word and still answered on an incomplete file, with an empty text in an OK box.
TEST(StartupTest, EachExitShowsItsTextAndEndsWithItsCode) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.name);
    ImageOptions o;
    Image image = MakeImage(o);
    Harness h;
    c.mutate(o, image, h);
    EXPECT_EQ(h.Run(image, c.arguments), c.exitCode);
    if (c.text == nullptr) {
      EXPECT_TRUE(h.fake.boxes.empty());
      continue;
    }
    ASSERT_EQ(h.fake.boxes.size(), 1u);
    EXPECT_EQ(h.fake.boxes[0].text, c.text);
    EXPECT_EQ(h.fake.boxes[0].caption, "Fennex Self-Extractor");
    EXPECT_EQ(h.fake.boxes[0].type, c.type);
    EXPECT_EQ(h.fake.boxes[0].owner, nullptr);
  }
}

// Each string exceeds its limit by one character. The block case keeps every string within its own
// limit, but 260 + 513 + 490 = 1263 characters pass the 1256-byte block.
TEST(StartupTest, TextBlockBeyondItsLimitsIsRefused) {
  struct Case {
    const char* name;
    void (*mutate)(ImageOptions&);
  } cases[] = {
      {"folder over 260", [](ImageOptions& o) { o.folder.assign(261, 'f'); }},
      {"banner over 103", [](ImageOptions& o) { o.banner.assign(104, 'b'); }},
      {"prompt over 513", [](ImageOptions& o) { o.prompt.assign(514, 'p'); }},
      {"title over 64", [](ImageOptions& o) { o.title.assign(65, 't'); }},
      {"info over 511", [](ImageOptions& o) { o.info.assign(512, 'i'); }},
      {"block over 1256 bytes",
       [](ImageOptions& o) {
         o.folder.assign(260, 'f');
         o.prompt.assign(513, 'p');
         o.info.assign(490, 'i');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions o;
    c.mutate(o);
    Harness h;
    EXPECT_EQ(h.Run(MakeImage(o)), kExitFailed);
    ASSERT_EQ(h.fake.boxes.size(), 1u);
    EXPECT_EQ(h.fake.boxes[0].text, kHeaderCorruptText);
  }
  // Fewer than five terminators: the last string runs into the archive.
  ImageOptions o;
  Image image = MakeImage(o);
  // The byte before the archive is overwritten, the archive is said to start at textOffset + 4,
  // and the byte at that position is erased. With empty strings, the block keeps four terminators
  // and the fifth string reads into the archive.
  image.bytes[image.settings.archiveOffset - 1] = 'x';
  image.settings.archiveOffset = image.settings.textOffset + 4;
  image.bytes.erase(image.bytes.begin() + image.settings.textOffset + 4);
  Reseal(image);
  Harness h;
  EXPECT_EQ(h.Run(image), kExitFailed);
  ASSERT_EQ(h.fake.boxes.size(), 1u);
  EXPECT_EQ(h.fake.boxes[0].text, kHeaderCorruptText);
}

// Strings of exactly 260, 64 and 511 characters are accepted and kept whole. The title is kept
// only because SFXF_TITLE is set.
TEST(StartupTest, StringsAtTheirCapacityAreAccepted) {
  ImageOptions o;
  o.folder.assign(260, 'f');
  o.title.assign(64, 't');
  o.info.assign(511, 'i');
  o.flags |= SFXF_TITLE;
  Harness h;
  EXPECT_EQ(h.Run(MakeImage(o)), kExitDone);
  EXPECT_EQ(std::strlen(h.s.targetFolder), 260u);
  EXPECT_EQ(std::strlen(h.s.title), 64u);
  EXPECT_EQ(std::strlen(h.s.info), 511u);
}

// Without a prompt flag, or with SFXF_PROMPT_OKCANCEL alone, the box has only OK. Both prompt
// flags together give OK/Cancel. The title becomes the caption only with SFXF_TITLE, and SFXF_AUTO
// does not suppress the question in a boxed run. No and Cancel end with kExitStopped.
TEST(StartupTest, PromptButtonsCaptionAndAnswers) {
  struct Case {
    uint32_t flags;
    std::string title;
    int answer;
    unsigned type;
    const char* caption;
    int exitCode;
  } cases[] = {
      {0, "", kAnswerOk, kBoxBlocksAllWindows | kBoxOk, "Fennex Self-Extractor", kExitDone},
      {SFXF_PROMPT_OKCANCEL, "", kAnswerOk, kBoxBlocksAllWindows | kBoxOk, "Fennex Self-Extractor", kExitDone},
      {SFXF_PROMPT_YESNO, "", kAnswerYes, kBoxBlocksAllWindows | kBoxYesNo, "Fennex Self-Extractor", kExitDone},
      {SFXF_PROMPT_YESNO, "", kAnswerNo, kBoxBlocksAllWindows | kBoxYesNo, "Fennex Self-Extractor", kExitStopped},
      {SFXF_PROMPT_YESNO | SFXF_PROMPT_OKCANCEL, "", kAnswerCancel, kBoxBlocksAllWindows | kBoxOkCancel,
       "Fennex Self-Extractor", kExitStopped},
      {SFXF_PROMPT_YESNO | SFXF_TITLE, "Setup Title", kAnswerYes, kBoxBlocksAllWindows | kBoxYesNo, "Setup Title",
       kExitDone},
      {SFXF_PROMPT_YESNO, "Title without its flag", kAnswerYes, kBoxBlocksAllWindows | kBoxYesNo, "Fennex Self-Extractor",
       kExitDone},
      {SFXF_AUTO | SFXF_PROMPT_YESNO, "", kAnswerNo, kBoxBlocksAllWindows | kBoxYesNo, "Fennex Self-Extractor",
       kExitStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ImageOptions o;
    o.flags |= c.flags;
    o.prompt = "Install the sample?";
    o.title = c.title;
    Harness h;
    // The queued value is the answer the fake gives the one prompt box each case expects.
    h.fake.answers.push_back(c.answer);
    EXPECT_EQ(h.Run(MakeImage(o)), c.exitCode);
    ASSERT_EQ(h.fake.boxes.size(), 1u);
    EXPECT_EQ(h.fake.boxes[0].text, "Install the sample?");
    EXPECT_EQ(h.fake.boxes[0].type, c.type);
    EXPECT_EQ(h.fake.boxes[0].caption, c.caption);
    EXPECT_EQ(h.fake.boxes[0].owner, nullptr);
    EXPECT_EQ(h.fake.liveBlocks, 0u);
  }
}

// An empty prompt leaves pendingPrompt null rather than an empty block.
TEST(StartupTest, NoPromptBlockForAnEmptyPrompt) {
  Harness h;
  EXPECT_EQ(h.Run(MakeImage(ImageOptions())), kExitDone);
  EXPECT_EQ(h.s.pendingPrompt, nullptr);
}

// Code pages 874, 932, 936, 949 and 950 switch the dialog font on; 1252 leaves it off.
TEST(StartupTest, AsianCodePagesSelectTheDialogFont) {
  for (unsigned cp : {874u, 932u, 936u, 949u, 950u, 1252u}) {
    Harness h;
    h.fake.facts = Win32Platform::FactsOf(0x0A, cp);
    h.Run(MakeImage(ImageOptions()));
    EXPECT_EQ(h.s.useDialogFont, cp != 1252u) << cp;
  }
}

TEST(StartupTest, AShellBeforeTheFolderPickerLeavesBrowseOut) {
  const struct {
    uint32_t version;  // as GetVersion gives it
    bool browse;
  } cases[] = {{0x3303, false} /* NT 3.51 */, {0x0004, true} /* NT 4 */, {0x80000004, true} /* 95 */,
               {0x000A, true} /* 10 */};
  for (const auto& c : cases) {
    Harness h;
    h.fake.facts = Win32Platform::FactsOf(c.version, 1252);
    EXPECT_EQ(h.Run(MakeImage(ImageOptions())), kExitDone);
    EXPECT_EQ(h.s.browseAvailable, c.browse) << std::hex << c.version;
  }
}

// The command line names the program without a folder, so the current folder comes from the module
// path. D:\setup.exe yields "D:", the drive without a trailing backslash.
TEST(StartupTest, ProgramInADriveRootMakesTheDriveCurrent) {
  Harness h;
  h.fake.modulePath = "D:\\setup.exe";
  h.fake.AddFile("D:\\setup.exe", MakeImage(ImageOptions()).bytes);
  h.s.settings = MakeImage(ImageOptions()).settings;
  EXPECT_EQ(RunProgram(h.s, "setup.exe"), kExitDone);
  EXPECT_EQ(h.fake.currentFolder, "D:");
}

// A quoted name ends at its closing quote, and everything after it is kept, leading blank
// included. An unquoted name ends at the first space, which is skipped. A tab does not end the
// name, and an unterminated quote leaves no arguments.
TEST(CommandLineTest, ArgumentTextFollowsTheProgramName) {
  struct Case {
    const char* line;
    const char* arguments;
  } cases[] = {
      {"\"C:\\Program Files\\setup.exe\" -auto", " -auto"},
      {"\"C:\\a b\\setup.exe\"-auto", "-auto"},
      {"setup.exe -auto C:\\x", "-auto C:\\x"},
      {"setup.exe", ""},
      {"\"unterminated", ""},
      {"setup.exe\t-auto", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(ArgumentText(c.line), c.arguments) << c.line;
}

// The option word is upper-cased by clearing bit 0x20 of each character, so text joined to it
// becomes the folder in that form: -automatic gives MATIC. A blank-separated folder runs to the
// end of the line unless quoted. A quoted folder ends at its quote, or at the line end if
// unclosed. -au, -setup and an option after a non-option word change nothing, and trailing blanks
// give no folder.
TEST(CommandLineTest, OptionsSetAutoModeAndTheFolder) {
  struct Case {
    const char* arguments;
    bool autoBefore;
    bool autoAfter;
    const char* folder;  // expected targetFolder (starts as "C:\\Default")
  } cases[] = {
      {" -auto", false, true, "C:\\Default"},
      {" /AUTO \"D:\\My Folder\" -NOAUTO", false, true, "D:\\My Folder"},
      {" -auto D:\\Out -x", false, true, "D:\\Out -x"},
      {" -automatic", false, true, "MATIC"},
      {" -noauto", true, false, "C:\\Default"},
      {" -au", false, false, "C:\\Default"},
      {" X:/dir -auto", false, false, "C:\\Default"},
      // ':' loses bit 0x20 too and becomes 0x1A; letters turn upper case.
      {" -auto:D:\\x", false, true, "\x1A" "D\x1A\\X"},
      {" -Auto   ", false, true, "C:\\Default"},
      {" nothing here", true, true, "C:\\Default"},
      {" -setup", false, false, "C:\\Default"},
      {" -auto \"D:\\Unclosed", false, true, "D:\\Unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    FakePlatform fake;
    Sfx s(fake);
    Image image = MakeImage(ImageOptions());
    fake.AddFile(fake.modulePath, image.bytes);
    s.settings = image.settings;
    // The program path is copied in so SetUpArchive finds the image added at that path; CleanUp
    // ends each case.
    s.modulePath[0] = '\0';
    std::strcpy(s.modulePath, fake.modulePath.c_str());
    SetUpArchive(s);
    // The folder is written after SetUpArchive so every case parses over the same starting value.
    std::strcpy(s.targetFolder, "C:\\Default");
    s.autoMode = c.autoBefore;
    // ParseCommandLine gets a writable copy, since the upper-casing shown above changes the text
    // it reads.
    char text[256];
    std::strcpy(text, c.arguments);
    ParseCommandLine(s, text);
    EXPECT_EQ(s.autoMode, c.autoAfter);
    EXPECT_STREQ(s.targetFolder, c.folder);
    CleanUp(s);
  }
}

// -noauto overrides the builder's SFXF_AUTO, and a quoted folder after -auto replaces the
// builder's folder.
TEST(CommandLineTest, AutoFlagCanBeTurnedOffAndAFolderGiven) {
  ImageOptions o;
  o.flags |= SFXF_AUTO;
  o.folder = "C:\\FromBuilder";
  Harness h;
  h.Run(MakeImage(o), " -noauto");
  EXPECT_FALSE(h.s.autoMode);
  Harness h2;
  h2.Run(MakeImage(o), " -auto \"E:\\Elsewhere\"");
  EXPECT_TRUE(h2.s.autoMode);
  EXPECT_STREQ(h2.s.targetFolder, "E:\\Elsewhere");
}

// A folder on the command line that does not fit is refused with exit 2,
// quoted or not; one that just fits is taken whole.
TEST(CommandLineTest, AFolderThatDoesNotFitIsRefused) {
  const std::string fits = "D:\\" + std::string(257, 'f');  // 260 characters
  // longer adds one character, 261 in all. The failure text names it whole, whether or not it was
  // quoted.
  const std::string longer = fits + "g";
  const struct {
    std::string arguments;
    int exitCode;
  } cases[] = {
      {" -auto " + fits, kExitDone},
      {" -auto \"" + fits + "\"", kExitDone},
      {" -auto " + longer, kExitFailed},
      {" -auto \"" + longer + "\" -x", kExitFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.substr(0, 12));
    Harness h;
    EXPECT_EQ(h.Run(MakeImage(ImageOptions()), c.arguments), c.exitCode);
    if (c.exitCode == kExitDone) {
      EXPECT_EQ(h.s.targetFolder, fits);
    } else {
      ASSERT_EQ(h.fake.boxes.size(), 1u);
      EXPECT_EQ(h.fake.boxes[0].text, "The unzip folder is too long (at most 260 characters): " + longer);
    }
  }
}

}  // namespace
}  // namespace sfx

namespace sfx {
namespace {

// The self-check reads the program in pieces: a marker or a CRC field that
// straddles two pieces, and images of one piece or many, verify as the
// builder's whole-image rule computes them; one changed byte anywhere fails.
TEST(StartupTest, ImageCheckAgreesWithTheWholeImageRuleAcrossPieces) {
  const uint8_t marker[8] = {'F', 'n', 'X', 's', 'e', 't', 't', 'g'};
  struct Case {
    uint32_t length, markerAt;
  };
  // Lengths and marker positions cluster just below 32768 and 65536, with 2000 as a short image.
  // The marker and the four-byte field after it therefore land at many places relative to those
  // boundaries.
  const Case cases[] = {
      {2000, 700},           {32768, 32760},        {70000, 32761}, {70000, 32764},
      {70000, 32767},        {70000, 32768 - 10},   {70000, 32768 - 12}, {70000, 65530},
      {100000, 98000},       {32768 + 11, 32768},   {70000, 300},
  };
  for (const Case& c : cases) {
    for (bool afterHeaders : {false, true}) {
      SCOPED_TRACE(std::to_string(c.length) + " marker at " + std::to_string(c.markerAt) +
                   (afterHeaders ? " after headers" : ""));
      std::vector<uint8_t> image(c.length);
      uint32_t seed = c.length ^ c.markerAt;
      // A linear congruential step fills the image with reproducible bytes, keeping the top byte
      // of each state. The seed comes from the case, so every case's filler differs.
      for (auto& b : image) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      // A PE header whose section table starts at 64 + 24 + 224.
      image[0] = 'M';
      image[1] = 'Z';
      PutU32(&image[60], 64);
      std::memcpy(&image[64], "PE\0\0", 4);
      PutU16(&image[64 + 20], 224);
      std::memcpy(&image[c.markerAt], marker, 8);
      const long start = CoveredStart(image.data(), c.length, afterHeaders);
      ASSERT_GE(start, 0);
      // The random filler could hold an earlier copy of the marker; this assertion makes sure the
      // planted one is the first.
      ASSERT_EQ(FindMarker(image.data(), c.length, marker), static_cast<long>(c.markerAt));
      // The reference CRC covers start up to the end of the marker, markerAt + 8, leaving the
      // field after it out. This whole-image value is what the piecewise check must reproduce.
      const uint32_t crc = CoveredCrc(image.data(), c.length, static_cast<uint32_t>(start), c.markerAt + 8);

      // -1: nothing changed. Bytes before start are not covered with the
      // after-headers rule, nor is the CRC field itself.
      for (long flip : {-1L, 10L, static_cast<long>(start), static_cast<long>(c.length) - 1, 40000L}) {
        // Flip 40000 is skipped for images that short, such as length 2000.
        if (flip >= static_cast<long>(c.length)) continue;
        const bool inField = flip >= static_cast<long>(c.markerAt) + 8 && flip < static_cast<long>(c.markerAt) + 12;
        // A flip counts as detectable only from start on and outside the four field bytes right
        // after the marker.
        const bool covered = flip >= start && !inField;
        FakePlatform fake;
        std::vector<uint8_t> file = image;
        // XOR 0x40 changes one bit. -1 leaves the copy untouched, so the sealed CRC must verify.
        if (flip >= 0) file[static_cast<size_t>(flip)] ^= 0x40;
        fake.AddFile(fake.modulePath, file);
        Sfx s{fake};
        // Only the after-headers flag is set, so VerifyImageCrc should pick the same start
        // CoveredStart computed for this rule.
        s.settings.flags = afterHeaders ? SFXF_CRC_AFTER_HEADERS : 0;
        s.archiveFile = fake.Open(fake.modulePath.c_str(), OpenMode::kArchive);
        bool failed = false;
        try {
          VerifyImageCrc(s, c.length, crc, marker);
        } catch (const AbortRun&) {
          failed = true;
        }
        EXPECT_EQ(failed, covered) << "flip at " << flip;
        // The test opened this handle itself, so it closes it and resets it to kBadFile before
        // checking that no block is left allocated.
        fake.Close(s.archiveFile);
        s.archiveFile = kBadFile;
        EXPECT_EQ(fake.liveBlocks, 0u);
      }
    }
  }
}

// The marker search skips ahead to candidate first bytes; it must still name
// the first complete copy and nothing that runs past the end.
TEST(StartupTest, MarkerSearchFindsTheFirstWholeCopyOnly) {
  const uint8_t marker[8] = {'V', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};
  const std::string m(reinterpret_cast<const char*>(marker), 8);
  const uint8_t runs[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'b'};  // overlaps itself
  struct Case {
    const char* name;
    std::string image;
    const uint8_t* marker;
    long want;
  };
  // "every prefix first" puts 1 + 2 + 3 + 7 = 13 bytes of partial starts before the first whole
  // copy. "self-overlapping" finds the 8-byte pattern at 3: indices 3 to 10 of the 11-byte text
  // are seven a's and the b. "last byte differs" keeps the first seven bytes and changes only the
  // eighth.
  const Case cases[] = {
      {"too short", m.substr(0, 7), marker, -1},
      {"exactly the marker", m, marker, 0},
      {"at the last place", std::string(1000, 'V') + m, marker, 1000},
      {"cut by the end", std::string(1000, 'x') + m.substr(0, 7), marker, -1},
      {"every prefix first", "V" + m.substr(0, 2) + m.substr(0, 3) + m.substr(0, 7) + m + m, marker, 13},
      {"first of two", std::string(37, 0) + m + std::string(5000, 'V') + m, marker, 37},
      {"last byte differs", std::string(9, 'V') + m.substr(0, 7) + "\x03" + "VV", marker, -1},
      {"self-overlapping", "aaaaaaaaaab", runs, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindMarker(reinterpret_cast<const uint8_t*>(c.image.data()), static_cast<uint32_t>(c.image.size()),
                         c.marker),
              c.want);
  }
  // Many candidates and near misses, against the plain byte-by-byte rule.
  std::vector<uint8_t> image(70000);
  uint32_t seed = 7;
  // Each byte is the marker byte at index (top byte % 9) % 8, so index 0 comes up twice as often
  // as the others, giving many candidate starts and near misses. A whole copy is planted at 60001.
  for (auto& b : image) b = marker[((seed = seed * 1103515245u + 12345u) >> 24) % 9 % 8];
  std::memcpy(&image[60001], marker, 8);
  // The lengths cut the image before and after the planted copy. The expected answer is whatever
  // the plain scan finds: the planted copy, an earlier chance match, or -1.
  for (uint32_t length : {70000u, 69999u, 4097u, 16u, 9u}) {
    long plain = -1;
    for (uint32_t p = 0; p + 8 <= length && plain < 0; ++p)
      if (std::memcmp(&image[p], marker, 8) == 0) plain = static_cast<long>(p);
    EXPECT_EQ(FindMarker(image.data(), length, marker), plain) << length;
  }
}

}  // namespace
}  // namespace sfx
