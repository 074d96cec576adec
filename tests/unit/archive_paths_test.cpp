// Entry names to output paths, folder creation, names that must stay inside
// the unzip folder, and the path rules the dialog shares.
#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;

// Folder and entry name to the file written and the folders created for it.
struct PathCase {
  // Folder copied into targetFolder before the run; an empty one leaves the output path relative,
  // as the "docs\\a.txt" case shows.
  const char* folder;
  const char* name;
  const char* file;
  std::vector<std::string> created;
};

// Joining drops a leading slash and "." components, collapses doubled separators of either kind
// and turns '/' into '\'; for example "a//b\\\\c.txt" under D:\Out gives D:\Out\a\b\c.txt, with
// D:\Out, D:\Out\a and D:\Out\a\b made in that order.
TEST(ArchivePathTest, FolderAndNameToOutputPath) {
  const PathCase cases[] = {
      {"D:\\Out", "/docs/a.txt", "D:\\Out\\docs\\a.txt", {"D:\\Out", "D:\\Out\\docs"}},
      {"D:\\Out\\", "docs/a.txt", "D:\\Out\\docs\\a.txt", {"D:\\Out", "D:\\Out\\docs"}},
      {"D:/Out/", "docs\\sub\\a.txt", "D:\\Out\\docs\\sub\\a.txt", {"D:\\Out", "D:\\Out\\docs", "D:\\Out\\docs\\sub"}},
      {"D:\\Out", "a//b\\\\c.txt", "D:\\Out\\a\\b\\c.txt", {"D:\\Out", "D:\\Out\\a", "D:\\Out\\a\\b"}},
      {"D:\\", "a.txt", "D:\\a.txt", {}},
      {"C:\\dist", "x.txt", "C:\\dist\\x.txt", {}},
      {"", "docs/a.txt", "docs\\a.txt", {"docs"}},
      {"\\rooted", "a.txt", "\\rooted\\a.txt", {"\\rooted"}},
      {"\\\\server\\share\\x", "f.txt", "\\\\server\\share\\x\\f.txt", {"\\\\server\\share\\x"}},
      {"\\\\server\\share", "y/f.txt", "\\\\server\\share\\y\\f.txt", {"\\\\server\\share\\y"}},
      {"D:\\Out", "./a/./b.txt", "D:\\Out\\a\\b.txt", {"D:\\Out", "D:\\Out\\a"}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    Harness h;
    h.Load({{c.name, "content"}});
    std::strcpy(h.s.targetFolder, c.folder);
    h.fake.folders.insert("D:\\");
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
    EXPECT_EQ(h.Text(c.file), "content");
    EXPECT_EQ(h.fake.createdFolders, c.created);
  }
}

// With drives off, names are joined with '/' into displayName, while createdFolders holds the
// fake's normalized form with backslashes; the folder's own doubled slash in "/tmp//out" is kept
// as given.
TEST(ArchivePathTest, PosixPathsUseSlashesAndKnowNoDrives) {
  const PathCase cases[] = {
      {"/tmp/out", "docs\\a.txt", "/tmp/out/docs/a.txt", {"\\tmp\\out", "\\tmp\\out\\docs"}},
      {"/tmp/out/", "/a.txt", "/tmp/out/a.txt", {"\\tmp\\out"}},
      {"/tmp//out", "a.txt", "/tmp//out/a.txt", {"\\tmp\\\\out"}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.fake.drives = false;
    h.Load({{c.name, "content"}});
    std::strcpy(h.s.targetFolder, c.folder);
    // \tmp is the normalized form of /tmp, so only /tmp/out and deeper levels are created.
    h.fake.folders.insert("\\tmp");
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
    EXPECT_STREQ(h.s.report.displayName, c.file);
    EXPECT_EQ(h.Text(c.file), "content");
    EXPECT_EQ(h.fake.createdFolders, c.created);
  }
}

// A folder entry with a leading slash writes no file but creates each level below the target
// folder, top down.
TEST(ArchivePathTest, DirectoryEntriesCreateEveryLevel) {
  Harness h;
  h.Load({{"/docs/img/", ""}});
  std::strcpy(h.s.targetFolder, "D:\\Out");
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.fake.createdFolders, (std::vector<std::string>{"D:\\Out", "D:\\Out\\docs", "D:\\Out\\docs\\img"}));
}

// Names that could reach outside the folder, or name a device, end the run
// before anything of the entry exists; entries before them are kept.
TEST(ArchivePathTest, UnsafeNamesAreRefusedWithNothingCreated) {
  // The three texts are printf formats; the entry's name is filled into %s below to build the
  // exact expected box.
  const char* outside = "The entry \"%s\" points outside the unzip folder - unzip operation cancelled.";
  const char* device = "The entry \"%s\" names a device or holds a ':' - unzip operation cancelled.";
  const char* forbidden = "The entry \"%s\" holds a character that names cannot hold here - unzip operation cancelled.";
  const struct {
    const char* name;
    // Also chooses the platform: true runs with drives under C:\out, false without them under
    // /out.
    bool devices;  // the system knows device names and streams
    const char* message;
  } cases[] = {
      {"../evil", false, outside},
      {"a/../../evil", false, outside},
      {"a\\..\\..\\evil", false, outside},
      {"..", false, outside},
      {"../", false, outside},
      {"sub/../", false, outside},
      {"//abs", false, outside},
      {"\\\\server\\share\\x", false, outside},
      {"/\\x", false, outside},
      {"C:x", false, outside},
      {"c:\\windows\\x", false, outside},
      {"/C:x", false, outside},
      {"a/.. /x", true, outside},
      {"a/.../x", true, outside},
      {"a/b:stream", true, device},
      {"CON", true, device},
      {"con.txt", true, device},
      {"dir/Nul .txt", true, device},
      {"COM1.log", true, device},
      {"lpt9", true, device},
      {"aux/", true, device},
      {"PRN.", true, device},
      {"COM\xB9.txt", true, device},
      {"x*?.txt", true, forbidden},
      {"a/b|c", true, forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.fake.drives = c.devices;
    // first.txt comes before the refused entry, so exactly one file should exist when the run
    // stops.
    h.Load({{"first.txt", "1"}, {c.name, "evil"}});
    std::strcpy(h.s.targetFolder, c.devices ? "C:\\out" : "/out");
    // The output folder already exists under its normalized name, so an empty createdFolders shows
    // the refused entry made nothing.
    h.fake.folders.insert(FakePlatform::Norm(c.devices ? "C:\\out" : "/out"));
    // Count before the run, so the check after it counts only files the run added.
    size_t files = h.fake.files.size();
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    char expected[400];
    std::snprintf(expected, sizeof expected, c.message, c.name);
    EXPECT_EQ(h.LastBox(), expected);
    EXPECT_TRUE(h.fake.createdFolders.empty());
    EXPECT_EQ(h.fake.files.size(), files + 1);  // first.txt alone
    EXPECT_EQ(h.s.report.filesDone, 1u);
  }
}

// Without drives, device names, ':' streams, "x/.. /y", "..." and '*' or '?' all extract, where
// the test above refuses them with drives.
TEST(ArchivePathTest, NamesThatAreFineWhereTheSystemHasNoDevices) {
  for (const char* name : {"CON", "x/a:b", "x/.. /y", "NUL.txt", "...", "x*?.txt"}) {
    SCOPED_TRACE(name);
    Harness h;
    h.fake.drives = false;
    h.Load({{name, "ok"}});
    std::strcpy(h.s.targetFolder, "/out");
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
  }
  // Names that only look close to a device.
  for (const char* name : {"CONSOLE.txt", "COM0", "LPT10", "nul_", "a/console"}) {
    SCOPED_TRACE(name);
    Harness h;
    // fake.drives is left as the harness sets it, not switched off as in the loop above.
    h.Load({{name, "ok"}});
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
  }
}

TEST(ArchivePathTest, OutputPathLongerThanItsBufferIsRefused) {
  std::string folder = "C:\\" + std::string(200, 'f');
  // The folder is 203 characters, so fits is 59 and tooLong 60; with the joining '\' the output
  // paths come to 263 and 264 characters.
  std::string fits(263 - folder.size() - 1, 'n'), tooLong(264 - folder.size() - 1, 'n');
  for (const std::string* name : {&fits, &tooLong}) {
    bool ok = name == &fits;
    SCOPED_TRACE(ok ? "263 characters" : "264 characters");
    Harness h;
    h.Load({{*name, "x"}});
    std::strcpy(h.s.targetFolder, folder.c_str());
    EXPECT_EQ(h.Run(), ok ? 0 : ABORT_FAILED);
    // The refusal comes before any folder for the entry is created.
    if (!ok) {
      EXPECT_EQ(h.LastBox(), "The output path for \"" + *name + "\" is too long - unzip operation cancelled.");
      EXPECT_TRUE(h.fake.createdFolders.empty());
    }
  }
  // A folder entry is held to the same limit.
  Harness h;
  // The trailing slash makes this a folder entry whose path is the same 264 characters.
  h.Load({{tooLong + "/", ""}});
  std::strcpy(h.s.targetFolder, folder.c_str());
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_TRUE(h.fake.createdFolders.empty());
}

TEST(ArchivePathTest, InvalidDriveAndFolderThatCannotBeMade) {
  {
    Harness h;
    h.Load({{"a/b.txt", "x"}});
    // The fake does not know Q as a drive, so the run stops before any folder is created.
    std::strcpy(h.s.targetFolder, "Q:\\Out");
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.LastBox(), "Drive Q is not a valid drive, unzip operation cancelled.");
    EXPECT_TRUE(h.fake.createdFolders.empty());
  }
  {
    Harness h;  // no drives: the drive test is not made
    h.fake.drives = false;
    h.Load({{"b.txt", "x"}});
    std::strcpy(h.s.targetFolder, "Q:");
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
  }
  {
    Harness h;
    h.Load({{"a/b/c.txt", "x"}});
    // Only the creation of C:\out\a\b fails; the levels made before it stay, as createdFolders
    // shows.
    h.fake.failPath = [](Op op, const std::string& p) { return op == Op::CreateFolder && p == "C:\\out\\a\\b"; };
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.LastBox(), "Could not create \"C:\\out\\a\\b\" - unzip operation cancelled.");
    EXPECT_EQ(h.fake.createdFolders, (std::vector<std::string>{"C:\\out", "C:\\out\\a"}));
  }
  {
    Harness h;  // a file where a folder is needed stays; the entry is refused
    h.Load({{"a/b.txt", "x"}});
    h.fake.folders.insert("C:\\out");
    // A file sits where the entry needs the folder C:\out\a.
    h.fake.AddFile("C:\\out\\a", {'f'});
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.LastBox(), "The entry \"a/b.txt\" cannot be unzipped: \"C:\\out\\a\" is a link, a file or a "
                           "special file, not a folder - unzip operation cancelled.");
    // The existing file keeps its one byte.
    EXPECT_EQ(h.Text("C:\\out\\a"), "f");
  }
}

// Yields the text after the last '\' or '/'; a trailing separator gives "", and a name whose only
// separator leads, such as "/x", is returned whole.
TEST(ArchivePathRulesTest, LastComponent) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {{"C:\\a\\b.txt", "b.txt"}, {"a/b/c", "c"}, {"dir\\", ""}, {"\\x", "\\x"},
               {"/x", "/x"},           {"name", "name"}, {"", ""},      {"a\\/b", "b"}};
  for (const auto& c : cases) EXPECT_STREQ(LastComponent(c.path), c.last) << c.path;
}

// Appending adds '\' unless the path already ends in '\' or '/'; stripping removes one trailing
// '\' only, so "ab\\" becomes "ab" while C:\, the two-character "a\\", a doubled "x\\\\" and
// "/tmp/" stay as they are.
TEST(ArchivePathRulesTest, AppendAndStripSeparators) {
  const struct {
    const char* path;
    const char* appended;
    const char* stripped;
  } cases[] = {
      {"", "\\", ""},
      {"C:\\Out", "C:\\Out\\", "C:\\Out"},
      {"C:\\Out\\", "C:\\Out\\", "C:\\Out"},
      {"C:\\", "C:\\", "C:\\"},
      {"\\", "\\", "\\"},
      {"ab\\", "ab\\", "ab"},
      {"a\\", "a\\", "a\\"},  // two characters: left alone
      {"x\\\\", "x\\\\", "x\\\\"},
      {"/tmp/", "/tmp/", "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char buffer[kPathBuffer];
    std::strcpy(buffer, c.path);
    AppendSeparator(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.appended);
    std::strcpy(buffer, c.path);
    StripTrailingSeparator(buffer);
    EXPECT_STREQ(buffer, c.stripped);
  }
  // Four bytes hold "abc" and its terminator; a separator would need a fifth.
  char full[4] = "abc";
  AppendSeparator(full, sizeof full);  // no room: unchanged
  EXPECT_STREQ(full, "abc");
}

TEST(ArchivePathRulesTest, UnsupportedCharacters) {
  FakePlatform fake;
  // These bytes start double-byte characters, so the byte after each is a trail byte; a trail byte
  // equal to '\' or '/' is flagged, while a lead byte at the end of the string is not.
  fake.leadBytes = {0x81, 0x95};
  Sfx s(fake);
  const struct {
    const char* path;
    bool unsupported;
  } cases[] = {
      {"", false},
      {"C:\\plain/path", false},
      {"C:\\\x95\\folder", true},   // trail byte 0x5C
      {"C:\\\x81/x", true},         // trail byte '/'
      {"C:\\\x81\x41\\x", false},   // a double-byte character, then a separator
      {"C:\\\x95", false},          // a lead byte at the end
  };
  for (const auto& c : cases) EXPECT_EQ(HasUnsupportedChars(s, c.path), c.unsupported) << c.path;
  EXPECT_FALSE(HasUnsupportedChars(s, nullptr));
}

// Search order: TMP, then TEMP, then TMPDIR where there are no drives, then the system folder's
// TEMP, created if absent, and /tmp without drives; empty, over-long or flagged values are passed
// over, and only with drives is a trailing backslash stripped.
TEST(ArchivePathRulesTest, DefaultUnzipFolder) {
  const std::string longValue(300, 'L');
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool drives;
    std::string systemFolder;
    const char* result;  // null: none found
    bool createsTemp;
  } cases[] = {
      {"TMP first", {{"TMP", "C:\\Tmp"}, {"TEMP", "E:\\Temp"}}, true, "C:\\WINDOWS", "C:\\Tmp", false},
      {"TEMP with a trailing backslash", {{"TEMP", "E:\\Tmp\\"}}, true, "C:\\WINDOWS", "E:\\Tmp", false},
      {"empty TMP is passed over", {{"TMP", ""}, {"TEMP", "E:\\T"}}, true, "C:\\WINDOWS", "E:\\T", false},
      {"over-long TMP is passed over", {{"TMP", longValue}, {"TEMP", "E:\\T"}}, true, "C:\\WINDOWS", "E:\\T", false},
      {"unsupported characters", {{"TMP", "C:\\\x95\\x"}}, true, "C:\\WINDOWS", "C:\\WINDOWS\\TEMP", true},
      {"system TEMP folder", {}, true, "C:\\WINDOWS", "C:\\WINDOWS\\TEMP", true},
      {"system root", {}, true, "C:\\", "C:\\TEMP", true},
      {"nothing", {}, true, "", nullptr, false},
      {"POSIX: TMPDIR", {{"TMPDIR", "/var/tmp/"}}, false, "", "/var/tmp/", false},
      {"POSIX: /tmp", {}, false, "", "/tmp", false},
      {"POSIX: TMP still first", {{"TMP", "/t1"}, {"TMPDIR", "/t2"}}, false, "", "/t1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.leadBytes = {0x95};
    fake.env = c.env;
    fake.drives = c.drives;
    fake.systemFolder = c.systemFolder;
    // The harness is here only to supply a catalogue; s runs against the separately configured
    // fake of this case.
    Harness h;  // for the catalogue
    h.Load(std::vector<Record>{});
    Sfx s(fake);
    s.catalogue = h.s.catalogue;
    char folder[kPathBuffer] = "unchanged";
    // On failure the buffer keeps "unchanged", so nothing is written into it.
    EXPECT_EQ(DefaultUnzipFolder(s, folder), c.result != nullptr);
    EXPECT_STREQ(folder, c.result ? c.result : "unchanged");
    EXPECT_EQ(fake.createdFolders.size(), c.createsTemp ? 1u : 0u);
    // Cleared so s holds no pointer into h's catalogue when both go out of scope.
    s.catalogue = nullptr;
  }
}

// A file at the system TEMP path fails the search and is not replaced; once it is a folder it is
// used as found, with nothing created.
TEST(ArchivePathRulesTest, SystemTempThatIsAFileDoesNotPass) {
  Harness h;
  h.Load(std::vector<Record>{});
  h.fake.AddFile("C:\\WINDOWS\\TEMP", {'x'});
  char folder[kPathBuffer] = "";
  EXPECT_FALSE(DefaultUnzipFolder(h.s, folder));
  h.fake.files.clear();
  h.fake.folders.insert("C:\\WINDOWS\\TEMP");
  EXPECT_TRUE(DefaultUnzipFolder(h.s, folder));
  EXPECT_STREQ(folder, "C:\\WINDOWS\\TEMP");
  EXPECT_TRUE(h.fake.createdFolders.empty());
}

// An empty target takes the default (TMP here), "." becomes the program's folder C:\dist, and
// anything else, "./x" included, is kept as given.
TEST(ArchivePathRulesTest, InitialUnzipFolder) {
  const struct {
    const char* target;
    const char* result;
  } cases[] = {{"", "C:\\T"}, {".", "C:\\dist"}, {"D:\\Given", "D:\\Given"}, {"./x", "./x"}};
  for (const auto& c : cases) {
    Harness h;
    h.Load(std::vector<Record>{});
    h.fake.env["TMP"] = "C:\\T";
    std::strcpy(h.s.targetFolder, c.target);
    InitialUnzipFolder(h.s);
    EXPECT_STREQ(h.s.targetFolder, c.result) << c.target;
  }
}

// Where the temporary folder is shared (no drives), the default is a new
// private folder named after the program; it goes again when unused, and
// the shared folder stays when none can be made.
TEST(ArchivePathRulesTest, PosixDefaultIsAPrivateFolderOfTheRun) {
  for (bool canMake : {true, false}) {
    Harness h;
    h.fake.drives = false;
    h.fake.systemFolder.clear();
    h.Load(std::vector<Record>{});
    std::strcpy(h.s.modulePath, "/home/u/setup.sfx");
    h.s.targetFolder[0] = '\0';
    h.fake.folders.insert("\\tmp");
    // The first private-folder request fails, so the target falls back to the shared /tmp.
    if (!canMake) h.fake.FailAt(Op::PrivateFolder, 1);
    InitialUnzipFolder(h.s);
    // The name comes from the module's file name without its extension: both setup.sfx and setup
    // give the same folder.
    EXPECT_STREQ(h.s.targetFolder, canMake ? "/tmp/setup.Xq3v9Z" : "/tmp");
    EXPECT_EQ(h.fake.folders.count("\\tmp\\setup.Xq3v9Z"), canMake ? 1u : 0u);
    // Nothing was extracted, so CleanUp removes the private folder; where none was made the count
    // stays zero.
    CleanUp(h.s);
    EXPECT_EQ(h.fake.folders.count("\\tmp\\setup.Xq3v9Z"), 0u);
  }
  // Used, it stays.
  Harness h;
  h.fake.drives = false;
  h.fake.systemFolder.clear();
  h.fake.folders.insert("\\tmp");
  h.fake.modulePath = "/home/u/setup";
  h.Load({{"a.txt", "x"}});
  h.s.targetFolder[0] = '\0';
  InitialUnzipFolder(h.s);
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  CleanUp(h.s);
  // After a run wrote a.txt into it, CleanUp keeps the folder and its file.
  EXPECT_EQ(h.Text("/tmp/setup.Xq3v9Z/a.txt"), "x");
}

}  // namespace
}  // namespace sfx
