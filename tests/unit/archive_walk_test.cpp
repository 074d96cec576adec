// The archive walk: the record dispatch, every way it can end, and the
// entries it hands on.
#include "archive/engine_messages.h"
#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Archive;
using test::Bytes;
using test::CentralHeader;
using test::EndRecord;
using test::Harness;
using test::LocalRecord;
using test::Record;

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Raw(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ArchiveWalkTest, DispatchTable) {
  Harness h;
  h.Load(std::vector<Record>{});
  const struct {
    const char* bytes;
    RecordAction action;
  } cases[] = {
      {"PK\x03\x04", RecordAction::kLocalEntry},   {"PK\x01\x02", RecordAction::kCentralHeader},
      {"PK\x05\x06", RecordAction::kEndRecord},    {"PK00", RecordAction::kPassOver},
      {"PK\x07\x08", RecordAction::kInvalid},      {"PK\x03\x05", RecordAction::kInvalid},
      {"\0\0\0\0", RecordAction::kInvalid},        {"pk\x03\x04", RecordAction::kInvalid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DispatchRecord(h.s, reinterpret_cast<const uint8_t*>(c.bytes)), c.action) << c.bytes;
}

// Whole runs over archives that end one way or another: the run's result, the
// one message shown (empty: none) and how many files were written.
struct WalkCase {
  const char* name;
  std::vector<uint8_t> archive;
  int result;
  std::string message;  // "read N": message 36 with code N; "msg N": catalogue text N
  uint32_t filesDone;
};

void ExpectMessage(Harness& h, const std::string& message) {
  if (message.empty()) {
    EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox();
    return;
  }
  ASSERT_EQ(h.fake.boxes.size(), 1u);
  int n = std::stoi(message.substr(message.find(' ') + 1));
  EXPECT_EQ(h.fake.boxes[0].text, message[0] == 'r' ? h.ReadError(n) : h.Msg(n));
  EXPECT_EQ(h.fake.boxes[0].type, kBoxError);
  EXPECT_EQ(h.fake.boxes[0].caption, kProgramTitle);
}

TEST(ArchiveWalkTest, EndsAndErrorCodes) {
  Record a{"a.txt", "alpha"};
  std::vector<uint8_t> local = LocalRecord(a);
  std::string name200(200, 'n'), name201(201, 'n');
  std::vector<uint8_t> central = CentralHeader("abcdef");
  Record encrypted{"e.txt", "secret"};
  encrypted.flags = 1;
  encrypted.payload = "12345";  // fewer than the 12 header bytes before the end of the file
  encrypted.compressedSize = 17;
  // a.txt in a crafted archive: before it, between it and the directory, in
  // its central record, behind the end record.
  auto crafted = [&](const std::string& before, const std::string& after, void (*edit)(craft::Fields&),
                     const std::string& comment) {
    craft::Zip zip;
    zip.Append(before);
    zip.listed.push_back(test::CentralFields(a, zip.Here()));
    zip.Append(local);
    zip.Append(after);
    if (edit) edit(zip.listed.back());
    zip.Directory(-1, comment);
    return zip.bytes;
  };
  const WalkCase cases[] = {
      {"plain archive", Archive({a, {"b/c.txt", "gamma"}}), 0, "", 2},
      {"only the end record", EndRecord(), 0, "", 0},
      {"end record comment skipped", crafted("", "", nullptr, std::string(30, 'c')), 0, "", 1},
      {"central record with extra and comment skipped",
       crafted("", "", [](craft::Fields& f) { f.extra = "12345", f.comment = "1234567"; }, ""), 0, "", 1},
      {"span marker passed over", crafted("PK00", "", nullptr, ""), 0, "", 1},
      // Without an end record there is no directory to check the entries against.
      {"cut before the end record", local, ABORT_FAILED, "msg 39", 0},
      {"cut inside a signature", Join({local, Raw("PK")}), ABORT_FAILED, "msg 39", 0},
      {"cut inside a local header", Join({local, std::vector<uint8_t>(local.begin(), local.begin() + 20)}),
       ABORT_FAILED, "msg 39", 0},
      {"cut inside the data", std::vector<uint8_t>(local.begin(), local.end() - 2), ABORT_FAILED, "msg 39", 0},
      {"cut inside a central header", Join({local, Raw("PK\x01\x02"), std::vector<uint8_t>(20, 0)}),
       ABORT_FAILED, "msg 39", 0},
      {"cut inside the end record", Join({local, Raw("PK\x05\x06"), std::vector<uint8_t>(10, 0)}), ABORT_FAILED,
       "msg 39", 0},
      {"cut inside an encryption header", LocalRecord(encrypted), ABORT_FAILED, "msg 39", 0},
      {"unknown signature", crafted("", "PK\x03\x05", nullptr, ""), ABORT_FAILED, "msg 31", 1},
      {"spanning signature in a plain archive", crafted("PK\x07\x08", "", nullptr, ""), ABORT_FAILED, "msg 31",
       0},
      {"name of 200 bytes", Archive({{name200, "x"}}), 0, "", 1},
      {"name of 201 bytes", Archive({{name201, "x"}}), ABORT_FAILED, "msg 50", 0},
      {"central name of 201 bytes", crafted("", "", [](craft::Fields& f) { f.name = std::string(201, 'n'); }, ""),
       ABORT_FAILED, "msg 50", 0},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Load(c.archive);
    // The builder recorded where the end record lies; a file cut short lacks it there.
    if (h.s.settings.endDirOffset == 0)
      h.s.settings.endDirOffset = h.s.settings.archiveOffset + static_cast<uint32_t>(c.archive.size());
    h.s.password = nullptr;
    if (std::string(c.name).find("encryption") != std::string::npos) {
      h.s.password = static_cast<char*>(h.fake.Alloc(8));
      std::strcpy(h.s.password, "pw");
    }
    EXPECT_EQ(h.Run(), c.result);
    EXPECT_EQ(h.s.report.filesDone, c.filesDone);
    EXPECT_FALSE(h.s.runActive);
    ExpectMessage(h, c.message);
  }
}

// A read that fails or comes up short, at each place the run reads, over an
// honest archive of one stored entry: its code, or message 39 for the end record.
TEST(ArchiveWalkTest, EveryReadChecksItsResult) {
  const struct {
    int nth;  // 1-based read of the run
    const char* what;
    std::string message;
    uint32_t filesDone;
  } cases[] = {
      {1, "the end record (second handle)", "msg 39", 0},
      {2, "the directory, indexed before the walk", "read 11", 0},
      {3, "first signature", "read 9", 0},
      {4, "local header", "read 4", 0},
      {5, "entry name", "read 1", 0},
      {6, "central record", "read 11", 0},
      {7, "central name", "read 11", 0},
      {8, "data", "read 2", 0},
      {9, "signature of the directory", "read 9", 1},
      {10, "central header in the walk", "read 6", 1},
      {11, "central name in the walk", "read 1", 1},
      {12, "signature of the end record", "read 9", 1},
      {13, "end record in the walk", "read 7", 1},
  };
  for (long long result : {-1LL, 1LL}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (result < 0 ? " fails" : " short"));
      Harness h;
      h.Load({{"a.txt", "alpha"}});
      h.fake.FailAt(Op::Read, h.fake.calls[static_cast<int>(Op::Read)] + c.nth, result);
      EXPECT_EQ(h.Run(), ABORT_FAILED);
      EXPECT_EQ(h.s.report.filesDone, c.filesDone);
      // A failed read of the directory is an I/O error, a short one a damaged file.
      ExpectMessage(h, c.nth == 1 && result < 0 ? "read 11" : c.message);
    }
  }
}

// A skip or seek the platform refuses ends the run with its code, never
// resumes somewhere else.
TEST(ArchiveWalkTest, EverySkipAndSeekChecksItsResult) {
  Record a{"a.txt", "alpha"};
  a.extra = "xx";
  const struct {
    int nth;  // 1-based seek of the run, after the start seek
    const char* what;
    std::string message;
  } cases[] = {
      {1, "to the end record", "read 11"},
      {2, "to the directory", "read 11"},
      {3, "where the walk stands", "read 10"},
      {4, "over the extra field", "read 10"},
      {5, "to the entry's central record", "read 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Load({a});
    h.fake.FailAt(Op::Seek, h.fake.calls[static_cast<int>(Op::Seek)] + 1 + c.nth, -1);
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.s.report.filesDone, 0u);
    ExpectMessage(h, c.message);
  }
}

// A self-extractor whose builder left endDirOffset 0: the end record is
// looked for backwards from the end of the file, over the longest comment it
// can carry and the builder's fill, and its directory must begin where the
// entries end. Where none is near the end, the message does not call the
// file damaged.
TEST(ArchiveWalkTest, WithoutTheEndRecordsPlaceItIsSearchedFor) {
  Record a{"a.txt", "alpha"}, c{"b/c.txt", "gamma"};
  const std::string notFound = kDirectoryNotFoundText;
  char unlisted[300];
  std::snprintf(unlisted, sizeof unlisted, kEntryUnlistedText, "a.txt");
  auto withComment = [&](const std::string& comment) {
    craft::Zip zip;
    for (const Record& r : {a, c}) {
      zip.listed.push_back(test::CentralFields(r, zip.Here()));
      zip.Append(LocalRecord(r));
    }
    zip.Directory(-1, comment);
    return zip.bytes;
  };
  // The directory again inside the comment, with an end record of its own
  // that names the same entries: it is found first, but the walk would meet
  // the other one.
  std::vector<uint8_t> copied;
  {
    craft::Zip zip;
    for (const Record& r : {a, c}) {
      zip.listed.push_back(test::CentralFields(r, zip.Here()));
      zip.Append(LocalRecord(r));
    }
    const uint32_t directoryAt = zip.Here();
    zip.Directory();
    const uint32_t size = zip.endRecord - directoryAt;
    std::vector<uint8_t> copy(zip.bytes.begin() + directoryAt, zip.bytes.begin() + zip.endRecord);
    craft::EndFields fake;
    fake.entriesHere = fake.entriesTotal = 2;
    fake.directorySize = size;
    fake.directoryOffset = zip.endRecord + 22;  // where the copy will stand: in the real record's comment
    std::vector<uint8_t> fakeEnd = craft::EndRecord(fake);
    copy.insert(copy.end(), fakeEnd.begin(), fakeEnd.end());
    zip.bytes.resize(zip.endRecord);
    craft::EndFields real;
    real.entriesHere = real.entriesTotal = 2;
    real.directorySize = size;
    real.directoryOffset = directoryAt;
    real.comment = Bytes(copy);
    zip.Append(craft::EndRecord(real));
    copied = zip.bytes;
  }
  // An end-record signature in the comment whose comment would run past the file.
  const std::string stray = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xff\xff" + "tail";
  const std::vector<uint8_t> fill(511, 0), far(0xFFFF + 22 + 512, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> file;  // the archive and what follows it
    int result;
    std::string message;  // empty: none; "msg N": catalogue text N; "read N": read error N
    uint32_t filesDone;
  } cases[] = {
      {"plain archive", Archive({a, c}), 0, "", 2},
      {"only the end record", EndRecord(), 0, "", 0},
      {"end record with a comment", withComment("made elsewhere"), 0, "", 2},
      {"the builder's fill behind it", Join({Archive({a, c}), fill}), 0, "", 2},
      {"the longest comment and the fill", Join({withComment(std::string(0xFFFF, 'c')), fill}), 0, "", 2},
      {"a stray signature in the comment", withComment(stray), 0, "", 2},
      {"further from the end than a comment reaches", Join({Archive({a, c}), far}), ABORT_FAILED, notFound, 0},
      {"no end record", LocalRecord(a), ABORT_FAILED, notFound, 0},
      {"a copy of the directory in the comment", copied, ABORT_FAILED, "msg 39", 0},
      {"an empty directory behind an entry", Join({LocalRecord(a), EndRecord(), Raw("xyz")}), ABORT_FAILED,
       unlisted, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h;
    h.Load(k.file);
    h.s.settings.endDirOffset = 0;
    EXPECT_EQ(h.Run(), k.result);
    EXPECT_EQ(h.s.report.filesDone, k.filesDone);
    if (k.message.empty() || k.message.compare(0, 4, "msg ") == 0 || k.message.compare(0, 5, "read ") == 0)
      ExpectMessage(h, k.message);
    else
      EXPECT_EQ(h.LastBox(), k.message);
    if (k.result != 0) {
      EXPECT_TRUE(h.fake.createdFolders.empty());
    }
  }

  // The file's end cannot be had: a read error, never a guess.
  Harness h;
  h.Load(Archive({a}));
  h.s.settings.endDirOffset = 0;
  h.fake.FailAt(Op::Seek, h.fake.calls[static_cast<int>(Op::Seek)] + 2, -1);
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  ExpectMessage(h, "read 11");
}

TEST(ArchiveWalkTest, StartSeekThatFailsIsMessage37) {
  Harness h;
  h.Load({{"a", "b"}});
  h.fake.FailAt(Op::Seek, h.fake.calls[static_cast<int>(Op::Seek)] + 1, 5);
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_EQ(h.LastBox(), h.Msg(37));
}

TEST(ArchiveWalkTest, EveryRunStartsAgainAtTheArchive) {
  Harness h;
  h.Load({{"a.txt", "one"}});
  h.s.overwriteAll = true;
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.s.report.filesDone, 2u);  // the dialog resets it between runs; the engine only counts
}

TEST(ArchiveWalkTest, DirectoryEntriesBecomeFoldersAndTheirDataIsPassedOver) {
  Record dir{"docs/img/", ""};
  Record deflatedEmpty{"empty/", ""};
  deflatedEmpty.payload = std::string("\x03\x00", 2);  // an empty deflate stream
  deflatedEmpty.method = 8;
  Record dirWithData{"odd\\", "data"};  // a folder that claims content
  Harness h;
  h.Load({dir, deflatedEmpty, dirWithData, {"docs/img/p.txt", "pic"}});
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.s.report.filesDone, 1u);
  EXPECT_EQ(h.fake.createdFolders,
            (std::vector<std::string>{"C:\\out", "C:\\out\\docs", "C:\\out\\docs\\img", "C:\\out\\empty",
                                      "C:\\out\\odd"}));
  EXPECT_EQ(h.Text("C:\\out\\docs\\img\\p.txt"), "pic");
  EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox();
}

TEST(ArchiveWalkTest, DataDescriptorsAreCheckedAndSkipped) {
  Record r{"a.txt", "alpha"};
  r.flags = 8;
  Harness h;
  h.Load({r, {"b.txt", "beta"}});
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Text("C:\\out\\a.txt"), "alpha");
  EXPECT_EQ(h.Text("C:\\out\\b.txt"), "beta");
}

TEST(ArchiveWalkTest, SizesOnlyInTheDescriptorAreRefusedBeforeAnythingIsWritten) {
  // A streamed entry: sizes and CRC only behind the data.
  Record streamed{"s.txt", "streamed data"};
  streamed.flags = 8;
  streamed.crc = streamed.compressedSize = streamed.uncompressedSize = 0;
  streamed.trailer = test::Bytes(craft::Descriptor(test::CrcOf(streamed.data), 13, 13));
  Harness h;
  h.Load({{"first.txt", "1"}, streamed});
  h.fake.AddFile("C:\\out\\s.txt", {'o', 'l', 'd'});
  h.fake.folders.insert("C:\\out");
  h.s.overwriteAll = true;
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_EQ(h.LastBox(),
            "The entry \"s.txt\" keeps its sizes only in a data descriptor, which this self-extractor cannot "
            "read.  Possible cause: the archive was not made by the builder.");
  EXPECT_EQ(h.Text("C:\\out\\s.txt"), "old");

  // A really empty entry written the same way is fine.
  Record empty{"e.txt", ""};
  empty.flags = 8;
  empty.trailer = test::Bytes(craft::Descriptor(0, 0, 0));
  Harness g;
  g.Load({empty, {"after.txt", "2"}});
  EXPECT_EQ(g.Run(), 0);
  EXPECT_EQ(g.s.report.filesDone, 2u);
  EXPECT_TRUE(g.fake.HasFile("C:\\out\\e.txt"));
}

TEST(ArchiveWalkTest, EntryWithoutANameIsRefused) {
  Harness h;
  h.Load({{"", "x"}});
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_EQ(h.LastBox(), "The archive holds an entry without a name - unzip operation cancelled.");
  EXPECT_TRUE(h.fake.createdFolders.empty());
}

}  // namespace
}  // namespace sfx
