// Scripted use: -quiet (no box, no wait; texts to standard error or a log)
// and -test (every entry checked, nothing made), over the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "startup/program.h"
#include "startup/scripted.h"
#include "support/fake_platform.h"
#include "support/image_fixture.h"

namespace sfx {
namespace {

const char kDamagedText[] = "Zip file is damaged, truncated, or has been changed since it was created.";

// Each case builds a fresh Harness, so its own fake platform and program state keep files, boxes
// and counters from leaking between cases.
struct Harness {
  FakePlatform fake;
  Sfx s{fake};
  // Run installs the image as the program's own file and creates C:\, C:\dist and C:\Temp, with
  // TEMP naming the last. A log then has a place both beside the unzip folder and in the temporary
  // folder. The settings are handed to the program directly, and the arguments follow the quoted
  // program path, so cases pass them with their leading blank.
  int Run(const Image& image, const std::string& arguments) {
    fake.AddFile(fake.modulePath, image.bytes);
    fake.folders.insert(FakePlatform::Norm("C:\\"));
    fake.folders.insert(FakePlatform::Norm("C:\\dist"));
    fake.env["TEMP"] = "C:\\Temp";
    fake.folders.insert(FakePlatform::Norm("C:\\Temp"));
    s.settings = image.settings;
    fake.commandLine = "\"C:\\dist\\setup.exe\"" + arguments;
    return RunProgram(s, fake.commandLine.c_str());
  }
  std::string Text(const std::string& path) {
    if (!fake.HasFile(path)) return "<none>";
    const std::vector<uint8_t>& bytes = fake.File(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // Every file but the program itself.
  std::vector<std::string> Made() {
    // The list is compared by normalised path, so an empty result means the run wrote nothing, not
    // even a log.
    std::vector<std::string> made;
    for (const auto& file : fake.files)
      if (file.first != FakePlatform::Norm(fake.modulePath)) made.push_back(file.first);
    return made;
  }
};

// Builds a fresh image from the options and flips bit 0 of one byte; the offset passed in decides
// whether the self-check or the archive reader notices.
Image Damaged(const ImageOptions& o, uint32_t at) {
  Image image = MakeImage(o);
  image.bytes[at] ^= 0x01;
  return image;
}

// The mode is decided by the first option alone: "-quietly", or an option after a non-option word,
// leaves the run unscripted. Later words fill the folder, the password file, -test and -info. A
// bad later word is reported in fault while the run still counts as scripted, and -info matches
// only in lower case.
TEST(ScriptedOptionsTest, FirstOptionPicksTheModeAndTheRestIsRead) {
  struct Case {
    const char* arguments;
    bool scripted, quiet, test;
    const char* folder;
    const char* passwordFile;
    const char* fault;
    bool info = false;
  } cases[] = {
      {"", false, false, false, "", "", ""},
      {" -auto C:\\x", false, false, false, "", "", ""},
      {" -quietly", false, false, false, "", "", ""},
      // As for -auto, a slash before the option is taken as the option character.
      {" x:/dir -quiet", false, false, false, "", "", ""},
      {" -quiet", true, true, false, "", "", ""},
      {" -QUIET C:\\Target", true, true, false, "C:\\Target", "", ""},
      {" /Quiet \"C:\\My Target\" ignored", true, true, false, "C:\\My Target", "", ""},
      {" -quiet C:\\My Target  ", true, true, false, "C:\\My Target", "", ""},
      {" -quiet /opt/app", true, true, false, "/opt/app", "", ""},
      {" -quiet -password-file pw.txt C:\\T", true, true, false, "C:\\T", "pw.txt", ""},
      {" -quiet -password-file \"my pw.txt\" -test", true, true, true, "", "my pw.txt", ""},
      {" -test", true, false, true, "", "", ""},
      {" -test -QUIET", true, true, true, "", "", ""},
      {" -quiet -info", true, true, false, "", "", "", true},
      {" -quiet C:\\my-info", true, true, false, "C:\\my-info", "", "", false},
      {" -quiet -INFO", true, true, false, "", "", "Unknown option: -INFO"},
      {" -quiet -bogus C:\\T", true, true, false, "", "", "Unknown option: -bogus"},
      {" -quiet -password-file ", true, true, false, "", "", "-password-file needs the name of a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScriptedOptions o;
    EXPECT_EQ(ReadScriptedOptions(c.arguments, o), c.scripted);
    // Options are filled in only for scripted runs, so the other fields are checked only then.
    if (!c.scripted) continue;
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.test, c.test);
    EXPECT_STREQ(o.folder, c.folder);
    EXPECT_EQ(o.folderGiven, c.folder[0] != '\0');
    EXPECT_STREQ(o.passwordFile, c.passwordFile);
    EXPECT_STREQ(o.fault, c.fault);
    EXPECT_EQ(o.info, c.info);
  }
  // A 300-character folder does not fit: the run still counts as scripted, the folder stays empty
  // and the fault says it is too long.
  ScriptedOptions o;
  EXPECT_TRUE(ReadScriptedOptions((" -quiet " + std::string(300, 'x')).c_str(), o));
  EXPECT_STREQ(o.folder, "");
  EXPECT_NE(std::strstr(o.fault, "too long"), nullptr);
}

// Each box type maps to the answer that leaves things as they are: OK where OK is the only button,
// No wherever No is offered (with or without Cancel), Cancel for OK/Cancel, and Abort for
// abort/retry/ignore.
TEST(QuietRunTest, QuestionsGetTheAnswerThatChangesNothing) {
  EXPECT_EQ(QuietOutput::SafeAnswer(kBoxOk | kBoxError), kAnswerOk);
  EXPECT_EQ(QuietOutput::SafeAnswer(kBoxYesNoCancel), kAnswerNo);
  EXPECT_EQ(QuietOutput::SafeAnswer(kBoxYesNo | kBoxQuestion | kBoxSecondDefault), kAnswerNo);
  EXPECT_EQ(QuietOutput::SafeAnswer(kBoxOkCancel), kAnswerCancel);
  EXPECT_EQ(QuietOutput::SafeAnswer(kBoxAbortRetryIgnore), kAnswerAbort);
}

// Every way a quiet run ends: no box, the exit code, and the texts in the
// log beside the unzip folder (the program has no standard error here).
TEST(QuietRunTest, EachOutcomeEndsWithoutABoxAndLeavesItsTextsInTheLog) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string prompt;
    bool damageImage, damageEntry, existing;
    int exitCode;
    std::vector<std::string> logHolds;
    const char* helloText;  // what C:\Out\hello.txt holds afterwards
  } cases[] = {
      {"good", 0, "", false, false, false, kExitDone, {"1 file(s) unzipped successfully"}, "Hello, world\n"},
      {"damaged image", 0, "", true, false, false, kExitFailed, {kHeaderCorruptText, "Unzip failed."}, "<none>"},
      {"damaged entry", 0, "", false, true, false, kExitFailed, {"Bad CRC", "Unzip failed."}, "<none>"},
      {"existing file kept", 0, "", false, false, true, kExitDone,
       {"already exists.  Overwrite file?\r\n(unattended run: answered No)", "0 file(s) unzipped"}, "old"},
      {"existing file replaced with the builder's flag", SFXF_OVERWRITE, "", false, false, true, kExitDone,
       {"1 file(s) unzipped"}, "Hello, world\n"},
      {"encrypted, no password", SFXF_PASSWORD, "", false, false, false, kExitFailed,
       {"No password specified", "Unzip failed."}, "<none>"},
      {"question, unattended runs not allowed", SFXF_PROMPT_YESNO, "Install it?", false, false, false,
       kExitFailed, {"did not allow unattended runs:\r\nInstall it?"}, "<none>"},
      {"question, unattended runs allowed", SFXF_PROMPT_YESNO | SFXF_AUTO, "Install it?", false, false, false,
       kExitDone, {"Install it?\r\n(unattended run: answered Yes", "1 file(s) unzipped"}, "Hello, world\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions o;
    o.flags |= c.flags;
    o.prompt = c.prompt;
    Image image = MakeImage(o);
    // Offset 450 lies in the part the self-check covers (the start-up tests show it gives the
    // header-corrupt text), so the run stops before anything is unzipped.
    if (c.damageImage) image = Damaged(o, 450);
    // 30 is the fixed size of a zip local file header and 9 the length of the name hello.txt, so
    // the flip lands 3 bytes into that entry's data, which the self-check does not cover; only the
    // entry's CRC check catches it.
    if (c.damageEntry) image = Damaged(o, image.settings.archiveOffset + 30 + 9 + 3);
    Harness h;
    // An old three-byte hello.txt in an existing C:\Out makes the run meet the overwrite question.
    // Without SFXF_OVERWRITE the unattended answer is No, and "old" stays.
    if (c.existing) {
      h.fake.folders.insert(FakePlatform::Norm("C:\\Out"));
      h.fake.AddFile("C:\\Out\\hello.txt", {'o', 'l', 'd'});
    }
    // The unzip folder is C:\Out and the fake has no standard error, so the texts are expected in
    // C:\setup.log, in the folder's parent.
    EXPECT_EQ(h.Run(image, " -quiet C:\\Out"), c.exitCode);
    EXPECT_TRUE(h.fake.boxes.empty());
    const std::string log = h.Text("C:\\setup.log");
    for (const std::string& text : c.logHolds) EXPECT_NE(log.find(text), std::string::npos) << log;
    EXPECT_EQ(h.Text("C:\\Out\\hello.txt"), c.helloText);
    // Failing runs must release every block and close every handle just as good ones do.
    EXPECT_EQ(h.fake.liveBlocks, 0u);
    EXPECT_EQ(h.fake.OpenHandles(), 0);
  }
}

// With a standard error stream, -info sends the info text there instead of showing a box, exits
// done and creates no file. The second run has a folder name that merely contains the word.
TEST(QuietRunTest, InfoIsAnOptionOfItsOwnAndGoesWhereTheBoxesGo) {
  ImageOptions o;
  o.info = "About this archive";
  Harness h;
  h.fake.diagnosticStream = true;
  EXPECT_EQ(h.Run(MakeImage(o), " -quiet -info"), kExitDone);
  EXPECT_TRUE(h.fake.boxes.empty());
  EXPECT_EQ(h.fake.diagnostics, std::vector<std::string>{"About this archive"});
  EXPECT_TRUE(h.Made().empty());
  // In the folder the word asks nothing: the run unzips.
  Harness folder;
  folder.fake.diagnosticStream = true;
  EXPECT_EQ(folder.Run(MakeImage(o), " -quiet C:\\my-info"), kExitDone);
  EXPECT_TRUE(folder.fake.diagnostics.empty());
  EXPECT_EQ(folder.Made(), std::vector<std::string>{FakePlatform::Norm("C:\\my-info\\hello.txt")});
}

// Exactly one diagnostic line, the header-corrupt text, is written. Made being empty shows that no
// log file is created when standard error exists.
TEST(QuietRunTest, WithStandardErrorTheTextsGoThereAndNoLogIsWritten) {
  ImageOptions o;
  Harness h;
  h.fake.diagnosticStream = true;
  EXPECT_EQ(h.Run(Damaged(o, 450), " -quiet C:\\Out"), kExitFailed);
  EXPECT_TRUE(h.fake.boxes.empty());
  ASSERT_EQ(h.fake.diagnostics.size(), 1u);
  EXPECT_EQ(h.fake.diagnostics[0], kHeaderCorruptText);
  EXPECT_TRUE(h.Made().empty());
  // A good run says nothing there.
  Harness good;
  good.fake.diagnosticStream = true;
  EXPECT_EQ(good.Run(MakeImage(o), " -quiet C:\\Out"), kExitDone);
  EXPECT_TRUE(good.fake.diagnostics.empty());
  EXPECT_EQ(good.Made(), std::vector<std::string>{FakePlatform::Norm("C:\\Out\\hello.txt")});
}

TEST(QuietRunTest, TheLogGoesToTheTemporaryFolderWhenTheParentRefusesIt) {
  ImageOptions o;
  Harness h;
  // The folder's parent takes no file.
  h.fake.failPath = [](Op op, const std::string& path) {
    return op == Op::Create && path.find("Temp") == std::string::npos && path.find("Out") == std::string::npos;
  };
  EXPECT_EQ(h.Run(Damaged(o, 450), " -quiet C:\\Out"), kExitFailed);
  // The refused log is absent; the same text lands in C:\Temp\setup.log instead.
  EXPECT_EQ(h.Text("C:\\setup.log"), "<none>");
  EXPECT_NE(h.Text("C:\\Temp\\setup.log").find(kHeaderCorruptText), std::string::npos);
  // No temporary file is left behind anywhere.
  for (const std::string& made : h.Made()) EXPECT_EQ(made.find("~sfx"), std::string::npos) << made;
}

// C:\setup.log becomes a link to C:\elsewhere.txt, and its own file entry is then erased, leaving
// only the link. The run must create a new log rather than follow the link, so elsewhere.txt still
// reads "keep".
TEST(QuietRunTest, AnEarlierLogIsReplacedNotWrittenThrough) {
  ImageOptions o;
  Harness h;
  h.fake.AddFile("C:\\setup.log", {'o', 'l', 'd'});
  h.fake.AddFile("C:\\elsewhere.txt", {'k', 'e', 'e', 'p'});
  h.fake.links[FakePlatform::Norm("C:\\setup.log")] = FakePlatform::Norm("C:\\elsewhere.txt");
  h.fake.files.erase(FakePlatform::Norm("C:\\setup.log"));
  EXPECT_EQ(h.Run(MakeImage(o), " -quiet C:\\Out"), kExitDone);
  EXPECT_EQ(h.Text("C:\\elsewhere.txt"), "keep");
  EXPECT_NE(h.Text("C:\\setup.log").find("1 file(s) unzipped"), std::string::npos);
}

// -test reads every entry and makes nothing; with -quiet it says nothing.
TEST(TestRunTest, QuietTestMakesNothingAndTellsOnlyByItsExitCode) {
  struct Case {
    const char* name;
    bool damageEntry;
    uint32_t flags;
    int exitCode;
  } cases[] = {
      {"good", false, 0, kExitDone},
      {"damaged entry", true, 0, kExitFailed},
      {"encrypted, no password", false, SFXF_PASSWORD, kExitFailed},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? ", standard error" : ", no standard error"));
      ImageOptions o;
      o.flags |= c.flags;
      // The tree holds a folder entry and two files. The third field, 8, is the zip method number
      // for deflate, so two.txt's 5000 repeated bytes are stored compressed.
      o.entries = {{"dir/", ""}, {"dir/hello.txt", "Hello, world\n"}, {"two.txt", std::string(5000, 'x'), 8}};
      Image image = MakeImage(o);
      if (c.damageEntry) {
        // A byte of the last entry's deflated data (its local header's name comes first).
        const char name[] = "two.txt";
        auto at = std::search(image.bytes.begin(), image.bytes.end(), name, name + 7);
        ASSERT_NE(at, image.bytes.end());
        // std::search finds the first occurrence of the name. Skipping its 7 bytes and 2 more puts
        // the flipped bit inside the data that follows the local header's name.
        at[7 + 2] ^= 0x10;
      }
      Harness h;
      h.fake.diagnosticStream = stream;
      EXPECT_EQ(h.Run(image, " -test -quiet C:\\Out"), c.exitCode);
      EXPECT_TRUE(h.fake.boxes.empty());
      EXPECT_TRUE(h.fake.diagnostics.empty());
      EXPECT_TRUE(h.Made().empty());
      EXPECT_TRUE(h.fake.createdFolders.empty());
      // The call counters show that no file or folder creation was even attempted, so a quiet test
      // run leaves no log behind either.
      EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Create)], 0);
      EXPECT_EQ(h.fake.calls[static_cast<int>(Op::CreateFolder)], 0);
      if (c.exitCode == kExitDone) {
        // The folder entry is not counted: only the two files make filesDone 2.
        EXPECT_EQ(h.s.report.filesDone, 2u);
      }
    }
  }
}

TEST(TestRunTest, TheTestChecksSizesAndTheDirectoryAsARunDoes) {
  ImageOptions o;
  o.entries = {{"a.txt", "first"}, {"b.txt", "second"}};
  Image image = MakeImage(o);
  // The central record of b.txt names another size than its local header.
  const uint8_t central[4] = {'P', 'K', 1, 2};
  // The first search finds a.txt's central record. The second, started one byte past it, finds
  // b.txt's, so the size change hits only the second entry.
  auto at = std::search(image.bytes.begin(), image.bytes.end(), central, central + 4);
  at = std::search(at + 1, image.bytes.end(), central, central + 4);
  ASSERT_NE(at, image.bytes.end());
  at[24] ^= 0x01;  // uncompressed size
  Harness h;
  EXPECT_EQ(h.Run(image, " -test -quiet"), kExitFailed);
  EXPECT_TRUE(h.Made().empty());
  // a.txt passes before b.txt's mismatch is found. The test therefore compares the central and
  // local sizes and stops at the second entry.
  EXPECT_EQ(h.s.report.filesDone, 1u);
}

// The test names the entry it failed in, and none when the archive itself
// fails after its entries.
TEST(TestRunTest, OnlyAFailureInsideAnEntryNamesIt) {
  ImageOptions o;
  o.entries = {{"a.txt", "first"}, {"b.txt", "second"}};
  {
    Image image = MakeImage(o);
    // The sum walks a.txt's 30-byte local header, its 5-byte name and its 5 bytes of data. It then
    // walks b.txt's header and name and lands 2 bytes into b.txt's data.
    image.bytes[image.settings.archiveOffset + 30 + 5 + 5 + 30 + 5 + 2] ^= 0x01;  // b.txt's data
    Harness h;
    EXPECT_EQ(h.Run(image, " -test -quiet"), kExitFailed);
    EXPECT_STREQ(h.s.report.displayName, "b.txt");
  }
  {
    Image image = MakeImage(o);
    // The end record lists one entry more than there are.
    image.bytes[image.settings.endDirOffset + 8]++;
    image.bytes[image.settings.endDirOffset + 10]++;
    Harness h;
    EXPECT_EQ(h.Run(image, " -test -quiet"), kExitFailed);
    // Both real entries pass, so filesDone is 2. Since the failure comes after them, displayName
    // stays empty.
    EXPECT_EQ(h.s.report.filesDone, 2u);
    EXPECT_STREQ(h.s.report.displayName, "");
  }
}

// The first line ends at CR or LF. A leading line end or an empty file gives no password, and an
// embedded NUL makes the file unreadable. 1024 characters is the longest accepted; one more is
// refused as too long. Each refusal throws AbortRun after exactly one box.
TEST(PasswordFileTest, TheFirstLineIsThePassword) {
  const std::string longest(1024, 'p');
  struct Case {
    std::string content;
    const char* password;  // null: refused
    const char* text;
  } cases[] = {
      {"secret\n", "secret", ""},
      {"secret\r\nsecond line\n", "secret", ""},
      {"no line end", "no line end", ""},
      {"\nsecret\n", nullptr, "holds no password"},
      {"", nullptr, "holds no password"},
      {std::string("se\0cret\n", 8), nullptr, "cannot be read"},
      {longest + "\n", longest.c_str(), ""},
      {longest + "p", nullptr, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    FakePlatform fake;
    Sfx s{fake};
    fake.AddFile("C:\\pw.txt", std::vector<uint8_t>(c.content.begin(), c.content.end()));
    bool refused = false;
    try {
      LoadPasswordFile(s, "C:\\pw.txt");
    } catch (const AbortRun&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.password == nullptr);
    if (c.password != nullptr) {
      ASSERT_NE(s.password, nullptr);
      EXPECT_STREQ(s.password, c.password);
    } else {
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_NE(fake.boxes[0].text.find(c.text), std::string::npos) << fake.boxes[0].text;
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
    // The password block was obtained from the fake platform and is freed through it, so each case
    // ends without a live block.
    if (s.password != nullptr) fake.Free(s.password);
  }
  FakePlatform fake;
  Sfx s{fake};
  // A file that does not exist aborts the run too.
  EXPECT_THROW(LoadPasswordFile(s, "C:\\missing.txt"), AbortRun);
}

}  // namespace
}  // namespace sfx
