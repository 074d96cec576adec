// The password prompt's table and the meter's stored state, split and text.
#include <gtest/gtest.h>

#include "support/archive_kit.h"
#include "resources/resources_data.h"
#include "startup/program.h"
#include "support/ui_kit.h"

namespace sfx {
namespace {

using uitest::DialogHarness;

// --- the password prompt ---------------------------------------------------------------

struct PromptCase {
  const char* name;
  const char* before;  // null: no password yet
  // Each pair is the text typed and the button pressed. The rows show 1 acting as OK and 2 as
  // Cancel, and the steps are played in order until one closes the prompt.
  std::vector<std::pair<std::string, unsigned>> script;
  // Besides 99, the rows use -1, which keeps the old password and still returns true, and 0, which
  // returns false and leaves no password stored.
  int platformOutcome;  // 99: run the script
  bool result;
  const char* after;  // null: none
};

const std::string k300(300, 'p');
// `kLongest` sits exactly at the limit and `kTooLong` one past it, so the pair pins the boundary.
// The `refused` check below detects the refusal rows by a first typed string equal to `kTooLong`.
const std::string kLongest(kPasswordMaxChars, 'q');
const std::string kTooLong(kPasswordMaxChars + 1, 'r');

const PromptCase kPromptCases[] = {
    {"first password", nullptr, {{"secret", 1}}, 99, true, "secret"},
    {"empty OK keeps the prompt open", nullptr, {{"", 1}, {"", 1}, {"Second Try", 1}}, 99, true, "Second Try"},
    {"300 characters are held whole", nullptr, {{k300, 1}}, 99, true, k300.c_str()},
    {"the longest password is held whole", nullptr, {{kLongest, 1}}, 99, true, kLongest.c_str()},
    // Refused with a message, never cut: the prompt stays open for another try.
    {"one more is refused, the prompt stays", "old", {{kTooLong, 1}, {"short", 1}}, 99, true, "short"},
    {"one more is refused, then Cancel", "old", {{kTooLong, 1}, {"", 2}}, 99, false, "old"},
    {"OK replaces the old one", "old", {{"new", 1}}, 99, true, "new"},
    {"Cancel keeps the old one", "old", {{"typed", 2}}, 99, false, "old"},
    {"empty OK then Cancel", "old", {{"", 1}, {"", 2}}, 99, false, "old"},
    {"prompt not created goes on", "old", {}, -1, true, "old"},
    {"template not placed stops", nullptr, {}, 0, false, nullptr},
};

// Each row gets a fresh harness, so the stored password, live-block count and message boxes start
// from the row's own `before` alone.
TEST(PasswordPrompt, AnswersFollowTheTable) {
  for (const auto& c : kPromptCases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    h.s.passwordWanted = true;
    // The old password is stored before the block snapshot, so its block is part of the baseline
    // that `expected` is measured from.
    if (c.before) StorePassword(h.s, c.before);
    h.view.promptScript = c.script;
    h.view.promptOverride = c.platformOutcome;
    size_t blocks = h.fake.liveBlocks;
    EXPECT_EQ(AskPassword(h.s, h.view), c.result);
    // One prompt is counted even in the rows whose platform outcome replaces the script.
    EXPECT_EQ(h.view.promptsShown, 1);
    if (c.after == nullptr) {
      EXPECT_EQ(h.s.password, nullptr);
    } else {
      ASSERT_NE(h.s.password, nullptr);
      EXPECT_STREQ(h.s.password, c.after);
    }
    // The template block is released and an old password's block with it.
    size_t expected = blocks + (c.before == nullptr && h.s.password != nullptr ? 1 : 0);
    EXPECT_EQ(h.fake.liveBlocks, expected);
    // Only the rows whose first step types `kTooLong` expect the error box; every other row must
    // show no box at all.
    bool refused = !c.script.empty() && c.script[0].first == kTooLong;
    if (refused) {
      ASSERT_EQ(h.fake.boxes.size(), 1u);
      EXPECT_EQ(h.fake.boxes[0].text,
                "The password is too long (at most " + std::to_string(kPasswordMaxChars) + " characters): please type it again.");
      EXPECT_EQ(h.fake.boxes[0].type, kBoxError);
    } else {
      EXPECT_TRUE(h.fake.boxes.empty());
    }
  }
}

TEST(PasswordPrompt, NotEncryptedDoesNotAsk) {
  DialogHarness h;
  StorePassword(h.s, "kept");
  // With `passwordWanted` left unset, `AskPassword` returns true without showing the prompt and
  // leaves the stored password untouched.
  EXPECT_TRUE(AskPassword(h.s, h.view));
  EXPECT_EQ(h.view.promptsShown, 0);
  EXPECT_STREQ(h.s.password, "kept");
}

// Whole Unzip commands over a real archive: the question starts from the
// builder's SFXF_PASSWORD and then follows the last entry the walk read, so
// that the next Unzip asks exactly when that entry was encrypted.
TEST(PasswordPrompt, TheNextUnzipAsksWhenTheLastEntryReadWasEncrypted) {
  struct Unzip {
    bool asks;
    bool done;  // else it ends with "No password specified"
  };
  const struct {
    const char* name;
    bool flag;                    // SFXF_PASSWORD
    std::vector<bool> encrypted;  // the entries, in file order
    std::vector<Unzip> unzips;
  } cases[] = {
      {"flag clear, the last entry encrypted", false, {false, true}, {{false, false}, {true, true}, {true, true}}},
      {"flag clear, the first entry encrypted", false, {true, false}, {{false, false}, {true, true}, {false, true}}},
      {"flag set, the last entry not encrypted", true, {true, false}, {{true, true}, {false, true}, {false, true}}},
      {"flag set, nothing encrypted", true, {false, false}, {{true, true}, {false, true}}},
      {"flag clear, nothing encrypted", false, {false}, {{false, true}, {false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::Record> records;
    for (size_t i = 0; i < c.encrypted.size(); ++i) {
      test::Record r{"e" + std::to_string(i) + ".txt", "entry " + std::to_string(i)};
      if (c.encrypted[i]) {
        r.flags = 1;
        // Flag bit 1 marks the entry encrypted. The payload is encrypted with "pw", and the check
        // byte is the top byte of the entry's CRC, as traditional zip encryption checks it.
        r.payload = test::Encrypt("pw", r.data, static_cast<uint8_t>(test::CrcOf(r.data) >> 24));
      }
      records.push_back(r);
    }
    test::Harness h;
    h.Load(records);
    h.s.passwordWanted = c.flag;
    uitest::Log log;
    uitest::FakeView view(log);
    MainDialog dialog(h.s, view, ArchiveEngine());
    dialog.OnInitDialog();
    // Overwrite is checked so that each later Unzip writes over the files the earlier one left.
    view.checked[kIdcOverwrite] = true;
    // The typed password matches the one the encrypted entries were built with, so an Unzip that
    // asks can finish.
    view.promptScript = {{"pw", 1}};
    for (size_t n = 0; n < c.unzips.size(); ++n) {
      SCOPED_TRACE("Unzip " + std::to_string(n + 1));
      const int shown = view.promptsShown;
      dialog.OnCommand(kIdcUnzip);
      // Tracing "flag clear, the last entry encrypted": Unzip 1 does not ask and stops with "No
      // password specified". Its walk read the encrypted last entry, so Unzip 2 asks and finishes,
      // and Unzip 3 asks again for the same reason.
      EXPECT_EQ(view.promptsShown - shown, c.unzips[n].asks ? 1 : 0);
      EXPECT_EQ(dialog.ExitCode(), c.unzips[n].done ? kExitDone : kExitFailed);
      if (!c.unzips[n].done) {
        EXPECT_EQ(h.LastBox(), MessageText(h.s, MessageId::kNoPassword));
      }
    }
    // Whatever the failures on the way, every entry ends up extracted with its own text.
    for (const test::Record& r : records) EXPECT_EQ(h.Text("C:\\out\\" + r.name), r.data) << r.name;
  }
}

TEST(PasswordPrompt, TheViewGetsTheUnpackedTemplate) {
  DialogHarness h;
  h.s.passwordWanted = true;
  // The prompt is cancelled, yet the view has still received the template.
  h.view.promptScript = {{"x", 2}};
  AskPassword(h.s, h.view);
  ASSERT_EQ(h.view.lastTemplate.size(), kPasswordTemplateBuffer);
  // DLGTEMPLATE style 0x90C800C4, little-endian, and nothing past 414 bytes.
  EXPECT_EQ(h.view.lastTemplate[0], 0xC4);
  EXPECT_EQ(h.view.lastTemplate[3], 0x90);
  // This pins the unpacked size, so the zero check below covers exactly the padding between it and
  // the buffer's end.
  ASSERT_EQ(kPasswordTemplateUnpackedSize, 414u);
  for (size_t i = 414; i < kPasswordTemplateBuffer; ++i) ASSERT_EQ(h.view.lastTemplate[i], 0) << i;
}

TEST(PasswordPrompt, NoMemoryForTheCopyKeepsThePromptOpen) {
  DialogHarness h;
  h.s.passwordWanted = true;
  StorePassword(h.s, "old");
  // The first copy's allocation fails.
  h.view.beforeStep = [&](size_t step) {
    // Before the first step, the hook arms a failure at the next allocation. The copy of "first"
    // then fails, the prompt stays open, and "second" is the one kept.
    if (step == 0) h.fake.FailAt(Op::Alloc, h.fake.calls[static_cast<int>(Op::Alloc)] + 1);
  };
  size_t blocks = h.fake.liveBlocks;
  h.view.promptScript = {{"first", 1}, {"second", 1}};
  EXPECT_TRUE(AskPassword(h.s, h.view));
  ASSERT_NE(h.s.password, nullptr);
  EXPECT_STREQ(h.s.password, "second");
  EXPECT_EQ(h.fake.liveBlocks, blocks);  // the old one was freed, the new one kept
}

TEST(PasswordPrompt, FontOnlyForThePasswordFieldAndCentred) {
  DialogHarness h;
  PasswordPrompt prompt(h.s);
  uitest::FakePromptView view;
  view.font = true;
  h.s.useDialogFont = true;
  EXPECT_TRUE(prompt.OnInitDialog(view));
  prompt.OnSetFont(view);
  // The font is sent to the password field alone and the prompt centred during init. `OnSetFont`
  // then reports font 402, and no other call is made.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"send font", "centre", "font 402"}));
  // Notifications are no commands.
  EXPECT_FALSE(prompt.OnCommand(view, (0x0300u << 16) | kIdcPassword));
  EXPECT_FALSE(view.ended);
}

// --- the meter ------------------------------------------------------------------------

TEST(Meter, StoresLow16BitsAndStartsHalfFilled) {
  MeterState meter;
  // A new meter starts at range 100 and position 50.
  EXPECT_EQ(meter.range, 100);
  EXPECT_EQ(meter.pos, 50);
  // 65636 keeps only its low 16 bits, which are 100.
  meter.SetPos(65536 + 100);
  EXPECT_EQ(meter.pos, 100);
  meter.SetRange(0x12345);
  // 0x12345 keeps 0x2345.
  EXPECT_EQ(meter.range, 0x2345);
}

TEST(Meter, SplitPointTable) {
  const struct {
    uint32_t range, pos;
    int32_t width, split;
    unsigned percent;
  } cases[] = {
      {100, 50, 218, 109, 50},   // a new meter
      {100, 0, 218, 0, 0},       // nothing done
      {100, 100, 218, 218, 100}, // all done
      {100, 250, 218, 218, 100}, // past the range: all done
      {0, 40, 218, 0, 0},        // range 0 paints as range 1 at position 0
      {3, 1, 100, 33, 33},       // truncates
      {65535, 65535, 30000, 30000, 100},
      {100, 65536 + 30, 200, 60, 30},
  };
  for (const auto& c : cases) {
    MeterState meter;
    meter.SetRange(c.range);
    meter.SetPos(c.pos);
    // The rows fit split = width × pos ÷ range truncated, with pos capped at range. For example,
    // {3, 1, 100} gives 100 ÷ 3 = 33, and {100, 65536+30, 200} stores pos 30, so the split is 200
    // × 30 ÷ 100 = 60.
    EXPECT_EQ(MeterSplit(c.width, meter), c.split) << c.range << " " << c.pos;
    EXPECT_EQ(MeterPercent(meter), c.percent) << c.range << " " << c.pos;
  }
}

TEST(Meter, TextNamesTheEntryAndFitsNinetyNineCharacters) {
  const std::string longName(200, 'n');
  const struct {
    std::string displayName;
    std::string text;
  } cases[] = {
      {"", "Unzipping "},
      {"docs/readme.txt", "Unzipping readme.txt"},
      {"C:\\out\\docs\\readme.txt", "Unzipping readme.txt"},
      {std::string(89, 'a'), "Unzipping " + std::string(89, 'a')},
      {longName, "Unzipping " + std::string(86, 'n') + "..."},
  };
  for (const auto& c : cases) {
    DialogHarness h;
    // The name is cut to `kNameBuffer` on its way in, so the 200-character row tests the meter's
    // shortening of what fits there.
    std::snprintf(h.s.report.displayName, kNameBuffer, "%s", c.displayName.c_str());
    char text[kMeterTextBuffer];
    // The rows show only the part after the last "/" or "\" is kept. 89 characters fit whole in 99
    // ("Unzipping " plus 89), while longer names keep 86 characters and add "...", also 99 in all.
    ComposeMeterText(h.s, h.engine, text);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_LE(std::strlen(text), 99u);
  }
}

TEST(Meter, ShorteningKeepsDoubleByteCharactersWhole) {
  DialogHarness h;
  // Byte 0x81 is made a lead byte, so each pair of 0x81 bytes forms one double-byte character.
  h.fake.leadBytes = {0x81};
  // "Unzipping " (10) + 85 'a' puts a lead byte at offset 95, astride the cut at 96.
  std::string name = std::string(85, 'a') + std::string(60, '\x81');
  std::snprintf(h.s.report.displayName, kNameBuffer, "%s", name.c_str());
  char text[kMeterTextBuffer];
  ComposeMeterText(h.s, h.engine, text);
  std::string shown(text);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  // These are the lead bytes kept after the 95 single-byte ones (10 + 85). An even count means the
  // cut fell between characters, not inside one.
  size_t leads = shown.size() - 3 - 95;
  EXPECT_EQ(leads % 2, 0u) << shown.size();
}

}  // namespace
}  // namespace sfx
