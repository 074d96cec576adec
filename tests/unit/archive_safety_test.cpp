// What already lies in the unzip folder cannot redirect the extraction: links,
// special files and hard links, failed replacements, and a sweep that fails
// every platform call of a run in turn.
#include <zlib.h>

#include "archive/engine_messages.h"
#include "support/archive_kit.h"
#include "codec/cipher.h"
#include "support/image_fixture.h"

namespace sfx {
namespace {

using test::Encrypt;
using test::Harness;
using test::Record;
using test::ScriptedUi;

enum class Kind { kNothing, kFile, kHardLink, kLinkToFile, kDanglingLink, kLinkToFolder, kFifo, kFolder };
enum class Where { kFinalName, kFolderLevel };
enum class Answer { kYes, kNo, kOption };
// How a case ends: the exit code, the question asked, and what x.txt holds.
enum class Asked { kNone, kFileQuestion, kOtherQuestion };
enum class Left { kNew, kAsItWas };
struct Outcome {
  int code;
  Asked asked;
  Left left;
};

const char* const kOld = "old bytes";
const char* const kNew = "the entry's bytes";

// Everything outside C:\out, and what sits at one name inside it.
struct Snapshot {
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> folders, specials;
  std::map<std::string, std::string> links;
  bool operator==(const Snapshot& o) const {
    return files == o.files && folders == o.folders && specials == o.specials && links == o.links;
  }
};

Snapshot Outside(const FakePlatform& f) {
  auto outside = [](const std::string& p) { return p.compare(0, 7, "C:\\out\\") != 0; };
  Snapshot s;
  for (const auto& e : f.files)
    if (outside(e.first)) s.files.insert(e);
  for (const auto& d : f.folders)
    if (outside(d)) s.folders.insert(d);
  for (const auto& d : f.specials)
    if (outside(d)) s.specials.insert(d);
  for (const auto& l : f.links)
    if (outside(l.first)) s.links.insert(l);
  return s;
}

// Puts an object of the kind at path; outside things live in C:\outside.
void Place(FakePlatform& f, Kind kind, const std::string& path) {
  f.folders.insert("C:\\outside");
  f.AddFile("C:\\outside\\victim", {'v'});
  std::vector<uint8_t> old(kOld, kOld + std::strlen(kOld));
  switch (kind) {
    case Kind::kNothing: break;
    case Kind::kFile: f.AddFile(path, old); break;
    case Kind::kHardLink:
      f.AddFile(path, old);
      f.AddFile("C:\\outside\\other-name", old);
      f.hardLinks[path] = "C:\\outside\\other-name";
      f.hardLinks["C:\\outside\\other-name"] = path;
      break;
    case Kind::kLinkToFile: f.links[path] = "C:\\outside\\victim"; break;
    case Kind::kDanglingLink: f.links[path] = "C:\\outside\\missing"; break;
    case Kind::kLinkToFolder: f.links[path] = "C:\\outside"; break;
    case Kind::kFifo: f.specials.insert(path); break;
    case Kind::kFolder: f.folders.insert(path); break;
  }
}

bool NoTemporaryFile(const FakePlatform& f) {
  for (const auto& e : f.files)
    if (e.first.find("~sfx") != std::string::npos) return false;
  return true;
}

TEST(ArchiveSafetyTest, WhatLiesInTheFolderCannotRedirectTheWrite) {
  const Outcome made{0, Asked::kNone, Left::kNew};
  const Outcome asked{0, Asked::kFileQuestion, Left::kNew};
  const Outcome kept{0, Asked::kFileQuestion, Left::kAsItWas};
  const Outcome askedOther{0, Asked::kOtherQuestion, Left::kNew};
  const Outcome keptOther{0, Asked::kOtherQuestion, Left::kAsItWas};
  const Outcome refused{ABORT_FAILED, Asked::kNone, Left::kAsItWas};
  // A folder at the entry's name is asked about like a file; Yes cannot replace it.
  const Outcome askedRefused{ABORT_FAILED, Asked::kFileQuestion, Left::kAsItWas};
  const struct {
    Kind kind;
    Where where;
    Outcome yes, no, option;
  } cases[] = {
      {Kind::kNothing, Where::kFinalName, made, made, made},
      {Kind::kFile, Where::kFinalName, asked, kept, made},
      // Only the name is replaced; the other name keeps its bytes.
      {Kind::kHardLink, Where::kFinalName, asked, kept, made},
      // The link itself is replaced, never its target.
      {Kind::kLinkToFile, Where::kFinalName, askedOther, keptOther, made},
      {Kind::kDanglingLink, Where::kFinalName, askedOther, keptOther, made},
      {Kind::kLinkToFolder, Where::kFinalName, askedOther, keptOther, made},
      {Kind::kFifo, Where::kFinalName, askedOther, keptOther, made},
      {Kind::kFolder, Where::kFinalName, askedRefused, kept, refused},
      {Kind::kNothing, Where::kFolderLevel, made, made, made},
      {Kind::kFolder, Where::kFolderLevel, made, made, made},
      {Kind::kFile, Where::kFolderLevel, refused, refused, refused},
      {Kind::kLinkToFolder, Where::kFolderLevel, refused, refused, refused},
      {Kind::kDanglingLink, Where::kFolderLevel, refused, refused, refused},
      {Kind::kLinkToFile, Where::kFolderLevel, refused, refused, refused},
      {Kind::kFifo, Where::kFolderLevel, refused, refused, refused},
  };
  for (const auto& c : cases) {
    for (Answer answer : {Answer::kYes, Answer::kNo, Answer::kOption}) {
      const Outcome& want = answer == Answer::kYes ? c.yes : answer == Answer::kNo ? c.no : c.option;
      bool level = c.where == Where::kFolderLevel;
      const char* entry = level ? "a/x.txt" : "x.txt";
      std::string file = level ? "C:\\out\\a\\x.txt" : "C:\\out\\x.txt";
      SCOPED_TRACE(std::string(entry) + " kind " + std::to_string(static_cast<int>(c.kind)) + " answer " +
                   std::to_string(static_cast<int>(answer)));
      Harness h;
      h.Load({{entry, kNew}});
      h.fake.folders.insert("C:\\out");
      Place(h.fake, c.kind, level ? "C:\\out\\a" : file);
      FakePlatform before = h.fake;
      h.s.overwriteAll = answer == Answer::kOption;
      h.fake.answers = {answer == Answer::kNo ? kAnswerNo : kAnswerYes};

      EXPECT_EQ(h.Run(), want.code) << h.LastBox();
      EXPECT_TRUE(Outside(h.fake) == Outside(before)) << "something outside the folder changed";
      EXPECT_TRUE(NoTemporaryFile(h.fake));
      EXPECT_EQ(h.fake.OpenHandles(), 1);  // the archive
      switch (want.asked) {
        case Asked::kNone:
          if (want.code == 0) { EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox(); }
          break;
        case Asked::kFileQuestion:
          ASSERT_GE(h.fake.boxes.size(), 1u);
          EXPECT_EQ(h.fake.boxes[0].text, "File " + file + " already exists.  Overwrite file?");
          break;
        case Asked::kOtherQuestion:
          ASSERT_EQ(h.fake.boxes.size(), 1u);
          EXPECT_EQ(h.fake.boxes[0].text, FormatMessage(h.s, kReplaceOtherText, file.c_str()));
          break;
      }
      if (want.code != 0) {
        ASSERT_EQ(h.fake.boxes.size(), want.asked == Asked::kNone ? 1u : 2u);
        EXPECT_EQ(h.fake.boxes.back().type, kBoxError);
        if (level)
          EXPECT_EQ(h.LastBox(), FormatMessage(h.s, kNotAFolderText, entry, "C:\\out\\a"));
        else
          EXPECT_EQ(h.LastBox(), "Can't create output file: " + file);
      }
      if (want.left == Left::kNew) {
        EXPECT_EQ(h.Text(file), kNew);
        EXPECT_EQ(h.fake.Inspect(file.c_str()), Platform::Kind::kFile);
        EXPECT_EQ(h.fake.hardLinks.count(file), 0u);
      } else {
        // Exactly as before: the same kind of object with the same bytes.
        std::string at = level ? "C:\\out\\a" : file;
        EXPECT_EQ(h.fake.files.count(at) ? h.fake.files[at] : std::vector<uint8_t>(),
                  before.files.count(at) ? before.files[at] : std::vector<uint8_t>());
        EXPECT_EQ(h.fake.links.count(at), before.links.count(at));
        EXPECT_EQ(h.fake.specials.count(at), before.specials.count(at));
        EXPECT_EQ(h.fake.folders.count(at), before.folders.count(at));
        if (level) { EXPECT_FALSE(h.fake.HasFile(file)); }
      }
    }
  }
}

// The unzip folder itself, as the user gave it, may be a link.
TEST(ArchiveSafetyTest, TheUnzipFolderItselfMayBeALink) {
  Harness h;
  h.Load({{"a/x.txt", kNew}});
  h.fake.folders.insert("D:\\real");
  h.fake.links["C:\\out"] = "D:\\real";
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  EXPECT_EQ(h.Text("D:\\real\\a\\x.txt"), kNew);
}

// Folder levels are examined once per run, not once per entry.
TEST(ArchiveSafetyTest, FolderLevelsAreCheckedOncePerRun) {
  Harness h;
  std::vector<Record> records;
  for (int i = 0; i < 20; ++i) records.push_back({"a/b/f" + std::to_string(i), "x"});
  h.Load(records);
  h.s.overwriteAll = true;
  h.fake.folders.insert("C:\\out");
  int opened = h.fake.calls[static_cast<int>(Op::OpenFolder)];
  int exists = h.fake.calls[static_cast<int>(Op::PathExists)];
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.fake.calls[static_cast<int>(Op::OpenFolder)] - opened, 3);  // C:\out, a and a\b
  EXPECT_EQ(h.fake.calls[static_cast<int>(Op::PathExists)] - exists, 1);  // C:\out
}

// Every file is written under a temporary name and appears at its final
// name only whole and checked: while data is written, the final name holds
// nothing (a new file) or the old bytes (a replacement).
TEST(ArchiveSafetyTest, NoHalfFileAtAFinalName) {
  const std::string data(9000, 'd');
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "new");
    Harness h;
    h.Load({{"x.txt", data}});
    h.fake.folders.insert("C:\\out");
    if (existing) h.fake.AddFile("C:\\out\\x.txt", {'o', 'l', 'd'});
    int writes = 0;
    bool seen = false;
    h.fake.onCall = [&](Op op, const std::string& path) {
      if (op != Op::Write) return;
      ++writes;
      EXPECT_NE(path.find("C:\\out\\~sfx"), std::string::npos) << path;
      bool there = h.fake.HasFile("C:\\out\\x.txt");
      if (there && h.Text("C:\\out\\x.txt") != "old") seen = true;
      if (!existing && there) seen = true;
    };
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
    EXPECT_GT(writes, 0);
    EXPECT_FALSE(seen) << "part of the file stood at its final name";
    EXPECT_EQ(h.Text("C:\\out\\x.txt"), data);
    EXPECT_TRUE(NoTemporaryFile(h.fake));
  }
}

// What someone else puts in the folder while the run writes is never
// replaced or removed: a name that appears at the entry's final name stays
// (the run ends with message 28; the option, which replaces without asking,
// replaces it), and a temporary name refilled by someone else is not removed
// when the entry fails.
TEST(ArchiveSafetyTest, WhatAppearsMeanwhileIsNotReplacedOrRemoved) {
  const std::string data = "the entry's bytes";
  for (bool option : {false, true}) {
    SCOPED_TRACE(option ? "option" : "no option");
    Harness h;
    h.Load({{"x.txt", data}, {"y.txt", "y"}});
    h.fake.folders.insert("C:\\out");
    h.s.overwriteAll = option;
    h.fake.onCall = [&](Op op, const std::string& path) {
      if (op == Op::Close && path.find("~sfx") != std::string::npos && !h.fake.HasFile("C:\\out\\x.txt"))
        h.fake.AddFile("C:\\out\\x.txt", {'t', 'h', 'e', 'i', 'r', 's'});
    };
    EXPECT_EQ(h.Run(), option ? 0 : ABORT_FAILED) << h.LastBox();
    if (option) {
      EXPECT_EQ(h.Text("C:\\out\\x.txt"), data);
      EXPECT_TRUE(h.fake.boxes.empty());
    } else {
      EXPECT_EQ(h.Text("C:\\out\\x.txt"), "theirs");
      EXPECT_EQ(h.LastBox(), "Can't create output file: C:\\out\\x.txt");
      EXPECT_FALSE(h.fake.HasFile("C:\\out\\y.txt"));
    }
    EXPECT_TRUE(NoTemporaryFile(h.fake));
    EXPECT_EQ(h.fake.OpenHandles(), 1);
  }
  // The entry fails its CRC check after someone put a file of their own at
  // the temporary name: theirs stays.
  Harness h;
  Record r{"x.txt", data};
  r.crc = 0x1234;
  h.Load({r});
  h.fake.folders.insert("C:\\out");
  std::string taken;
  h.fake.onCall = [&](Op op, const std::string& path) {
    if (op != Op::Close || path.find("~sfx") == std::string::npos || !taken.empty()) return;
    taken = path;
    h.fake.files[path] = {'t', 'h', 'e', 'i', 'r', 's'};
    h.fake.fileIds.erase(path);
  };
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(h.Text(taken), "theirs");
  EXPECT_FALSE(h.fake.HasFile("C:\\out\\x.txt"));
  EXPECT_EQ(h.fake.OpenHandles(), 1);
}

// The held chain follows the entries from folder to folder: what the next
// entry shares with the last is kept, the rest opened anew, and every file
// lands in its own folder; nothing stays open after the run.
TEST(ArchiveSafetyTest, TheHeldFoldersFollowTheEntries) {
  Harness h;
  const std::vector<std::string> names = {"a/b/1", "a/b/2", "a/c/3", "a/b/4", "d/5", "6", "a/b/c/d/7", "a/b/8", "a/9"};
  std::vector<Record> records;
  for (const std::string& n : names) records.push_back({n, "bytes of " + n});
  h.Load(records);
  h.fake.folders.insert("C:\\out");
  int opened = h.fake.calls[static_cast<int>(Op::OpenFolder)];
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  for (const std::string& n : names) {
    std::string path = "C:\\out\\" + n;
    for (char& c : path)
      if (c == '/') c = '\\';
    EXPECT_EQ(h.Text(path), "bytes of " + n) << path;
  }
  // C:\out; a, b (entry 1); c (3); b (4); d (5); none (6); a, b, c, d (7); none (8, 9).
  EXPECT_EQ(h.fake.calls[static_cast<int>(Op::OpenFolder)] - opened, 10);
  EXPECT_EQ(h.fake.OpenHandles(), 1);
}

// A password that is wrong but passes the one-byte check.
std::string LuckyWrongPassword(const std::string& encrypted, uint8_t check) {
  for (int i = 0; i < 100000; ++i) {
    std::string candidate = "wrong" + std::to_string(i);
    CipherKeys keys;
    if (CheckPassword(keys, candidate.c_str(), reinterpret_cast<const uint8_t*>(encrypted.data()), check))
      return candidate;
  }
  return std::string();
}


// A replacement that fails leaves the old file byte for byte, its hard link's
// other name too, and no temporary file.
TEST(ArchiveSafetyTest, AFailedReplacementKeepsTheOldFile) {
  const std::string data(9000, 'n');
  struct Case {
    const char* name;
    int code;
    void (*script)(Harness&, Record&);
  };
  const Case cases[] = {
      {"bad CRC", ABORT_FAILED, [](Harness&, Record& r) { r.crc = 0x1234; }},
      {"lucky wrong password", ABORT_FAILED,
       [](Harness& h, Record& r) {
         uint8_t check = static_cast<uint8_t>(r.crc >> 24);
         r.payload = Encrypt("right", ZlibRawDeflate(r.data), check);
         r.method = 8;
         r.flags = 1;
         std::string wrong = LuckyWrongPassword(r.payload, check);
         ASSERT_FALSE(wrong.empty());
         h.s.password = static_cast<char*>(h.fake.Alloc(64));
         std::strcpy(h.s.password, wrong.c_str());
       }},
      {"full disk", ABORT_FAILED, [](Harness& h, Record&) { h.fake.diskSpace = 5000; }},
      {"write fails", ABORT_FAILED, [](Harness& h, Record&) { h.fake.FailAt(Op::Write, 2); }},
      {"rename fails", ABORT_FAILED, [](Harness& h, Record&) { h.fake.FailAt(Op::Rename, 1); }},
      {"abort", ABORT_FAILED, nullptr},
  };
  for (const Case& c : cases) {
    for (bool option : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (option ? ", option" : ", Yes"));
      Harness h;
      Record r{"x.txt", data};
      r.crc = test::CrcOf(data);
      ScriptedUi ui;
      if (c.script) {
        c.script(h, r);
      } else {
        ui.input = {true};
        h.s.progress = &ui;
      }
      h.Load({r});
      h.fake.folders.insert("C:\\out");
      Place(h.fake, Kind::kHardLink, "C:\\out\\x.txt");
      h.s.overwriteAll = option;
      h.fake.answers = {kAnswerYes, kAnswerYes};  // the question, then Abort? (Yes)
      EXPECT_EQ(h.Run(), c.code);
      EXPECT_EQ(h.s.report.stoppedByUser, c.script == nullptr);
      EXPECT_EQ(h.Text("C:\\out\\x.txt"), kOld);
      EXPECT_EQ(h.Text("C:\\outside\\other-name"), kOld);
      EXPECT_TRUE(NoTemporaryFile(h.fake));
      EXPECT_EQ(h.fake.OpenHandles(), 1);
    }
  }
}

// Fails each platform call of a whole extraction in turn. Every run ends
// with a message and exit 2 (1 after the user's own answer), leaks no block
// or handle, writes nothing outside the folder and leaves an existing file
// either as it was or wholly replaced; a new file is there whole or not at all.
TEST(ArchiveSafetyTest, EveryFailingCallEndsCleanly) {
  const std::string big(6000, 'b');
  std::vector<Record> records = {{"keep.txt", "new content"}, {"sub/big.bin", big}, {"sub/small.txt", "s"}};
  records[1].method = 8;
  records[1].payload = ZlibRawDeflate(big);
  auto prepare = [&](Harness& h) {
    h.Load(records);
    h.fake.folders.insert("C:\\out");
    Place(h.fake, Kind::kHardLink, "C:\\out\\keep.txt");
    h.fake.answers = {kAnswerYes};
  };
  long long total = 0;
  {
    Harness h;
    prepare(h);
    long long start = h.fake.totalCalls;
    ASSERT_EQ(h.Run(), 0) << h.LastBox();
    total = h.fake.totalCalls - start;
    ASSERT_EQ(h.Text("C:\\out\\sub\\big.bin"), big);
  }
  ASSERT_GT(total, 30);
  std::set<Op> failed;
  for (long long n = 1; n <= total; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    auto h = std::make_unique<Harness>();
    prepare(*h);
    Snapshot outside = Outside(h->fake);
    h->fake.failCall = h->fake.totalCalls + n;
    int code = h->Run();
    failed.insert(h->fake.failedOp);
    // A file time that cannot be set, the archive's own file that does not
    // close, or buffers for a second thread that cannot be had (the run
    // keeps to one) are the failures that cost no data.
    const bool harmless = h->fake.failedOp == Op::SetFileTime ||
                          (h->fake.failedOp == Op::Close && h->fake.failedPath == h->fake.modulePath) ||
                          (h->fake.failedOp == Op::Alloc && h->fake.secondThread && h->fake.helpersStarted == 0);
    if (!harmless || code != 0) {
      EXPECT_EQ(code, ABORT_FAILED);
      ASSERT_FALSE(h->fake.boxes.empty());
      const Box& last = h->fake.boxes.back();
      bool question = (last.type & kBoxButtons) != kBoxOk;
      if (!question) { EXPECT_EQ(last.type, kBoxError); }
      EXPECT_FALSE(last.text.empty());
    }
    EXPECT_TRUE(Outside(h->fake) == outside);
    EXPECT_TRUE(NoTemporaryFile(h->fake));
    std::string keep = h->Text("C:\\out\\keep.txt");
    EXPECT_TRUE(keep == kOld || keep == "new content") << keep;
    if (h->fake.HasFile("C:\\out\\sub\\big.bin")) { EXPECT_EQ(h->Text("C:\\out\\sub\\big.bin"), big); }
    if (h->fake.HasFile("C:\\out\\sub\\small.txt")) { EXPECT_EQ(h->Text("C:\\out\\sub\\small.txt"), "s"); }
    EXPECT_EQ(h->fake.OpenHandles(), 1);
    CleanUp(h->s);
    EXPECT_EQ(h->fake.OpenHandles(), 0);
    EXPECT_EQ(h->fake.liveBlocks, 0u);
  }
  // Every kind of call of the folder chain and the temporary files was failed once.
  for (Op op : {Op::OpenFolder, Op::CreateFolder, Op::Create, Op::Inspect, Op::Rename, Op::Write, Op::Close})
    EXPECT_EQ(failed.count(op), 1u) << static_cast<int>(op);
}

}  // namespace
}  // namespace sfx
