// Files finished on a second thread: every run must end as it does on one
// thread, with the same code, the same boxes in the same order, the same
// files present when each box shows, and the same files at the end. The
// fake hands work to the helper as late as it can (tests/support).
#include <map>
#include <set>

#include "support/archive_kit.h"
#include "support/zlib_raw.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;
using test::ScriptedUi;

// Holds what one run left behind, so a run with the helper thread can be compared field by field
// with a run without it. It keeps the code, the stop flag, the box texts in order, the set of
// files present as each box showed, the final contents and folders under the output folder, the
// count of files done, the handles still open, and how many helpers started.
struct Outcome {
  int code = 0;
  bool stoppedByUser = false;
  std::vector<std::string> boxes;
  std::vector<std::set<std::string>> filesAtBox;
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  uint32_t filesDone = 0;
  int openHandles = 0;
  int helpers = 0;
};

// Holds a scenario's entries, which go after the leading 0.txt, and a script. The script runs on
// the fresh harness and UI before the run, to set up failures, answers or hooks.
struct Scenario {
  const char* name;
  std::vector<Record> records;
  std::function<void(Harness&, ScriptedUi&)> script;
};

// Gives every run a new harness, so the two runs of a scenario share no state. Only the
// secondThread switch differs between them.
Outcome RunOnce(const Scenario& c, bool secondThread) {
  Harness h;
  h.fake.secondThread = secondThread;
  // The thread starts at the second file: a first file goes before each case.
  std::vector<Record> records = {{"0.txt", "zero"}};
  records.insert(records.end(), c.records.begin(), c.records.end());
  h.Load(records);
  // Makes the output folder exist beforehand, so neither run has to create it.
  h.fake.folders.insert("C:\\out");
  ScriptedUi ui;
  // The script runs after Load and before Run, so failure counters and hooks it sets count only
  // the run's own calls.
  if (c.script) c.script(h, ui);
  Outcome o;
  o.code = h.Run();
  o.stoppedByUser = h.s.report.stoppedByUser;
  for (const Box& b : h.fake.boxes) o.boxes.push_back(b.text);
  o.filesAtBox = h.fake.filesAtBox;
  // rfind at position 0 is a prefix test, and it is case-sensitive, so both spellings of the
  // output folder are checked.
  for (const auto& f : h.fake.files)
    if (f.first.rfind("C:\\OUT", 0) == 0 || f.first.rfind("C:\\out", 0) == 0) o.files[f.first] = test::Bytes(f.second);
  for (const auto& f : h.fake.folders)
    if (f.rfind("C:\\OUT", 0) == 0 || f.rfind("C:\\out", 0) == 0) o.folders.insert(f);
  o.filesDone = h.s.report.filesDone;
  o.openHandles = h.fake.OpenHandles();
  o.helpers = h.fake.helpersStarted;
  return o;
}

// Method 8 with a raw deflate stream, so the entry has to be inflated rather than copied.
Record Deflated(const std::string& name, const std::string& data) {
  Record r{name, data};
  r.method = 8;
  r.payload = ZlibRawDeflate(data);
  return r;
}

// Sets every seventh byte to a letter taken from its position: i=0 gives 'a', i=7 gives 'h' and
// i=28 gives 'c' (28 % 26 = 2). The rest stays c, so the data is not one long run of a single
// byte.
std::string Big(char c, size_t n) {
  std::string s(n, c);
  for (size_t i = 0; i < n; i += 7) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Returns false when the tail is longer than s, before compare could be asked for a negative
// start.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ArchiveWriteBehindTest, EveryRunEndsAsOnOneThread) {
  const std::string big = Big('q', 150000);
  Record lying{"b.txt", "second"};
  lying.crc = 0x1234;
  Record lyingBig = Deflated("sub/big.bin", big);
  lyingBig.crc = 0x5678;
  Record shortOne{"short.txt", "the data is shorter"};
  // Claims 40 bytes, but the data is 19 bytes long.
  shortOne.uncompressedSize = 40;
  // More folders behind a failure than the run keeps a record of at once.
  std::vector<Record> manyFolders = {{"a.txt", "first"}, {"b/c.txt", "second"}};
  for (int i = 0; i < 300; ++i)
    manyFolders.push_back({"folder" + std::to_string(i) + "/a rather long name of a folder/f.txt", "x"});
  // In the full-disk case, the limit 4 + 150000 - 100 leaves room for the four bytes of 0.txt and
  // all but the last 100 bytes of big.bin, so the disk fills inside that file's last write.
  const Scenario cases[] = {
      {"three files in two folders",
       {{"a.txt", "first"}, Deflated("sub/big.bin", big), {"sub/c.txt", "third"}},
       nullptr},
      {"the first file's write fails, the second's CRC lies",
       {{"a.txt", "first"}, lying},
       [](Harness& h, ScriptedUi&) { h.fake.FailAt(Op::Write, 2); }},
      {"the disk fills in a large file's last bytes, a damaged entry behind it",
       {Deflated("big.bin", big), {"x.txt", "x", "", 0, 0, 0x6000, 0x5A21, 0x99}},
       [](Harness& h, ScriptedUi&) { h.fake.diskSpace = 4 + 150000 - 100; }},
      {"the second file does not close",
       {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}},
       [](Harness& h, ScriptedUi&) {
         // Only the close of the temporary file whose path ends in ~sfx0002.tmp fails; every other
         // call goes through.
         h.fake.failPath = [](Op op, const std::string& path) { return op == Op::Close && EndsWith(path, "~sfx0002.tmp"); };
       }},
      {"the second file cannot take its name",
       {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}},
       [](Harness& h, ScriptedUi&) { h.fake.FailAt(Op::Rename, 3); }},
      {"the disk fills on the third file",
       {{"a.txt", "first"}, {"b.txt", "second"}, Deflated("c.bin", big)},
       [](Harness& h, ScriptedUi&) { h.fake.diskSpace = 4000; }},
      {"the disk fills with folders made behind the file",
       {{"a.txt", "first"}, Deflated("b/c.bin", big), {"d/e/f.txt", "sixth"}, {"d/g/", ""}, {"h.txt", "last"}},
       [](Harness& h, ScriptedUi&) { h.fake.diskSpace = 4000; }},
      {"a close fails with folders made behind the file",
       {{"a.txt", "first"}, {"b/c.txt", "second"}, {"d/e/f.txt", "third"}, {"d/g.txt", "fourth"}},
       [](Harness& h, ScriptedUi&) {
         h.fake.failPath = [](Op op, const std::string& path) { return op == Op::Close && EndsWith(path, "~sfx0002.tmp"); };
       }},
      {"a close fails with more folders made behind it than one record holds",
       manyFolders,
       [](Harness& h, ScriptedUi&) {
         h.fake.failPath = [](Op op, const std::string& path) { return op == Op::Close && EndsWith(path, "~sfx0002.tmp"); };
       }},
      {"a large file's CRC lies, folders and files behind it",
       {{"a.txt", "first"}, lyingBig, {"d/e.txt", "third"}, {"f.txt", "fourth"}},
       nullptr},
      {"a CRC lies, an entry too short behind it",
       {{"a.txt", "first"}, lying, shortOne, {"z.txt", "last"}},
       nullptr},
      {"a CRC lies behind a question",
       {{"a.txt", "first"}, lying, {"c.txt", "third"}},
       [](Harness& h, ScriptedUi&) {
         // A c.txt already in the output folder makes the run ask before replacing it. The single
         // Yes answers that question.
         h.fake.AddFile("C:\\out\\c.txt", {'o', 'l', 'd'});
         h.fake.answers = {kAnswerYes};
       }},
      {"a question behind two files",
       {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}, {"d.txt", "fourth"}},
       [](Harness& h, ScriptedUi&) {
         h.fake.AddFile("C:\\out\\c.txt", {'o', 'l', 'd'});
         // No keeps the old c.txt, and the run goes on to the entries after it.
         h.fake.answers = {kAnswerNo};
       }},
      {"the same name twice, in other letter case",
       {{"a.txt", "first"}, {"A.TXT", "again"}},
       [](Harness& h, ScriptedUi&) { h.fake.answers = {kAnswerYes}; }},
      {"the same name twice, refused",
       {{"a.txt", "first"}, {"a.txt", "again"}},
       [](Harness& h, ScriptedUi&) { h.fake.answers = {kAnswerCancel}; }},
      {"a file, then a folder of its name",
       {{"d", "file"}, {"d/e.txt", "inside"}},
       nullptr},
      {"a final name like a temporary one",
       {{"~sfx0002.tmp", "named like ours"}, {"x.txt", "x"}, {"y.txt", "y"}},
       nullptr},
      {"the option replaces a file that appears meanwhile",
       {{"a.txt", "first"}, {"b.txt", "second"}},
       [](Harness& h, ScriptedUi&) {
         // The hook creates a.txt just as ~sfx0001.tmp is renamed, and only if a.txt is not there
         // yet. The target therefore appears after any earlier check, and overwriteAll must still
         // replace it. The lambda captures h by reference; it is called only inside h.Run, while h
         // is alive.
         h.s.overwriteAll = true;
         h.fake.onCall = [&h](Op op, const std::string& path) {
           if (op == Op::Rename && EndsWith(path, "~sfx0001.tmp") && !h.fake.HasFile("C:\\out\\a.txt"))
             h.fake.AddFile("C:\\out\\a.txt", {'x'});
         };
       }},
      {"the user stops the run",
       {{"a.txt", "first"}, Deflated("big.bin", big), {"c.txt", "third"}},
       [](Harness& h, ScriptedUi& ui) {
         // Scripted input that is false six times and then true.
         ui.input = {false, false, false, false, false, false, true};
         // ui lives in RunOnce until after Run returns, so the pointer stays valid for the whole
         // run.
         h.s.progress = &ui;
         h.fake.answers = {kAnswerYes};
       }},
      {"a signal stops the run",
       {{"a.txt", "first"}, {"b.txt", "second"}, Deflated("big.bin", big), {"c.txt", "third"}},
       [](Harness& h, ScriptedUi& ui) {
         ui.stopAtPump = 6;
         h.s.progress = &ui;
       }},
  };
  // Each scenario runs twice, without and with the helper thread, and every field of the two
  // outcomes must match.
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = RunOnce(c, false);
    const Outcome two = RunOnce(c, true);
    // The helper counts show that only the second run handed work to another thread. Without them,
    // equal outcomes could come from two one-thread runs.
    EXPECT_EQ(one.helpers, 0);
    EXPECT_EQ(two.helpers, 1);
    EXPECT_EQ(two.code, one.code);
    EXPECT_EQ(two.stoppedByUser, one.stoppedByUser);
    EXPECT_EQ(two.boxes, one.boxes);
    EXPECT_EQ(two.filesAtBox, one.filesAtBox);
    EXPECT_EQ(two.files, one.files);
    EXPECT_EQ(two.folders, one.folders);
    EXPECT_EQ(two.filesDone, one.filesDone);
    // Equal open handles mean the threaded run closes the same files on every ending path.
    EXPECT_EQ(two.openHandles, one.openHandles);
  }
}

}  // namespace
}  // namespace sfx
