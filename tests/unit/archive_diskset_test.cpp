// Disk sets: labels and disk numbers, the disk questions, volume names, and
// whole runs over archives split across two disks, played on the fake drive.
#include "archive/engine_messages.h"
#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Bytes;
using test::CentralHeader;
using test::EndRecord;
using test::LocalRecord;
using test::Record;

constexpr char kProgram[] = "C:\\dist\\setup.exe";
constexpr char kZipVolume[] = "C:\\dist\\setup.zip";
constexpr char kHeaderCorrupt[] =
    "Fennex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

std::string Label(int disk) {
  char text[24];
  std::snprintf(text, sizeof text, "PKBACK# %03d", disk);
  return text;
}

std::vector<uint8_t> Raw(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

// The traditional cipher over a 12-byte header whose last byte is check.
std::string Encrypted(const char* password, const std::string& payload, uint8_t check) {
  CipherKeys keys;
  InitKeys(keys, password);
  std::string plain = std::string(11, 'h') + static_cast<char>(check) + payload;
  std::string out(plain.size(), '\0');
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t p = static_cast<uint8_t>(plain[i]);
    out[i] = static_cast<char>(p ^ DecryptByte(keys));
    UpdateKeys(keys, p);
  }
  return out;
}

// Where an entry of a disk set starts: the disk (from 1) and its place there.
struct Placed {
  Record record;
  int disk;
  size_t at;
};

// A disk set's directory as its last disk holds it, starting on disk `disk`
// at `at`: a central record for each entry, in order, and the end record.
std::vector<uint8_t> SetDirectory(const std::vector<Placed>& entries, int disk, size_t at) {
  std::vector<uint8_t> out;
  for (const Placed& p : entries) {
    craft::Fields f = test::CentralFields(p.record, static_cast<uint32_t>(p.at));
    f.diskStart = static_cast<uint16_t>(p.disk - 1);
    std::vector<uint8_t> record = craft::CentralRecord(f);
    out.insert(out.end(), record.begin(), record.end());
  }
  craft::EndFields end;
  end.entriesHere = end.entriesTotal = static_cast<uint16_t>(entries.size());
  end.disk = end.directoryDisk = static_cast<uint16_t>(disk - 1);
  end.directorySize = static_cast<uint32_t>(out.size());
  end.directoryOffset = static_cast<uint32_t>(at);
  std::vector<uint8_t> record = craft::EndRecord(end);
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

// The directory with one field of its end record (at `field` from the
// record's start) raised by `by`.
std::vector<uint8_t> MisstatedEnd(std::vector<uint8_t> directory, size_t field, uint8_t by) {
  directory[directory.size() - 22 + field] = static_cast<uint8_t>(directory[directory.size() - 22 + field] + by);
  return directory;
}

// A program on drive C: (or wherever modulePath says) whose archive is split
// over disks. Each disk carries its volume file; reading a disk's label puts
// that disk's files in place. With .EXE volumes the first volume is the
// program itself, its archive part behind the image.
struct DiskSet {
  FakePlatform fake;
  Sfx s{fake};
  Image image;

  ~DiskSet() { CleanUp(s); }

  void Prepare(uint32_t flags, const std::vector<std::vector<uint8_t>>& parts, const char* program = kProgram) {
    ImageOptions o;
    o.flags = flags | SFXF_CRC_AFTER_HEADERS;
    o.info = "disk set info";
    image = MakeImage(o);
    s.settings = image.settings;
    fake.modulePath = program;
    std::strcpy(s.modulePath, program);
    std::vector<uint8_t> stub(image.bytes.begin(), image.bytes.begin() + image.settings.archiveOffset);
    bool exe = (flags & SFXF_EXE_VOLUMES) != 0;
    std::string volume = exe ? program : kZipVolume;
    for (size_t k = 0; k < parts.size(); ++k)
      fake.diskFiles[Label(static_cast<int>(k) + 1)][volume] = exe && k == 0 ? Join({stub, parts[0]}) : parts[k];
    if (!exe) fake.diskFiles[Label(1)][program] = image.bytes;
    fake.AddFile(program, exe && !parts.empty() ? Join({stub, parts[0]}) : image.bytes);
    fake.folders.insert("C:\\out");
  }
  void Insert(std::initializer_list<int> disks) {
    for (int d : disks) fake.labels.push_back(Label(d));
  }
  // The archive set-up with disk 1 in the drive, then the unzip folder.
  void StartUp() {
    Insert({1, 1});
    SetUpArchive(s);
    std::strcpy(s.targetFolder, "C:\\out");
    s.settings.totalSize = 0;
    fake.labelDrives.clear();
  }
  int Run() { return ExtractRun(s); }
  std::string Text(const std::string& path) { return Bytes(fake.File(path)); }
  std::string LastBox() { return fake.boxes.empty() ? std::string() : fake.boxes.back().text; }
  std::string ReadError(int code) {
    char text[600];
    std::snprintf(text, sizeof text, MessageText(s, MessageId::kReadError), s.modulePath);
    return std::string(text) + " <" + std::to_string(code) + ">";
  }
};

TEST(DiskSetTest, DiskNumberFromTheLabel) {
  struct Case {
    const char* label;  // null: the label cannot be read
    uint16_t disk;
  };
  const Case cases[] = {
      {"PKBACK# 001", 1},
      {"PKBACK# 003", 3},
      {"PKBACK#.7", 7},
      {"PKBACK# D05", 5},
      {"PKBACK# 004B", 4},
      {"PKBACK# 1 2", 1},
      {"PKBACK#X 12", 12},    // the separator may come later
      {"PKBACK# 0", 0},
      {"PKBACK# 65535", kNoDisk},
      {"PKBACK# 65537", 1},  // 16 bits: larger numbers wrap
      {"PKBACK# 123456", 57920},
      {"PKBACK#", kNoDisk},   // nothing after the prefix
      {"PKBACK#12", kNoDisk},  // no separator
      {"PKBACK# ", kNoDisk},  // a separator with no digit behind it
      {"PKBACK#.x", kNoDisk},
      {"pkback# 001", kNoDisk},
      {"PKBACK", kNoDisk},
      {"", kNoDisk},
      {"DISK 001", kNoDisk},
      {nullptr, kNoDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label ? c.label : "(no label)");
    FakePlatform fake;
    Sfx s{fake};
    if (c.label) fake.labels.push_back(c.label);
    EXPECT_EQ(ReadDiskNumber(s, "A:"), c.disk);
    ASSERT_EQ(fake.labelDrives.size(), 1u);
    EXPECT_EQ(fake.labelDrives[0], "A:");
  }
  // A call that fails, though a label would be there.
  FakePlatform fake;
  Sfx s{fake};
  fake.labels = {Label(2), Label(2)};
  fake.FailAt(Op::VolumeLabel, 1);
  EXPECT_EQ(ReadDiskNumber(s, "B:"), kNoDisk);
  EXPECT_EQ(ReadDiskNumber(s, "B:"), 2);
}

TEST(DiskSetTest, VolumeNames) {
  struct Case {
    const char* program;
    bool exe;
    const char* volume;
  };
  const std::string longName(257, 'n');  // with "C:\" the longest path the buffer takes
  const Case cases[] = {
      {"A:\\SETUP.EXE", false, "A:\\SETUP.ZIP"},
      {"A:\\SETUP.EXE", true, "A:\\SETUP.EXE"},
      {"A:\\Setup.Exe", false, "A:\\Setup.ZIP"},
      {"C:\\dist\\setup.exe", false, "C:\\dist\\setup.zip"},  // the program's own case
      {"C:\\dist\\setup.exe", true, "C:\\dist\\setup.exe"},
      {"A:\\setup.tar.exe", false, "A:\\setup.tar.zip"},
      {"A:\\setup.", true, "A:\\setup.EXE"},
      {"A:\\setup", true, "A:\\setup.EXE"},  // nothing to replace: appended
      {"A:\\my.dir\\setup", false, "A:\\my.dir\\setup.ZIP"},
      {"/media/floppy/setup.exe", false, "/media/floppy/setup.zip"},
      {"setup", false, "setup.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FakePlatform fake;
    Sfx s{fake};
    std::strcpy(s.modulePath, c.program);
    char out[kPathBuffer + 4];
    std::memset(out, 'x', sizeof out);
    ComposeVolumeName(s, c.exe, out, sizeof out);
    EXPECT_STREQ(out, c.volume);
  }
  FakePlatform fake;
  Sfx s{fake};
  std::strcpy(s.modulePath, ("C:\\" + longName).c_str());
  char out[kPathBuffer + 4];
  ComposeVolumeName(s, false, out, sizeof out);
  EXPECT_EQ(std::string(out), "C:\\" + longName + ".ZIP");
  // A buffer too small for the name yields none, and so no volume is opened.
  char small[8];
  ComposeVolumeName(s, false, small, sizeof small);
  EXPECT_STREQ(small, "");
}

TEST(DiskSetTest, OpenVolumeQuestionsAndAnswers) {
  const std::string msg4 = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 3.";
  const std::string msg1 = "Please insert disk 3 in drive A:.";
  const unsigned kLabelQuestion = kBoxAbortRetryIgnore | kBoxQuestion;
  struct Case {
    const char* name;
    std::deque<std::string> labels;
    std::deque<int> answers;
    std::vector<std::pair<std::string, unsigned>> boxes;  // text, type
    int abortCode;  // 0: the volume is open
    bool byUser;
    uint16_t currentDisk;
  };
  const Case cases[] = {
      {"the right disk: no question", {Label(3)}, {}, {}, 0, false, 3},
      {"no label, Ignore: the disk is taken as wanted", {}, {kAnswerIgnore}, {{msg4, kLabelQuestion}}, 0, false, 3},
      {"no label, Retry finds it", {"", Label(3)}, {kAnswerRetry}, {{msg4, kLabelQuestion}}, 0, false, 3},
      {"no label, any other answer retries", {"DATA", Label(3)}, {0}, {{msg4, kLabelQuestion}}, 0, false, 3},
      {"no label, Abort", {}, {kAnswerAbort}, {{msg4, kLabelQuestion}}, ABORT_FAILED, true, 1},
      {"wrong disk, OK re-reads the label", {Label(2), Label(3)}, {kAnswerOk}, {{msg1, kBoxOkCancel}}, 0, false, 3},
      {"wrong disk, Cancel", {Label(2)}, {kAnswerCancel}, {{msg1, kBoxOkCancel}}, ABORT_FAILED, true, 2},
      {"wrong disk, then none, Ignore",
       {Label(2)},
       {kAnswerOk, kAnswerIgnore},
       {{msg1, kBoxOkCancel}, {msg4, kLabelQuestion}},
       0,
       false,
       3},
      {"wrong disk twice",
       {Label(1), Label(2), Label(3)},
       {kAnswerOk, kAnswerOk},
       {{msg1, kBoxOkCancel}, {msg1, kBoxOkCancel}},
       0,
       false,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskSet d;
    d.Prepare(0, {}, "A:\\SETUP.EXE");
    SetUpArchive(d.s);
    d.fake.AddFile("A:\\SETUP.ZIP", Raw("volume"));
    d.s.mainWindow = &d;
    d.fake.labels = c.labels;
    d.fake.answers = c.answers;
    int code = 0;
    bool byUser = false;
    try {
      OpenVolume(d.s, 3, false);
    } catch (const AbortRun& abort) {
      code = abort.code;
      byUser = abort.byUser;
    }
    EXPECT_EQ(code, c.abortCode);
    EXPECT_EQ(byUser, c.byUser);
    EXPECT_EQ(d.s.currentDisk, c.currentDisk);
    ASSERT_EQ(d.fake.boxes.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(d.fake.boxes[i].text, c.boxes[i].first);
      EXPECT_EQ(d.fake.boxes[i].type, c.boxes[i].second);
      EXPECT_EQ(d.fake.boxes[i].caption, "Fennex Self-Extractor");
      EXPECT_EQ(d.fake.boxes[i].owner, &d);
    }
    for (const std::string& drive : d.fake.labelDrives) EXPECT_EQ(drive, "A:");
    // The program's own handle was closed first; the volume is the one open.
    EXPECT_EQ(d.fake.OpenHandles(), c.abortCode == 0 ? 1 : 0);
    if (c.abortCode == 0) {
      char head[6];
      ASSERT_EQ(d.fake.Read(d.s.archiveFile, head, 6), 6);
      EXPECT_EQ(std::string(head, 6), "volume");
    } else {
      EXPECT_EQ(d.s.archiveFile, kBadFile);
    }
  }
}

TEST(DiskSetTest, AVolumeThatCannotBeOpenedIsHeaderCorrupt) {
  DiskSet d;
  d.Prepare(0, {}, "A:\\SETUP.EXE");
  SetUpArchive(d.s);
  d.Insert({2});
  try {
    OpenVolume(d.s, 2, false);
    ADD_FAILURE() << "no abort";
  } catch (const AbortRun& abort) {
    EXPECT_EQ(abort.code, ABORT_FAILED);
    EXPECT_FALSE(abort.byUser);
  }
  EXPECT_EQ(d.LastBox(), kHeaderCorrupt);
  EXPECT_EQ(d.fake.boxes.back().type, kBoxError);
  EXPECT_EQ(d.s.currentDisk, 2);
}

// Start-up of a disk set: disk 1 is asked for twice (set-up and TextBlock),
// always with the .EXE name, and no end record is probed.
TEST(DiskSetTest, StartUpAsksForDiskOneTwice) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::deque<std::string> labels;
    std::deque<int> answers;
    int exitCode;
    size_t boxes;
  };
  const Case cases[] = {
      {".EXE volumes, disk 1 labelled", SFXF_SPANNED | SFXF_EXE_VOLUMES, {Label(1), Label(1)}, {}, kExitDone, 0},
      {".ZIP volumes still read the program", SFXF_SPANNED, {Label(1), Label(1)}, {}, kExitDone, 0},
      {"from a hard disk: Ignore twice", SFXF_SPANNED, {}, {kAnswerIgnore, kAnswerIgnore}, kExitDone, 2},
      {"Abort at the label question", SFXF_SPANNED, {}, {kAnswerAbort}, kExitStopped, 1},
      {"Cancel at the insert-disk question", SFXF_SPANNED, {Label(2)}, {kAnswerCancel}, kExitStopped, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskSet d;
    // The archive part behind the program has no end record where endDirOffset says.
    d.Prepare(c.flags, {Raw("PK\x07\x08")});
    d.fake.labels = c.labels;
    d.fake.answers = c.answers;
    d.fake.commandLine = "setup.exe";
    EXPECT_EQ(RunProgram(d.s, d.fake.commandLine.c_str()), c.exitCode);
    EXPECT_EQ(d.fake.boxes.size(), c.boxes);
    if (c.exitCode == kExitDone) {
      EXPECT_EQ(d.fake.labelDrives, (std::vector<std::string>{"C:", "C:"}));
      EXPECT_STREQ(d.s.info, "disk set info");
      for (const Box& box : d.fake.boxes)
        EXPECT_EQ(box.text, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1.");
    }
    EXPECT_EQ(d.fake.OpenHandles(), 0);
  }
  // Without the flag nothing is asked.
  DiskSet d;
  d.Prepare(0, {});
  EXPECT_EQ(RunProgram(d.s, "setup.exe"), kExitDone);
  EXPECT_TRUE(d.fake.labelDrives.empty());
}

TEST(DiskSetTest, DispatchOfASpannedSet) {
  DiskSet d;
  d.Prepare(SFXF_SPANNED, {});
  d.StartUp();
  d.s.spanned = true;
  const struct {
    const char* bytes;
    RecordAction action;
  } cases[] = {
      {"PK\x03\x04", RecordAction::kLocalEntry}, {"PK\x01\x02", RecordAction::kSetDirectory},
      {"PK\x05\x06", RecordAction::kEndRecord},  {"PK00", RecordAction::kPassOver},
      {"PK\x07\x08", RecordAction::kPassOver},   {"PK\x03\x05", RecordAction::kPassOver},
      {"\0\0\0\0", RecordAction::kPassOver},      {"xyzw", RecordAction::kPassOver},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DispatchRecord(d.s, reinterpret_cast<const uint8_t*>(c.bytes)), c.action) << c.bytes;
}

// The refill at the end of a volume, called directly: what it hands out and
// where the next one reads.
TEST(DiskSetTest, RefillAtTheEndOfAVolume) {
  std::vector<uint8_t> second(3000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i * 7 + 1);
  struct Case {
    const char* name;
    size_t leftOnFirst;  // bytes of the entry still on disk 1
    uint32_t remaining;
    size_t secondSize;
    std::vector<int32_t> refills;  // the chunk sizes, in order
    int changes;                   // label reads after the first
  };
  const Case cases[] = {
      {"partial chunk first", 100, 3000, 3000, {100, 2048, 852, 0}, 1},
      {"nothing left: read again on the new disk", 0, 2500, 3000, {2048, 452, 0}, 1},
      {"a full chunk ends the disk", 2048, 2100, 3000, {2048, 52, 0}, 1},
      {"a short new disk is taken as it is", 0, 2500, 10, {10}, 1},
      {"within the disk: no change", 2048, 2048, 3000, {2048, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> first(c.leftOnFirst);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> part2(second.begin(), second.begin() + static_cast<long>(c.secondSize));
    DiskSet d;
    d.Prepare(SFXF_SPANNED, {first, part2});
    d.StartUp();
    d.Insert({1});
    OpenVolume(d.s, 1, false);
    d.Insert({2});
    sfx::Run run(d.s);
    run.entry.compressedSize = c.remaining;
    run.entryEncrypted = false;
    std::vector<uint8_t> handed;
    uint32_t remaining = c.remaining;
    for (int32_t expected : c.refills) {
      int32_t got = d.s.source.RefillSource();
      ASSERT_EQ(got, expected);
      remaining -= static_cast<uint32_t>(got);
      EXPECT_EQ(run.entry.compressedSize, remaining);
      EXPECT_EQ(d.s.source.bytesLeft, got > 0 ? got - 1 : 0);
      handed.insert(handed.end(), d.s.source.readPtr, d.s.source.readPtr + got);
    }
    std::vector<uint8_t> expected = Join({first, part2});
    expected.resize(handed.size());
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(d.fake.labelDrives.size(), static_cast<size_t>(1 + c.changes));
    EXPECT_EQ(d.s.currentDisk, c.changes ? 2 : 1);
  }
}

// Where an archive is cut between the two disks, and what the walk makes of it.
struct SplitCase {
  const char* name;
  std::vector<uint8_t> first, second;  // disk 1 and disk 2 parts of the archive
  int result;
  // empty: none; "read N": message 36 with code N; "damaged": message 39;
  // "mismatch": the directory lists other entries; "count L S": L listed, S met.
  std::string message;
  std::vector<std::pair<std::string, std::string>> files;  // written: path, content
};

TEST(DiskSetTest, ArchivesSplitAcrossTwoDisks) {
  const std::string big(5000, 'b');
  std::string varied;
  for (int i = 0; i < 4096; ++i) varied += static_cast<char>('a' + i % 26);
  Record a{"a.txt", big};
  Record v{"v.txt", varied};
  Record tail{"tail.txt", "the end"};
  const std::vector<uint8_t> span = Raw("PK\x07\x08");
  const std::vector<uint8_t> localA = LocalRecord(a);
  const std::vector<uint8_t> localV = LocalRecord(v);
  const std::vector<uint8_t> localTail = LocalRecord(tail);
  // Disk 2 positions of what follows a.txt's record when 1,000 of its data
  // bytes went on disk 1.
  const size_t afterA = localA.size() - (30 + 5 + 1000);
  const size_t dataA = 30 + 5;  // a.txt's data behind its header
  const size_t dataV = 30 + 5;

  Record secret{"s.txt", varied};
  secret.flags = 1;
  secret.payload = Encrypted("pw", varied, static_cast<uint8_t>(test::CrcOf(varied) >> 24));
  const std::vector<uint8_t> localS = LocalRecord(secret);

  const SplitCase cases[] = {
      {"data continues on disk 2",
       Join({span, Slice(localA, 0, dataA + 1000)}),
       Join({Slice(localA, dataA + 1000, localA.size()), localTail, SetDirectory({{a, 1, 4}, {tail, 2, afterA}}, 2, afterA + localTail.size())}),
       0,
       "",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"disk 1 ends on a chunk boundary",
       Join({span, Slice(localV, 0, dataV + 2048)}),
       Join({Slice(localV, dataV + 2048, localV.size()), SetDirectory({{v, 1, 4}}, 2, localV.size() - dataV - 2048)}),
       0,
       "",
       {{"C:\\out\\v.txt", varied}}},
      {"encrypted data continues on disk 2",
       Join({span, Slice(localS, 0, 35 + 777)}),
       Join({Slice(localS, 35 + 777, localS.size()), SetDirectory({{secret, 1, 4}}, 2, localS.size() - 35 - 777)}),
       0,
       "",
       {{"C:\\out\\s.txt", varied}}},
      {"a signature cut short: read again on disk 2",
       Join({span, localA, Raw("PK")}),
       Join({localTail, SetDirectory({{a, 1, 4}, {tail, 2, 0}}, 2, localTail.size())}),
       0,
       "",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"disk 1 ends after a record", Join({span, localA}), Join({localTail, SetDirectory({{a, 1, 4}, {tail, 2, 0}}, 2, localTail.size())}), 0, "",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"a local header cut short: read again on disk 2",
       Join({span, localA, Slice(localTail, 0, 14)}),
       Join({Slice(localTail, 4, localTail.size()), SetDirectory({{a, 1, 4}, {tail, 1, 4 + localA.size()}}, 2, localTail.size() - 4)}),
       0,
       "",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"unknown groups at the start of disk 2 passed over",
       Join({span, localA}),
       Join({Raw("junkjunk\x01\x02\x03\x04"), localTail, SetDirectory({{a, 1, 4}, {tail, 2, 12}}, 2, 12 + localTail.size())}),
       0,
       "",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"the directory on disk 1 ends the walk", Join({span, localA, SetDirectory({{a, 1, 4}}, 1, 4 + localA.size())}), Raw("never read"),
       0, "", {{"C:\\out\\a.txt", big}}},
      {"an empty set: the end record alone", Join({span, EndRecord()}), Raw("never read"), 0, "", {}},
      // What the directory says is only known at the end: the files written
      // stay (each was checked), the run fails.
      {"an end record that lists nothing", Join({span, localA, EndRecord()}), Raw("never read"), ABORT_FAILED,
       "count 0 1", {{"C:\\out\\a.txt", big}}},
      {"the directory lists another name",
       Join({span, localA}),
       Join({localTail, SetDirectory({{Record{"A.txt", big}, 1, 4}, {tail, 2, 0}}, 2, localTail.size())}),
       ABORT_FAILED,
       "mismatch",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"the directory places an entry elsewhere",
       Join({span, localA}),
       Join({localTail, SetDirectory({{a, 1, 4}, {tail, 2, 4}}, 2, localTail.size())}),
       ABORT_FAILED,
       "mismatch",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"the directory lists the entries in another order",
       Join({span, localA}),
       Join({localTail, SetDirectory({{tail, 2, 0}, {a, 1, 4}}, 2, localTail.size())}),
       ABORT_FAILED,
       "mismatch",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"the directory lists an entry the disks do not hold",
       Join({span, localA}),
       Join({localTail, SetDirectory({{a, 1, 4}, {tail, 2, 0}, {v, 2, 45}}, 2, localTail.size())}),
       ABORT_FAILED,
       "count 3 2",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"an entry the directory does not list",
       Join({span, localA}),
       Join({localTail, SetDirectory({{a, 1, 4}}, 2, localTail.size())}),
       ABORT_FAILED,
       "count 1 2",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"an end record that misstates the directory's size",
       Join({span, localA}),
       Join({localTail, MisstatedEnd(SetDirectory({{a, 1, 4}, {tail, 2, 0}}, 2, localTail.size()), 12, 1)}),
       ABORT_FAILED,
       "damaged",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"an end record that places the directory elsewhere",
       Join({span, localA}),
       Join({localTail, MisstatedEnd(SetDirectory({{a, 1, 4}, {tail, 2, 0}}, 2, localTail.size()), 16, 1)}),
       ABORT_FAILED,
       "damaged",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"something else behind a central record", Join({span, localA}),
       Join({localTail, CentralHeader("a.txt"), Raw("not a record")}), ABORT_FAILED, "damaged",
       {{"C:\\out\\a.txt", big}, {"C:\\out\\tail.txt", "the end"}}},
      {"signature short on disk 2 too", Join({span, localA}), Raw("PK"), ABORT_FAILED, "read 8",
       {{"C:\\out\\a.txt", big}}},
      {"local header short on disk 2 too", Join({span, localA, Slice(localTail, 0, 10)}), Raw("0123456789"),
       ABORT_FAILED, "read 3", {{"C:\\out\\a.txt", big}}},
  };
  for (uint32_t volumes : {0u, static_cast<uint32_t>(SFXF_EXE_VOLUMES)}) {
    for (const SplitCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (volumes ? " (.EXE)" : " (.ZIP)"));
      DiskSet d;
      d.Prepare(SFXF_SPANNED | volumes, {c.first, c.second});
      d.StartUp();
      d.Insert({1, 2});
      d.s.overwriteAll = true;
      d.s.password = static_cast<char*>(d.fake.Alloc(8));
      std::strcpy(d.s.password, "pw");
      EXPECT_EQ(d.Run(), c.result);
      if (c.message.empty()) {
        EXPECT_TRUE(d.fake.boxes.empty()) << d.LastBox();
      } else if (c.message == "damaged") {
        EXPECT_EQ(d.LastBox(), MessageText(d.s, MessageId::kDamaged));
      } else if (c.message == "mismatch") {
        EXPECT_EQ(d.LastBox(), kSetMismatchText);
      } else if (c.message.compare(0, 6, "count ") == 0) {
        char text[300];
        unsigned long listed = 0, met = 0;
        std::sscanf(c.message.c_str(), "count %lu %lu", &listed, &met);
        std::snprintf(text, sizeof text, kEntryCountText, listed, met);
        EXPECT_EQ(d.LastBox(), text);
      } else {
        EXPECT_EQ(d.LastBox(), d.ReadError(std::stoi(c.message.substr(5))));
      }
      for (const auto& file : c.files) EXPECT_EQ(d.Text(file.first), file.second) << file.first;
      EXPECT_EQ(d.s.report.filesDone, c.files.size());
      EXPECT_EQ(d.fake.labelDrives.size(), c.second == Raw("never read") ? 1u : 2u);
    }
  }
}

// Skips that run past the end of disk 1 (an entry declined at the overwrite
// question, an extra field) go on with the rest on disk 2, so the next record
// is found wherever it starts, and nothing inside the skipped data is read as
// a record, not even a small ZIP hidden there.
TEST(DiskSetTest, SkipsCarryOverToTheNextDisk) {
  const std::vector<uint8_t> hiddenZip = test::Archive({{"hidden.txt", "smuggled"}});
  Record tail{"tail.txt", "the end"};
  const struct {
    const char* name;
    size_t dataSize;
    size_t onFirst;  // bytes of a.txt's record on disk 1
    size_t extra;    // extra field length
  } cases[] = {
      {"data: 1 byte left for disk 2", 600, 35 + 599, 0},
      {"data: 2 bytes left for disk 2", 600, 35 + 598, 0},
      {"data: 3 bytes left for disk 2", 600, 35 + 597, 0},
      {"data: more than a chunk left for disk 2", 5000, 35 + 7, 0},
      {"extra field running onto disk 2", 600, 35 + 5, 9},
      {"data: a ZIP hidden at the start of disk 2", 600, 35 + 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record a{"a.txt", std::string(c.dataSize, 'a')};
    a.extra = std::string(c.extra, 'x');
    // Where there is room, a small ZIP sits inside a.txt's data at disk 2's first byte.
    const size_t onFirst = c.onFirst - 35 - std::min(c.extra, c.onFirst - 35);
    if (c.extra == 0 && c.dataSize - onFirst >= hiddenZip.size()) {
      a.data = std::string(onFirst, 'a') + std::string(hiddenZip.begin(), hiddenZip.end());
      a.data.resize(c.dataSize, 'a');
    }
    std::vector<uint8_t> localA = LocalRecord(a);
    DiskSet d;
    d.Prepare(SFXF_SPANNED, {Join({Raw("PK\x07\x08"), Slice(localA, 0, c.onFirst)}),
                             Join({Slice(localA, c.onFirst, localA.size()), LocalRecord(tail),
                                   SetDirectory({{a, 1, 4}, {tail, 2, localA.size() - c.onFirst}}, 2,
                                                 localA.size() - c.onFirst + LocalRecord(tail).size())})});
    d.StartUp();
    d.fake.AddFile("C:\\out\\a.txt", Raw("old"));
    d.fake.answers = {c.extra ? kAnswerYes : kAnswerNo};
    d.Insert({1, 2});
    EXPECT_EQ(d.Run(), 0);
    EXPECT_EQ(d.Text("C:\\out\\a.txt"), c.extra ? a.data : "old");
    EXPECT_EQ(d.Text("C:\\out\\tail.txt"), "the end");
    EXPECT_FALSE(d.fake.HasFile("C:\\out\\hidden.txt"));
  }
}

// Each run starts again from disk 1 and asks for the disks in turn; the
// user's Cancel at a disk question ends the run as stopped by the user.
TEST(DiskSetTest, EveryRunStartsFromDiskOne) {
  Record a{"a.txt", std::string(3000, 'a')};
  std::vector<uint8_t> localA = LocalRecord(a);
  DiskSet d;
  d.Prepare(SFXF_SPANNED | SFXF_EXE_VOLUMES,
            {Join({Raw("PK\x07\x08"), Slice(localA, 0, 1000)}),
             Join({Slice(localA, 1000, localA.size()), SetDirectory({{a, 1, 4}}, 2, localA.size() - 1000)})});
  d.StartUp();
  d.s.overwriteAll = true;
  d.s.mainWindow = &d;
  for (int run = 0; run < 2; ++run) {
    d.Insert({1, 2});
    EXPECT_EQ(d.Run(), 0);
    EXPECT_EQ(d.s.currentDisk, 2);
  }
  EXPECT_EQ(d.fake.labelDrives.size(), 4u);
  EXPECT_TRUE(d.fake.boxes.empty());

  // Disk 1 stays in the drive when disk 2 is asked for: Cancel.
  d.Insert({1, 1});
  d.fake.answers = {kAnswerCancel};
  EXPECT_EQ(d.Run(), ABORT_FAILED);
  EXPECT_TRUE(d.s.report.stoppedByUser);
  ASSERT_EQ(d.fake.boxes.size(), 1u);
  EXPECT_EQ(d.fake.boxes[0].text, "Please insert disk 2 in drive C:.");
  // The output file is closed: only the archive may still be open.
  EXPECT_EQ(d.fake.OpenHandles(), d.s.archiveFile == kBadFile ? 0 : 1);
  // The replacement is dropped; the file of the run before stays whole.
  EXPECT_EQ(d.Text("C:\\out\\a.txt"), std::string(3000, 'a'));
  EXPECT_EQ(d.fake.files.size(), 2u);  // no temporary file is left

  // Disk 1 without a label, Ignore: the next request is for disk 2.
  d.fake.boxes.clear();
  d.fake.labels = {"", Label(2)};
  d.fake.answers = {kAnswerIgnore};
  EXPECT_EQ(d.Run(), 0);
  ASSERT_EQ(d.fake.boxes.size(), 1u);
  EXPECT_EQ(d.fake.boxes[0].text,
            "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1.");
  EXPECT_EQ(d.s.currentDisk, 2);
  EXPECT_EQ(d.Text("C:\\out\\a.txt"), std::string(3000, 'a'));
}

}  // namespace
}  // namespace sfx
