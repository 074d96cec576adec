// The main dialog's logic over a recording view: initialisation, the Unzip
// command's texts and order, the meter delay, the other buttons.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "startup/program.h"
#include "support/ui_kit.h"

namespace sfx {
namespace {

using uitest::DialogHarness;

// How the recording view logs a box of the given kind.
std::string BoxLine(unsigned kind, const std::string& text) {
  char head[32];
  // The kind is printed in hex after "box ", to match the recording view's own log lines for
  // message boxes.
  std::snprintf(head, sizeof head, "box %x: ", kind);
  return head + text;
}

// --- initialisation ----------------------------------------------------------------

struct CaptionCase {
  const char* name;
  const char* modulePath;
  uint32_t flags;
  const char* title;
  const char* introName;  // null: message 51 stands in
  const char* caption;
};

// A 20-letter name plus ".exe" is 24 characters and goes into the intro. One more letter makes
// message 51 replace it there, while the caption still shows the full name. SFXF_TITLE_CAPTION
// uses the title, or "Setup" when the title is empty; SFXF_TITLE alone leaves the default caption.
const CaptionCase kCaptionCases[] = {
    {"24-char name is shown", "C:\\dist\\abcdefghijklmnopqrst.exe", 0, "", "abcdefghijklmnopqrst.exe",
     "Fennex Self-Extractor - abcdefghijklmnopqrst.exe"},
    {"25-char name is replaced in the intro only", "C:\\dist\\abcdefghijklmnopqrstu.exe", 0, "", nullptr,
     "Fennex Self-Extractor - abcdefghijklmnopqrstu.exe"},
    {"title caption", "C:\\dist\\setup.exe", SFXF_TITLE_CAPTION, "My Product", "setup.exe", "My Product"},
    {"title caption without title", "C:\\dist\\setup.exe", SFXF_TITLE_CAPTION, "", "setup.exe", "Setup"},
    {"title without its caption flag", "C:\\dist\\setup.exe", SFXF_TITLE, "My Product", "setup.exe",
     "Fennex Self-Extractor - setup.exe"},
};

TEST(MainDialogInit, IntroAndCaptionFollowTheNameLengthAndTitleRules) {
  for (const auto& c : kCaptionCases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    std::snprintf(h.s.modulePath, kPathBuffer, "%s", c.modulePath);
    h.s.settings.flags = c.flags;
    std::snprintf(h.s.title, kTitleBuffer, "%s", c.title);
    EXPECT_TRUE(h.dialog.OnInitDialog());
    char intro[kMessageBuffer];
    // Message 22 is used as a format with one %s, and the expected intro is built the same way
    // from either the file name or message 51's text.
    std::snprintf(intro, sizeof intro, h.Text(22), c.introName ? c.introName : h.Text(51));
    EXPECT_EQ(h.view.text[kIdcIntro], intro);
    EXPECT_EQ(h.view.caption, c.caption);
  }
}

TEST(MainDialogInit, SetsUpTheControlsAndState) {
  DialogHarness h;
  // Both flags start true: the checkbox must mirror overwriteAll, and initialisation must clear
  // runActive.
  h.s.overwriteAll = true;
  h.s.runActive = true;
  h.dialog.OnInitDialog();
  EXPECT_EQ(h.s.mainWindow, h.view.Handle());
  EXPECT_FALSE(h.s.runActive);
  EXPECT_TRUE(h.view.checked[kIdcOverwrite]);
  EXPECT_FALSE(h.view.visible[kIdcMeter]);
  EXPECT_FALSE(h.view.visible[kIdcHiddenCheck]);
  EXPECT_EQ(h.view.text[kIdcStatus], "");
  EXPECT_EQ(h.view.text[kIdcFolder], "C:\\Temp");  // settled by InitialUnzipFolder
  EXPECT_STREQ(h.s.targetFolder, "C:\\Temp");
  EXPECT_TRUE(h.Has("limit 106 260"));
  // Outside auto mode nothing is posted, so the Unzip command waits for the user.
  EXPECT_TRUE(h.view.posted.empty());
  EXPECT_TRUE(h.Has("activate"));
  // useDialogFont is left false here, so initialisation sends no font.
  EXPECT_FALSE(h.Has("send font"));
}

TEST(MainDialogInit, BrowseNeedsBothThePickerAndTheWindowsVersion) {
  const struct {
    bool canBrowse, available, kept;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const auto& c : cases) {
    DialogHarness h;
    h.view.browse = c.canBrowse;
    h.s.browseAvailable = c.available;
    h.dialog.OnInitDialog();
    EXPECT_EQ(h.view.Exists(kIdcBrowse), c.kept) << c.canBrowse << c.available;
  }
}

TEST(MainDialogInit, AutoModePostsUnzipAndFontGoesToIntroAndStatusOnly) {
  DialogHarness h;
  h.s.autoMode = true;
  h.s.useDialogFont = true;
  h.view.font = true;
  h.dialog.OnInitDialog();
  EXPECT_EQ(h.view.posted, std::vector<int>{kIdcUnzip});
  // At gives the entry's index in the log, so a 0 means the font was sent before anything else.
  // OnSetFont then gives it only to controls 101 and 109.
  EXPECT_EQ(h.At("send font"), 0);
  h.log.clear();
  h.dialog.OnSetFont();
  EXPECT_EQ(h.log, (uitest::Log{"font 101", "font 109"}));
  // Without the code-page font nothing is given.
  h.s.useDialogFont = false;
  h.log.clear();
  h.dialog.OnSetFont();
  EXPECT_TRUE(h.log.empty());
}

// --- the Unzip command ----------------------------------------------------------------

TEST(MainDialogUnzip, EmptyFolderIsRefusedAndCloseBecomesTheDefault) {
  DialogHarness h;
  h.Open();
  h.view.text[kIdcFolder] = "";
  EXPECT_FALSE(h.dialog.OnCommand(kIdcUnzip));
  // Each refusal is framed the same way: Close becomes the default, Unzip is disabled, the error
  // box (message 17) is shown, and Unzip is enabled again, with no run and no end.
  EXPECT_EQ(h.log, (uitest::Log{"default 2", "disable 1", BoxLine(kBoxError, h.Text(17)), "enable 1"}));
  EXPECT_EQ(h.view.defaultButton, kIdcClose);
  EXPECT_EQ(h.engine.runs, 0);
  EXPECT_FALSE(h.view.ended);
}

TEST(MainDialogUnzip, UnsupportedCharactersAreRefused) {
  DialogHarness h;
  h.Open();
  h.engine.unsupported = true;
  EXPECT_FALSE(h.dialog.OnCommand(kIdcUnzip));
  EXPECT_EQ(h.log, (uitest::Log{"default 2", "disable 1", BoxLine(kBoxError, kUnsupportedFolderText),
                                "enable 1"}));
  EXPECT_EQ(h.engine.runs, 0);
}

TEST(MainDialogUnzip, CancelledPasswordStopsWithoutAMessage) {
  DialogHarness h;
  h.Open();
  h.s.passwordWanted = true;
  // The prompt answers with empty text and result 2, which the dialog takes as a cancel. OnCommand
  // still returns true, and no box is shown.
  h.view.promptScript = {{"", 2}};
  EXPECT_TRUE(h.dialog.OnCommand(kIdcUnzip));
  // The status line is cleared before the prompt, so a cancel leaves it empty.
  EXPECT_EQ(h.log, (uitest::Log{"default 2", "disable 1", "text 109 ", "prompt", "enable 1"}));
  EXPECT_EQ(h.engine.runs, 0);
  EXPECT_TRUE(h.fake.boxes.empty());
}

TEST(MainDialogUnzip, ReadsTheFieldsAndResetsTheCountersBeforeTheRun) {
  DialogHarness h;
  h.Open();
  h.view.checked[kIdcOverwrite] = true;
  // Exactly 260 characters must be copied into targetFolder whole.
  h.view.text[kIdcFolder] = std::string(260, 'x');  // the longest that fits
  // The counters are set to 7 so that the run itself can see they were zeroed beforehand.
  h.s.report.bytesWritten = h.s.report.progressMark = h.s.report.filesDone = 7;
  bool sawReset = false;
  h.engine.run = [&](Sfx& s) {
    sawReset = s.report.bytesWritten == 0 && s.report.progressMark == 0 && s.report.filesDone == 0;
    return 0;
  };
  h.dialog.OnCommand(kIdcUnzip);
  EXPECT_TRUE(sawReset);
  EXPECT_TRUE(h.s.overwriteAll);
  EXPECT_EQ(std::string(h.s.targetFolder), std::string(260, 'x'));
}

// A folder one character too long is refused, never cut (files would land in
// one of its parents): a message, exit 2, no run.
TEST(MainDialogUnzip, AFolderThatDoesNotFitIsRefused) {
  DialogHarness h;
  h.Open();
  // The leading "/" makes it 261 characters, one more than fits.
  std::string folder = "/" + std::string(260, 'y');
  h.view.text[kIdcFolder] = folder;
  h.dialog.OnCommand(kIdcUnzip);
  EXPECT_EQ(h.engine.runs, 0);
  EXPECT_TRUE(h.view.ended);
  // A refused folder ends the dialog with kExitFailed, unlike an empty folder, which only shows a
  // box and keeps the dialog open.
  EXPECT_EQ(h.dialog.ExitCode(), kExitFailed);
  ASSERT_EQ(h.fake.boxes.size(), 1u);
  EXPECT_EQ(h.fake.boxes[0].text, "The unzip folder is too long (at most 260 characters): " + folder);
  EXPECT_EQ(h.fake.boxes[0].type, kBoxError);
}

TEST(MainDialogUnzip, SuccessShowsTheCountInTheStatusAndABox) {
  DialogHarness h;
  h.Open();
  h.s.settings.endDirOffset = 0x100000;  // meter at once
  h.engine.run = [](Sfx& s) {
    s.report.filesDone = 3;
    return 0;
  };
  EXPECT_FALSE(h.dialog.OnCommand(kIdcUnzip));
  const std::string done = "3 file(s) unzipped successfully";
  // The status is cleared and the meter is reset to 0 of 100, then swapped in for status 109
  // before the run. Afterwards it is set to 100 and swapped back out. The status is cleared again
  // and then gets the count, and the same text appears in an OK box before Unzip is re-enabled.
  EXPECT_EQ(h.log, (uitest::Log{"default 2", "disable 1", "text 109 ", "pos 0", "range 100", "hide 109",
                                "show 201", "run", "pos 100", "hide 201", "show 109", "text 109 ",
                                "text 109 " + done, BoxLine(kBoxOk, done), "enable 1"}));
  EXPECT_FALSE(h.view.ended);
  EXPECT_EQ(h.dialog.ExitCode(), kExitDone);
  EXPECT_EQ(h.fake.boxes[0].owner, h.view.Handle());
  // Unzip again is possible; Close ends with 0.
  EXPECT_TRUE(h.view.enabled[kIdcUnzip]);
  // Close returns true and keeps the exit code left by the run.
  EXPECT_TRUE(h.dialog.OnCommand(kIdcClose));
  EXPECT_TRUE(h.view.ended);
  EXPECT_EQ(h.dialog.ExitCode(), kExitDone);
}

TEST(MainDialogUnzip, AutoModePostsCloseInsteadOfTheBox) {
  DialogHarness h;
  // autoMode is set before Open, so initialisation posts Unzip. After the run, Close is posted
  // instead of showing a box, and the default run leaves 0 files done.
  h.s.autoMode = true;
  h.Open();
  EXPECT_FALSE(h.dialog.OnCommand(kIdcUnzip));
  EXPECT_TRUE(h.fake.boxes.empty());
  EXPECT_EQ(h.view.posted, (std::vector<int>{kIdcUnzip, kIdcClose}));
  EXPECT_EQ(h.view.text[kIdcStatus], "0 file(s) unzipped successfully");
}

TEST(MainDialogUnzip, EndedRunShowsAbortedAndEndsWithItsExitCode) {
  const struct {
    int result;
    bool byUser;
    int exitCode;
  } cases[] = {{ABORT_FAILED, false, kExitFailed}, {ABORT_CANCELLED, true, kExitStopped},
               {ABORT_FAILED, true, kExitStopped}};
  for (const auto& c : cases) {
    DialogHarness h;
    // Only the plain failure runs in auto mode. In each case stoppedByUser, not the result code,
    // picks kExitStopped over kExitFailed, and the status text must be logged before the dialog
    // ends.
    h.s.autoMode = c.result == ABORT_FAILED && !c.byUser;  // the auto path ends the same way
    h.Open();
    h.engine.run = [&](Sfx& s) {
      s.report.stoppedByUser = c.byUser;
      return c.result;
    };
    h.dialog.OnCommand(kIdcUnzip);
    EXPECT_EQ(h.view.text[kIdcStatus], h.Text(13));
    EXPECT_TRUE(h.view.ended);
    EXPECT_TRUE(h.fake.boxes.empty());
    EXPECT_EQ(h.dialog.ExitCode(), c.exitCode);
    EXPECT_LT(h.At("text 109 Unzip Aborted"), h.At("end 1"));
  }
}

// -test alone: the dialog starts the test by itself, needs no folder (and
// makes none), and ends with a box naming the outcome; 0 or 2, nothing else.
TEST(MainDialogTest, TheTestNeedsNoFolderAndEndsWithItsOutcome) {
  const struct {
    const char* name;
    int result;
    bool byUser;
    bool cancelPassword;
    const char* box;
    int exitCode;
  } cases[] = {
      {"good", 0, false, false, "3 file(s) tested: no errors.", kExitDone},
      {"bad entry", ABORT_FAILED, false, false, "Test failed at dir/bad.txt.", kExitFailed},
      {"password cancelled", 0, false, true, nullptr, kExitFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    h.s.testOnly = true;
    h.s.autoMode = true;
    h.Open();
    // In test-only mode Open sets no default folder, and the empty field below is accepted.
    EXPECT_STREQ(h.s.targetFolder, "");  // no default folder was made
    h.view.text[kIdcFolder] = "";        // an empty field is no fault in a test
    if (c.cancelPassword) {
      h.s.passwordWanted = true;
      h.view.promptScript = {{"", 2}};
    }
    h.engine.run = [&](Sfx& s) {
      s.report.filesDone = 3;
      std::snprintf(s.report.displayName, sizeof s.report.displayName, "%s", "dir/bad.txt");
      return c.result;
    };
    h.dialog.OnCommand(kIdcUnzip);
    // A cancelled password means no run and no box, yet the test still ends with kExitFailed.
    EXPECT_EQ(h.engine.runs, c.cancelPassword ? 0 : 1);
    if (c.box == nullptr) {
      EXPECT_TRUE(h.fake.boxes.empty());
    } else {
      ASSERT_EQ(h.fake.boxes.size(), 1u);
      EXPECT_EQ(h.fake.boxes[0].text, c.box);
    }
    EXPECT_EQ(h.dialog.ExitCode(), c.exitCode);
    // A failure or cancel ends the dialog directly, while a good auto test finishes by posting
    // Close as its last message.
    EXPECT_TRUE(h.view.ended || (c.exitCode == kExitDone && h.view.posted.back() == kIdcClose));
  }
}

// -auto into the private folder made for the run: its name is shown after a
// run that did what it was asked, and only then; the folder is then kept.
TEST(MainDialogUnzip, PrivateFolderIsNamedOnlyAfterASucceededRun) {
  const struct {
    const char* name;
    bool autoMode;
    const char* folder;  // the unzip folder; the private one is C:\Temp\setup.1
    int result;
    bool byUser;
    bool named;
  } cases[] = {
      {"auto, private, done", true, "C:\\Temp\\setup.1", 0, false, true},
      {"auto, private, failed", true, "C:\\Temp\\setup.1", ABORT_FAILED, false, false},
      {"auto, private, stopped", true, "C:\\Temp\\setup.1", ABORT_FAILED, true, false},
      {"auto, another folder, done", true, "C:\\Elsewhere", 0, false, false},
      {"form, private, done", false, "C:\\Temp\\setup.1", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    h.s.autoMode = c.autoMode;
    std::snprintf(h.s.privateFolder, kPathBuffer, "%s", "C:\\Temp\\setup.1");
    // defaultFolder sets the folder field at Open, so only the first case unzips into
    // privateFolder in auto mode.
    h.engine.defaultFolder = c.folder;
    h.Open();
    h.engine.run = [&](Sfx& s) {
      s.report.stoppedByUser = c.byUser;
      return c.result;
    };
    h.dialog.OnCommand(kIdcUnzip);
    bool named = false;
    // The name may appear only in the first case: a success, in auto mode, into the private folder
    // itself.
    for (const auto& box : h.fake.boxes) named |= box.text == "Files unzipped to C:\\Temp\\setup.1";
    EXPECT_EQ(named, c.named);
    // Named, the folder is in use and stays; otherwise the clean-up removes it if empty.
    EXPECT_EQ(h.s.privateFolder[0] == '\0', c.named);
  }
}

// --- the meter delay ------------------------------------------------------------------

TEST(MainDialogMeter, DelayPolicyByArchiveSizeSpanningAndTimer) {
  const struct {
    const char* name;
    uint32_t endDirOffset;
    uint32_t flags;
    bool timerWorks;
    bool meterExists;
    bool timerStarted;
    bool shownAtOnce;
  } cases[] = {
      {"0x7FFFF waits", 0x7FFFF, 0, true, true, true, false},
      {"0 waits", 0, 0, true, true, true, false},
      {"negative as signed waits", 0x80000000u, 0, true, true, true, false},
      {"0x80000 shows at once", 0x80000, 0, true, true, false, true},
      {"spanned shows at once", 0x1000, SFXF_SPANNED, true, true, false, true},
      {"no timer shows at once", 0x1000, 0, false, true, true, true},
      {"no meter control", 0x100000, 0, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    h.s.settings.endDirOffset = c.endDirOffset;
    h.s.settings.flags = c.flags;
    h.view.timerWorks = c.timerWorks;
    if (!c.meterExists) h.view.existing.erase(kIdcMeter);
    h.Open();
    bool shown = false, pending = false;
    h.engine.run = [&](Sfx& s) {
      shown = s.meterShown;
      pending = h.dialog.MeterTimerPending();
      return 0;
    };
    h.dialog.OnCommand(kIdcUnzip);
    EXPECT_EQ(h.Has("timer 69 500"), c.timerStarted);
    EXPECT_EQ(shown, c.shownAtOnce);
    // A timer counts as pending only if it was asked for and the view actually started it.
    EXPECT_EQ(pending, c.timerStarted && c.timerWorks);
    // Showing the meter at once hides status 109 before the run.
    EXPECT_EQ(h.Has("hide 109"), c.shownAtOnce);
    // After the run the timer is gone and the meter hidden again.
    EXPECT_FALSE(h.view.timerRunning);
    EXPECT_FALSE(h.dialog.MeterTimerPending());
    if (c.meterExists) {
      EXPECT_FALSE(h.view.visible[kIdcMeter]);
    }
  }
}

// With totalSize 300 a third is 100 bytes, so 99 shows the meter and 100 does not.
TEST(MainDialogMeter, TimerShowsTheMeterOnlyBelowAThirdAndWithoutABoxOpen) {
  const struct {
    const char* name;
    unsigned timerId;
    bool boxOpen;
    bool runActive;
    uint32_t written;
    bool shown;
    bool stillPending;
  } cases[] = {
      {"below a third", kIdtShowMeter, false, true, 99, true, false},
      {"at a third", kIdtShowMeter, false, true, 100, false, false},
      {"box open: wait for the next tick", kIdtShowMeter, true, true, 0, false, true},
      {"another timer", 70, false, true, 0, false, true},
      {"no run", kIdtShowMeter, false, false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogHarness h;
    h.s.settings.totalSize = 300;
    h.Open();
    bool shown = false, pending = false, statusVisible = true;
    h.engine.run = [&](Sfx& s) {
      s.runActive = c.runActive;
      s.report.bytesWritten = c.written;
      h.view.boxOpen = c.boxOpen;
      // OnTimer is called from inside the run, as a real tick would arrive while the engine is
      // working.
      h.dialog.OnTimer(c.timerId);
      shown = s.meterShown && h.view.visible[kIdcMeter];
      statusVisible = h.view.visible[kIdcStatus];
      pending = h.dialog.MeterTimerPending() && h.view.timerRunning;
      // runActive is cleared before returning, so the dialog's own cleanup sees the run as
      // finished.
      s.runActive = false;
      return 0;
    };
    h.dialog.OnCommand(kIdcUnzip);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(statusVisible, !c.shown);
    EXPECT_EQ(pending, c.stillPending);
    // The status line is back for the outcome either way.
    EXPECT_TRUE(h.view.visible[kIdcStatus]);
  }
}

TEST(MainDialogMeter, RunTimeCallsReachTheView) {
  DialogHarness h;
  h.Open();
  h.dialog.ShowStatus("Unzipping a.txt");
  // 65536 + 42 reaches the meter as 42, so only the low 16 bits of the position are used.
  h.dialog.SetMeterPosition(65536 + 42);
  EXPECT_EQ(h.view.text[kIdcStatus], "Unzipping a.txt");
  EXPECT_EQ(h.view.meter.pos, 42);
  int drains = 0;
  // The view reports true on its second drain, and DrainInput passes that result through
  // unchanged.
  h.view.drain = [&] { return ++drains == 2; };
  EXPECT_FALSE(h.dialog.DrainInput());
  EXPECT_TRUE(h.dialog.DrainInput());
}

// --- the other buttons ---------------------------------------------------------------

TEST(MainDialogButtons, HelpAndAboutShowTheirTexts) {
  DialogHarness h;
  h.Open();
  h.dialog.OnCommand(kIdcHelp);
  h.dialog.OnCommand(kIdcAbout);
  ASSERT_EQ(h.fake.boxes.size(), 2u);
  char help[kHelpBuffer];
  // Message 38 is a format filled with the module's file name, which is "setup.exe" when no other
  // path is set.
  std::snprintf(help, sizeof help, h.Text(38), "setup.exe");
  EXPECT_EQ(h.fake.boxes[0].text, help);
  EXPECT_EQ(h.fake.boxes[0].type, kBoxOk);
  EXPECT_EQ(h.fake.boxes[1].text, h.Text(43));
  EXPECT_EQ(h.fake.boxes[1].caption, kProgramTitle);
  EXPECT_FALSE(h.view.ended);
}

TEST(MainDialogButtons, HelpShortensANameThatDoesNotFit) {
  DialogHarness h;
  std::string name(250, 'n');
  // A 250-character name would overflow kHelpBuffer. The dialog shortens it with "...", so
  // everything after %s in message 38 still survives at the end of the text.
  std::snprintf(h.s.modulePath, kPathBuffer, "/%s", name.c_str());
  h.Open();
  h.dialog.OnCommand(kIdcHelp);
  const std::string& text = h.fake.boxes.at(0).text;
  EXPECT_LT(text.size(), kHelpBuffer);
  const std::string format = h.Text(38);
  std::string tail = format.substr(format.find("%s") + 2);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);  // the whole text is there
  EXPECT_NE(text.find("nnn..."), std::string::npos);
}

TEST(MainDialogButtons, CommandsMatchOnTheWholeValue) {
  DialogHarness h;
  h.Open();
  // An edit-change notification of the folder field is no command.
  EXPECT_FALSE(h.dialog.OnCommand((0x0300u << 16) | kIdcFolder));
  // Commands are matched on the whole value, so a nonzero high word with kIdcUnzip is not Unzip
  // either; nothing is logged and nothing runs.
  EXPECT_FALSE(h.dialog.OnCommand((1u << 16) | kIdcUnzip));
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(h.engine.runs, 0);
}

TEST(MainDialogButtons, AbortOutsideARunEndsTheDialogAndGoesOn) {
  DialogHarness h;
  h.Open();
  h.s.passwordWanted = true;
  // The password template's buffer is the next allocation.
  h.fake.FailAt(Op::Alloc, h.fake.calls[static_cast<int>(Op::Alloc)] + 1);
  EXPECT_TRUE(h.dialog.OnCommand(kIdcUnzip));
  EXPECT_TRUE(h.view.ended);
  ASSERT_EQ(h.fake.boxes.size(), 1u);
  EXPECT_EQ(h.fake.boxes[0].text, kNoResourcesText);
  EXPECT_EQ(h.engine.runs, 0);
  try {
    // RethrowAbort throws the stored AbortRun carrying ABORT_FAILED, and a second call throws
    // nothing because it is consumed.
    h.dialog.RethrowAbort();
    ADD_FAILURE() << "no AbortRun";
  } catch (const AbortRun& abort) {
    EXPECT_EQ(abort.code, ABORT_FAILED);
  }
  EXPECT_EQ(h.dialog.ExitCode(), kExitFailed);
  EXPECT_NO_THROW(h.dialog.RethrowAbort());  // only once
}

}  // namespace
}  // namespace sfx
