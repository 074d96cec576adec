// Entry extraction: the overwrite question, passwords, the CRC check, methods,
// writes per entry, dates and the status text.
#include <zlib.h>

#include "support/archive_kit.h"
#include "support/image_fixture.h"

namespace sfx {
namespace {

using test::Encrypt;
using test::Harness;
using test::Record;
using test::ScriptedUi;


// Gives the run an entered password: the buffer comes from the fake's allocator, so the harness
// sees it like any other block, and it holds 256 bytes, so the password must be at most 255
// characters.
void SetPassword(Harness& h, const char* password) {
  h.s.password = static_cast<char*>(h.fake.Alloc(256));
  std::strcpy(h.s.password, password);
}

// Entry a.txt finds an older C:\out\a.txt while b.txt has no rival, so filesDone tells the cases
// apart: 2 when both entries were written, 1 when No skipped a.txt, 0 when Cancel stopped the run
// before anything was written.
TEST(ArchiveEntryTest, OverwriteQuestionAndItsAnswers) {
  struct Case {
    const char* name;
    bool overwriteAll;
    std::deque<int> answers;
    int result;
    bool byUser;
    std::string content;  // of C:\out\a.txt afterwards
    uint32_t filesDone;
  };
  // An answer of 0 stands for the box being closed, and it must end the run just as Cancel does;
  // with overwriteAll the answers list is empty because no question may be asked.
  const Case cases[] = {
      {"Yes overwrites", false, {kAnswerYes}, 0, false, "new", 2},
      {"No skips and goes on", false, {kAnswerNo}, 0, false, "old", 1},
      {"Cancel ends the run", false, {kAnswerCancel}, ABORT_CANCELLED, true, "old", 0},
      {"a closed box counts as Cancel", false, {0}, ABORT_CANCELLED, true, "old", 0},
      {"overwrite all asks nothing", true, {}, 0, false, "new", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Load({{"a.txt", "new"}, {"b.txt", "bee"}});
    h.fake.folders.insert("C:\\out");
    h.fake.AddFile("C:\\out\\a.txt", {'o', 'l', 'd'});
    h.fake.answers = c.answers;
    h.s.overwriteAll = c.overwriteAll;
    EXPECT_EQ(h.Run(), c.result);
    EXPECT_EQ(h.s.report.stoppedByUser, c.byUser);
    EXPECT_EQ(h.Text("C:\\out\\a.txt"), c.content);
    EXPECT_EQ(h.s.report.filesDone, c.filesDone);
    // b.txt comes after a.txt, so it exists only when the run did not end at the question.
    EXPECT_EQ(h.fake.HasFile("C:\\out\\b.txt"), c.result == 0);
    if (c.overwriteAll) {
      EXPECT_TRUE(h.fake.boxes.empty());
    } else {
      ASSERT_EQ(h.fake.boxes.size(), 1u);
      EXPECT_EQ(h.fake.boxes[0].text, "File C:\\out\\a.txt already exists.  Overwrite file?");
      EXPECT_EQ(h.fake.boxes[0].type, kBoxYesNoCancel);
      EXPECT_EQ(h.fake.boxes[0].caption, kProgramTitle);
    }
  }
}

// A folder of the entry's name counts as existing: the question is asked; No
// skips the entry and the run goes on, Yes ends it with message 28 (as does
// the option, without a question). The folder stays in every case.
TEST(ArchiveEntryTest, AFolderOfTheEntrysNameGetsTheQuestion) {
  // boxes counts every message shown: Yes shows the question and then the failure, the option
  // shows only the failure, and No and Cancel show only the question.
  const struct {
    const char* name;
    bool overwrite;
    int answer;
    int code;
    size_t boxes;
  } cases[] = {
      {"No", false, kAnswerNo, 0, 1},
      {"Yes", false, kAnswerYes, ABORT_FAILED, 2},
      {"Cancel", false, kAnswerCancel, ABORT_CANCELLED, 1},
      {"option", true, kAnswerYes, ABORT_FAILED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Load({{"a.txt", "x"}, {"b.txt", "y"}});
    h.fake.folders.insert("C:\\out");
    h.fake.folders.insert("C:\\out\\a.txt");
    h.s.overwriteAll = c.overwrite;
    h.fake.answers = {c.answer};
    EXPECT_EQ(h.Run(), c.code) << h.LastBox();
    ASSERT_EQ(h.fake.boxes.size(), c.boxes);
    if (!c.overwrite) {
      EXPECT_EQ(h.fake.boxes[0].text, "File C:\\out\\a.txt already exists.  Overwrite file?");
      EXPECT_EQ(h.fake.boxes[0].type, kBoxYesNoCancel);
    }
    // Yes cannot replace a folder with a file, so creating the output fails and the run ends with
    // this text.
    if (c.code == ABORT_FAILED) { EXPECT_EQ(h.LastBox(), "Can't create output file: C:\\out\\a.txt"); }
    EXPECT_EQ(h.fake.folders.count("C:\\out\\a.txt"), 1u);
    // No skips only that entry; the next one is written.
    EXPECT_EQ(h.fake.HasFile("C:\\out\\b.txt"), c.code == 0);
    EXPECT_EQ(h.fake.files.size(), c.code == 0 ? 2u : 1u);  // the program, and b.txt after No
    // One handle is expected to stay open after the run whatever the outcome, so any handle for
    // a.txt or b.txt must have been closed.
    EXPECT_EQ(h.fake.OpenHandles(), 1);
  }
}

TEST(ArchiveEntryTest, ClampedDatesAndTimes) {
  // Packs a date as in ZIP headers: year minus 1980 from bit 9, month in bits 5 to 8, day in bits
  // 0 to 4, so 15 June 2024 gives (44<<9)|(6<<5)|15 = 22735. Times put the hour from bit 11,
  // minutes in bits 5 to 10 and seconds halved in bits 0 to 4.
  auto dosDate = [](unsigned y, unsigned m, unsigned d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); };
  auto dosTime = [](unsigned h, unsigned m, unsigned s2) { return static_cast<uint16_t>((h << 11) | (m << 5) | s2); };
  // Each field is clamped to its own range: hour 23, minute 59 and a halved second of 29, month 1
  // to 12, and day 1 up to the length of the month, with 2100 not a leap year. A time of 0xFFFF
  // carries every field at its maximum.
  const struct {
    const char* name;
    uint16_t date, time, wantDate, wantTime;
  } cases[] = {
      {"valid", dosDate(2024, 6, 15), dosTime(13, 45, 10), dosDate(2024, 6, 15), dosTime(13, 45, 10)},
      {"24:60:62", dosDate(2024, 6, 15), dosTime(24, 60, 31), dosDate(2024, 6, 15), dosTime(23, 59, 29)},
      {"31:63:62", dosDate(2024, 6, 15), 0xFFFF, dosDate(2024, 6, 15), dosTime(23, 59, 29)},
      {"month 0 day 0", dosDate(2001, 0, 0), 0, dosDate(2001, 1, 1), 0},
      {"month 13", dosDate(2001, 13, 5), 0, dosDate(2001, 12, 5), 0},
      {"month 15 day 31", dosDate(2001, 15, 31), 0, dosDate(2001, 12, 31), 0},
      {"31 February", dosDate(2023, 2, 31), 0, dosDate(2023, 2, 28), 0},
      {"30 February, leap year", dosDate(2024, 2, 30), 0, dosDate(2024, 2, 29), 0},
      {"29 February 2100", dosDate(2100, 2, 29), 0, dosDate(2100, 2, 28), 0},
      {"31 April", dosDate(1980, 4, 31), 0, dosDate(1980, 4, 30), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r{"t.txt", "time"};
    r.modDate = c.date;
    r.modTime = c.time;
    Harness h;
    h.Load({r});
    EXPECT_EQ(h.Run(), 0);
    // fileTimes keeps, for each path, the date and the time that were set on the written file.
    auto it = h.fake.fileTimes.find("C:\\out\\t.txt");
    ASSERT_NE(it, h.fake.fileTimes.end());
    EXPECT_EQ(it->second.first, c.wantDate);
    EXPECT_EQ(it->second.second, c.wantTime);
  }
}

TEST(ArchiveEntryTest, EncryptedEntries) {
  const std::string data = "the secret text, long enough to matter " + std::string(3000, 's');
  struct Case {
    const char* name;
    const char* password;  // null: none entered
    uint16_t flags;
    uint16_t method;
    int result;
    const char* message;  // null: none
  };
  // Flag 1 marks the entry as encrypted and flag 9 adds bit 3, the data descriptor; method 0 is
  // stored and 8 deflated. The wrong password differs from the right one only in the case of its
  // first letter.
  const Case cases[] = {
      {"stored, right password", "Secret\xE9", 1, 0, 0, nullptr},
      {"deflated, right password", "Secret\xE9", 1, 8, 0, nullptr},
      {"descriptor: check byte from the time", "Secret\xE9", 9, 8, 0, nullptr},
      {"wrong password", "secret\xE9", 1, 0, ABORT_FAILED, "Incorrect password specified"},
      {"no password", nullptr, 1, 0, ABORT_FAILED, "No password specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r{"s.txt", data};
    r.flags = c.flags;
    r.method = c.method;
    r.modTime = 0xA7C3;
    // The check byte that ends the encryption header is the high byte of the modification time
    // when bit 3 is set, here 0xA7 from 0xA7C3, and the high byte of the CRC otherwise.
    uint8_t check = (c.flags & 8) ? 0xA7 : static_cast<uint8_t>(test::CrcOf(data) >> 24);
    std::string body = c.method == 8 ? ZlibRawDeflate(data, 6) : data;
    // The payload is always encrypted with the right password; the case's password is only what
    // the user entered.
    r.payload = Encrypt("Secret\xE9", body, check);
    Harness h;
    h.Load({r, {"plain.txt", "after"}});
    h.fake.folders.insert("C:\\out");
    // An older s.txt is overwritten without a question, so after a failure its old text shows that
    // the password was checked before any output was written.
    h.fake.AddFile("C:\\out\\s.txt", {'o', 'l', 'd'});
    h.s.overwriteAll = true;
    if (c.password) SetPassword(h, c.password);
    EXPECT_EQ(h.Run(), c.result);
    if (c.message == nullptr) {
      EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox();
      EXPECT_EQ(h.Text("C:\\out\\s.txt"), data);
      EXPECT_EQ(h.Text("C:\\out\\plain.txt"), "after");
    } else {
      EXPECT_EQ(h.LastBox(), c.message);
      EXPECT_EQ(h.Text("C:\\out\\s.txt"), "old");  // nothing of the entry was written
    }
  }
}

// The plain entry between the two encrypted ones must not disturb the decryption of the second,
// and an entry holding only the header must still give an empty file.
TEST(ArchiveEntryTest, EachEncryptedEntryStartsFromFreshKeys) {
  Record one{"1.txt", "first"}, two{"2.txt", "second"};
  for (Record* r : {&one, &two}) {
    r->flags = 1;
    r->payload = Encrypt("pw", r->data, static_cast<uint8_t>(test::CrcOf(r->data) >> 24));
  }
  Record header12{"3.txt", ""};  // nothing behind the encryption header
  header12.flags = 1;
  header12.payload = Encrypt("pw", "", 0);
  Harness h;
  h.Load({one, {"plain.txt", "between"}, two, header12});
  SetPassword(h, "pw");
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.Text("C:\\out\\1.txt"), "first");
  EXPECT_EQ(h.Text("C:\\out\\2.txt"), "second");
  EXPECT_EQ(h.Text("C:\\out\\3.txt"), "");
  // All four entries count, the empty encrypted one and the plain one included.
  EXPECT_EQ(h.s.report.filesDone, 4u);
}

// The message shows the computed CRC first as eight lowercase hex digits and the stored value
// second, and the slash in the entry name becomes a backslash in the path.
TEST(ArchiveEntryTest, CrcMismatchNamesBothValuesComputedFirst) {
  Record r{"dir/bad.bin", "payload"};
  r.crc = 0x0000ABCD;
  Harness h;
  h.Load({r, {"next.txt", "n"}});
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  char expected[300];
  std::snprintf(expected, sizeof expected,
                "ZIP damaged: file C:\\out\\dir\\bad.bin: Bad CRC %08x (should be 0000abcd).  Possible cause: "
                "file transfer error.",
                test::CrcOf("payload"));
  EXPECT_EQ(h.LastBox(), expected);
  // A file whose data is damaged is not left to pass for a good one.
  EXPECT_FALSE(h.fake.HasFile("C:\\out\\dir\\bad.bin"));
  EXPECT_EQ(h.s.report.filesDone, 0u);
  // The run ends at the bad entry, so the entry after it is never written.
  EXPECT_FALSE(h.fake.HasFile("C:\\out\\next.txt"));
}

TEST(ArchiveEntryTest, UnsupportedMethodIsRefusedBeforeTheFileIsTouched) {
  Record r{"a.txt", "data"};
  r.method = 12;
  Harness h;
  h.Load({r});
  h.fake.folders.insert("C:\\out");
  h.fake.AddFile("C:\\out\\a.txt", {'o', 'l', 'd'});
  h.s.overwriteAll = true;
  // Creates are counted before the run so the test can show that the refusal comes before the
  // output file is opened.
  int createsBefore = h.fake.calls[static_cast<int>(Op::Create)];
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_EQ(h.LastBox(), "Unsupported compression method");
  EXPECT_EQ(h.Text("C:\\out\\a.txt"), "old");
  EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Create)], createsBefore);

  // With no data the method is not looked at.
  Record empty{"e.txt", ""};
  empty.method = 12;
  Harness g;
  g.Load({empty});
  EXPECT_EQ(g.Run(), 0);
  EXPECT_EQ(g.Text("C:\\out\\e.txt"), "");
}

TEST(ArchiveEntryTest, WritesPerEntryAndDeflatedData) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  const struct {
    const char* name;
    std::string data;
    uint16_t method;
    // Stored data goes out in blocks of 2048 bytes, so 4097 bytes take three writes (2048, 2048
    // and 1) and an empty entry takes none.
    int writes;  // -1: not counted
  } cases[] = {
      {"stored 0 bytes", "", 0, 0},
      {"stored 2048 bytes", std::string(2048, 'x'), 0, 1},
      {"stored 4097 bytes", std::string(4097, 'y'), 0, 3},
      {"deflated text", text, 8, -1},
      {"deflated empty", "", 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r{"f.bin", c.data};
    r.method = c.method;
    if (c.method == 8) r.payload = ZlibRawDeflate(c.data, 6);
    Harness h;
    h.Load({r});
    int before = h.fake.calls[static_cast<int>(Op::Write)];
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
    EXPECT_EQ(h.Text("C:\\out\\f.bin"), c.data);
    if (c.writes >= 0) {
      EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Write)] - before, c.writes);
    }
    // Full stages only count towards the progress.
    EXPECT_EQ(h.s.report.bytesWritten, c.data.size() / 2048 * 2048);
    EXPECT_EQ(h.fake.OpenHandles(), 1);
    EXPECT_EQ(h.s.report.filesDone, 1u);
  }
}

// The status shows only the part of the entry name after the last slash, and only while the meter
// is hidden.
TEST(ArchiveEntryTest, StatusNamesTheFileUnlessTheMeterIsShown) {
  for (bool meter : {false, true}) {
    Harness h;
    h.Load({{"docs/read me.txt", "text"}, {"empty.txt", ""}});
    ScriptedUi ui;
    h.s.progress = &ui;
    h.s.meterShown = meter;
    EXPECT_EQ(h.Run(), 0);
    // An empty entry has nothing to announce.
    EXPECT_EQ(ui.statuses, meter ? std::vector<std::string>{} : std::vector<std::string>{"Unzipping read me.txt"});
    char text[100];
    // The buffer length of 12 holds eleven characters and the terminator, so the text about the
    // last entry, empty.txt, is cut down to "Unzipping e".
    ComposeProgressText(h.s, text, 12);
    EXPECT_STREQ(text, "Unzipping e");
  }
}

TEST(ArchiveEntryTest, AbortInsideADeflateBlockReleasesItsTables) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + ";";
  Record r{"big.txt", text};
  r.method = 8;
  r.payload = ZlibRawDeflate(text, 6);
  Harness h;
  h.Load({r});
  // Blocks alive before the run are counted so that, once the run has failed, anything left
  // allocated stands out.
  size_t blocks = h.fake.liveBlocks;
  // The deflated text comes to well over 5000 bytes, so the disk fills up while the entry is still
  // being inflated and the run fails inside a block.
  h.fake.diskSpace = 5000;
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_EQ(h.fake.liveBlocks, blocks);
}

}  // namespace
}  // namespace sfx
