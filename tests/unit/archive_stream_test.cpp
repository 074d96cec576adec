// The byte source and output stage in file mode: the staging rule, the refill
// arithmetic, progress, the pump and write errors.
#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;
using test::ScriptedUi;

// A harness with an open output file and a run in place, for driving the
// source and the stage directly.
struct StreamHarness : Harness {
  std::unique_ptr<sfx::Run> run;
  void Start(const std::vector<Record>& records) {
    Load(records);
    run.reset(new sfx::Run(s));
    fake.folders.insert("C:\\out");
    std::strcpy(s.report.displayName, "C:\\out\\f");
    FolderHandle out = fake.OpenFolder("C:\\out");
    run->outputFile = fake.CreateAt(out, "f", nullptr);
    fake.CloseFolder(out);
    run->runningCrc = 0xFFFFFFFFu;
    run->entry.uncompressedSize = 0xFFFFFFFFu;  // the stage is driven past any entry's size
  }
  // Positions the archive at the first entry's data, as the walk leaves it.
  void AtFirstEntryData(uint32_t compressedSize) {
    run->entry.compressedSize = compressedSize;
    fake.Seek(s.archiveFile, s.settings.archiveOffset + 30 + 1, kSeekBegin);
  }
};

TEST(ArchiveStageTest, FiveThousandBytesFlushTwiceAndLeave904Staged) {
  StreamHarness h;
  h.Start({{"x", "y"}});
  std::string data(5000, 'a');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  int writesBefore = h.fake.calls[static_cast<int>(Op::Write)];
  h.s.output.StageBytes(reinterpret_cast<const uint8_t*>(data.data()), 5000);
  EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Write)] - writesBefore, 2);
  EXPECT_EQ(h.s.output.stagedCount, 904);
  EXPECT_EQ(h.s.output.writePtr, h.s.output.stage + 904);
  EXPECT_EQ(h.s.report.bytesWritten, 4096u);
  EXPECT_EQ(h.Text("C:\\out\\f"), data.substr(0, 4096));
  EXPECT_EQ(h.run->runningCrc, UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), 4096));
  // Staged bytes are the next ones, in order.
  EXPECT_EQ(std::memcmp(h.s.output.stage, data.data() + 4096, 904), 0);
}

// bytesLeft after each request, and the reads the refills made.
struct RefillCase {
  uint32_t compressedSize;
  std::vector<std::pair<uint32_t, int32_t>> checkpoints;  // request number (1-based), bytesLeft after it
  uint32_t lastByteRequest;                               // the request that first returns 0
  int reads;
};

TEST(ArchiveRefillTest, ChunksNeverPassTheCompressedSize) {
  const RefillCase cases[] = {
      {0, {}, 1, 0},
      {2048, {{1, 2047}, {2048, 0}}, 2049, 1},
      {2049, {{1, 2047}, {2048, 0}, {2049, 0}}, 2050, 2},
  };
  for (const RefillCase& c : cases) {
    SCOPED_TRACE(c.compressedSize);
    std::string data(c.compressedSize, 'q');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    StreamHarness h;
    h.Start({{"x", data + "trailing bytes that must not be read"}});
    h.AtFirstEntryData(c.compressedSize);
    int readsBefore = h.fake.calls[static_cast<int>(Op::Read)];
    uint16_t cell = 0xBEEF;
    size_t next = 0;
    for (uint32_t request = 1; request < c.lastByteRequest; ++request) {
      ASSERT_EQ(h.s.source.NextByte(cell), 8);
      ASSERT_EQ(cell, static_cast<uint8_t>(data[request - 1]));
      if (next < c.checkpoints.size() && c.checkpoints[next].first == request) {
        EXPECT_EQ(h.s.source.bytesLeft, c.checkpoints[next].second) << "request " << request;
        ++next;
      }
    }
    cell = 0x1234;
    EXPECT_EQ(h.s.source.NextByte(cell), 0);
    EXPECT_EQ(cell, 0x1234);  // left unchanged at the end
    EXPECT_EQ(h.s.source.NextByte(cell), 0);
    EXPECT_EQ(h.run->entry.compressedSize, 0u);
    EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Read)] - readsBefore, c.reads);
  }
}

TEST(ArchiveRefillTest, EncryptedChunksAreDecryptedAsTheyArrive) {
  std::string plain(3000, 'p');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
  CipherKeys enc;
  InitKeys(enc, "pw");
  std::string cipher = plain;
  for (char& c : cipher) {
    uint8_t p = static_cast<uint8_t>(c);
    c = static_cast<char>(p ^ DecryptByte(enc));
    UpdateKeys(enc, p);
  }
  StreamHarness h;
  h.Start({{"x", cipher}});
  h.AtFirstEntryData(3000);
  h.run->entryEncrypted = true;
  InitKeys(h.run->keys, "pw");
  std::string got;
  uint16_t cell;
  while (h.s.source.NextByte(cell)) got += static_cast<char>(cell);
  EXPECT_EQ(got, plain);
}

TEST(ArchiveFlushTest, MeterMovesOncePer64KiBWithoutOverflowOrZeroDivision) {
  struct Case {
    uint32_t totalSize;
    uint32_t stages;
    std::vector<unsigned> positions;
  };
  const Case cases[] = {
      {65536 * 4, 128, {25, 50, 75, 100}},
      // 0xFFFFFFFF * 100 would overflow 32 bits.
      {0xFFFFFFFFu, 32, {0}},
      {0, 32, {100}},                 // no total: shown as complete
      {1000, 32, {100}},              // output beyond the total
      {65536 * 4, 31, {}},            // 63,488 bytes: the meter never moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalSize);
    StreamHarness h;
    h.Start({{"x", "y"}});
    ScriptedUi ui;
    h.s.progress = &ui;
    h.s.meterShown = true;
    h.s.settings.totalSize = c.totalSize;
    std::vector<uint8_t> block(kStageSize, 0x5A);
    for (uint32_t i = 0; i < c.stages; ++i) h.s.output.StageBytes(block.data(), kStageSize);
    EXPECT_EQ(ui.meter, c.positions);
    EXPECT_EQ(ui.refreshes, static_cast<int>(c.positions.size()));
    EXPECT_EQ(ui.drains, static_cast<int>(c.stages));  // the queue is drained after every write
  }
}

TEST(ArchiveFlushTest, HiddenMeterStillRepaintsTheDialog) {
  StreamHarness h;
  h.Start({{"x", "y"}});
  ScriptedUi ui;
  h.s.progress = &ui;
  h.s.settings.totalSize = 1 << 20;
  std::vector<uint8_t> block(kStageSize, 1);
  for (int i = 0; i < 64; ++i) h.s.output.StageBytes(block.data(), kStageSize);
  EXPECT_TRUE(ui.meter.empty());
  EXPECT_EQ(ui.refreshes, 2);
}

// A whole run of one stored entry with input scripted during its writes.
TEST(ArchivePumpTest, InputDuringAWriteAsksWhetherToAbort) {
  struct Case {
    const char* name;
    std::deque<bool> input;
    std::deque<int> answers;
    int result;
    bool byUser;
    size_t bytesOnDisk;
    int stopAtPump = 0;
  };
  const Case cases[] = {
      {"no input", {}, {}, 0, false, 5000},
      {"No continues", {false, true}, {kAnswerNo}, 0, false, 5000},
      // The half-written file goes.
      {"Yes aborts after the write", {false, true}, {kAnswerYes}, ABORT_FAILED, true, 0},
      // A signal: stopped at once, no question, as after Yes.
      {"a stop request ends the run without a question", {}, {}, ABORT_FAILED, true, 0, 2},
      {"a stop request wins over input", {true}, {}, ABORT_FAILED, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Load({{"big.bin", std::string(5000, 'b')}});
    ScriptedUi ui;
    ui.input = c.input;
    ui.stopAtPump = c.stopAtPump;
    h.s.progress = &ui;
    h.fake.answers = c.answers;
    EXPECT_EQ(h.Run(), c.result);
    EXPECT_EQ(h.s.report.stoppedByUser, c.byUser);
    EXPECT_EQ(h.fake.HasFile("C:\\out\\big.bin"), c.bytesOnDisk > 0);
    if (c.bytesOnDisk > 0) { EXPECT_EQ(h.fake.File("C:\\out\\big.bin").size(), c.bytesOnDisk); }
    if (!c.answers.empty()) {
      ASSERT_EQ(h.fake.boxes.size(), 1u);
      EXPECT_EQ(h.fake.boxes[0].text, h.Msg(11));
      EXPECT_EQ(h.fake.boxes[0].caption, kProgramTitle);
      EXPECT_EQ(h.fake.boxes[0].type, kBoxYesNo | kBoxQuestion | kBoxSecondDefault);
      EXPECT_EQ(h.fake.boxes[0].owner, h.s.mainWindow);
    } else {
      EXPECT_TRUE(h.fake.boxes.empty());
    }
    EXPECT_EQ(h.fake.OpenHandles(), 1);  // the output file is closed, only the archive stays
    EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
    EXPECT_FALSE(h.s.runActive);
  }
}

TEST(ArchiveWriteErrorTest, FullDiskShortWriteAndFailedCloseReportMessage35) {
  struct Case {
    const char* name;
    void (*script)(FakePlatform&);
  };
  const Case cases[] = {
      {"full disk", [](FakePlatform& f) { f.diskSpace = 3000; }},
      {"write fails", [](FakePlatform& f) { f.FailAt(Op::Write, 1, -1); }},
      {"last write short", [](FakePlatform& f) { f.FailAt(Op::Write, 3, 10); }},
      {"close reports lost data",
       [](FakePlatform& f) { f.failPath = [](Op op, const std::string& p) { return op == Op::Close && p.find("C:\\out\\d\\~sfx") == 0; }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Load({{"d/f.bin", std::string(5000, 'f')}, {"after.txt", "never"}});
    c.script(h.fake);
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_FALSE(h.s.report.stoppedByUser);
    ASSERT_EQ(h.fake.boxes.size(), 1u);
    EXPECT_EQ(h.fake.boxes[0].text, "Error writing to C:\\out\\d\\f.bin.  Possible cause: disk full.");
    EXPECT_EQ(h.fake.boxes[0].type, kBoxError);
    // What was written is removed: no half file stays.
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\d\\f.bin"));
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\after.txt"));
    EXPECT_EQ(h.s.report.filesDone, 0u);
    EXPECT_EQ(h.fake.OpenHandles(), 1);  // only the archive
  }
}

TEST(ArchiveReadErrorTest, RefillShortOrFailedIsCode2NamingTheProgram) {
  for (long long result : {-1LL, 100LL}) {
    SCOPED_TRACE(result);
    Harness h;
    h.Load({{"a.bin", std::string(3000, 'a')}});
    // Reads: the end record, the directory, signature, header, name, central
    // record and its name, then the first chunk.
    h.fake.FailAt(Op::Read, h.fake.calls[static_cast<int>(Op::Read)] + 8, result);
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    ASSERT_EQ(h.fake.boxes.size(), 1u);
    EXPECT_EQ(h.fake.boxes[0].text, h.ReadError(2));
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\a.bin"));  // not left half-written
  }
}

}  // namespace
}  // namespace sfx
