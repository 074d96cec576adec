// The archive walk: the record dispatch, every way it can end, and the
// entries it hands on.
#include "archive_test_support.h"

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
  EXPECT_EQ(h.fake.boxes[0].type, kMbIconError);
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
      {2, "first signature", "read 9", 0},
      {3, "local header", "read 4", 0},
      {4, "entry name", "read 1", 0},
      {5, "central record", "read 11", 0},
      {6, "central name", "read 11", 0},
      {7, "data", "read 2", 0},
      {8, "signature of the directory", "read 9", 1},
      {9, "central header in the walk", "read 6", 1},
      {10, "central name in the walk", "read 1", 1},
      {11, "signature of the end record", "read 9", 1},
      {12, "end record in the walk", "read 7", 1},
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
  std::string descriptor;
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) descriptor += static_cast<char>(v >> (8 * i)); };
  // A streamed entry: sizes and CRC only behind the data.
  Record streamed{"s.txt", "streamed data"};
  streamed.flags = 8;
  streamed.crc = streamed.compressedSize = streamed.uncompressedSize = 0;
  put32(0x08074b50), put32(test::CrcOf(streamed.data)), put32(13), put32(13);
  streamed.trailer = descriptor;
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
  descriptor.clear();
  put32(0x08074b50), put32(0), put32(0), put32(0);
  empty.trailer = descriptor;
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
