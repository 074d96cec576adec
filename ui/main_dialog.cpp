/*
 * Drives the main dialog through MainDialogView and DialogEngine. Initialise fills the controls,
 * and Dispatch maps the button commands. Unzip takes the folder, asks for any password, runs the
 * engine and reports the outcome, while the engine reports back through the RunProgress overrides
 * during the run. An AbortRun thrown from a message handler is caught and stored with its exit
 * code, and the dialog is ended, so that RethrowAbort can raise it again after the modal loop. The
 * meter appears either at once or after the delay timer, depending on archive size and spanning.
 */
#include "ui/main_dialog.h"

#include <cstring>
#include <initializer_list>

#include "resources/catalogue.h"
#include "core/format_text.h"
#include "core/fatal.h"
#include "ui/fit_text.h"
#include "ui/password.h"

namespace sfx {

const char kUnsupportedFolderText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

// True in either case; after an abort, Keep has already ended the dialog.
bool MainDialog::OnInitDialog() {
  try {
    Initialise();
  } catch (const AbortRun& abort) {
    Keep(abort);
  }
  return true;
}

void MainDialog::OnSetFont() {
  // Only the intro and status controls get the code-page font, and only those that still exist.
  if (!s_.useDialogFont || !view_.HasDialogFont()) return;
  for (int id : {kIdcIntro, kIdcStatus})
    if (view_.Exists(id)) view_.GiveDialogFont(id);
}

bool MainDialog::OnCommand(unsigned command) {
  try {
    // Dispatch's result goes back to the view; an abort caught below counts as handled.
    return Dispatch(command);
  } catch (const AbortRun& abort) {
    Keep(abort);
    return true;
  }
}

void MainDialog::OnTimer(unsigned timerId) {
  // Not while a box owned by the dialog is open: the timer fires again later.
  if (timerId != kIdtShowMeter || view_.IsBoxOpen()) return;
  // The timer is stopped on its first use, so it shows the meter at most once.
  if (meterTimer_) {
    view_.StopTimer(kIdtShowMeter);
    meterTimer_ = false;
  }
  // Shown only while a run is on and less than a third is written: with a total of 900000 bytes,
  // only below 300000 written.
  if (view_.Exists(kIdcMeter) && s_.runActive && s_.report.bytesWritten < s_.settings.totalSize / 3) {
    ShowMeter();
    view_.Invalidate(kIdcMeter);
  }
}

void MainDialog::RethrowAbort() {
  // The flag is cleared before throwing, so a second call does nothing.
  if (!aborted_) return;
  aborted_ = false;
  throw abort_;
}

void MainDialog::Keep(const AbortRun& abort) {
  aborted_ = true;
  abort_ = abort;
  // The exit code is taken now, so ExitCode is right even if RethrowAbort is never called.
  exitCode_ = ExitCodeFor(abort);
  view_.End(1);
}

void MainDialog::Initialise() {
  if (s_.useDialogFont && view_.HasDialogFont()) view_.SendDialogFont();
  view_.Centre();
  // The Browse button is removed unless the view can offer a picker and the state allows browsing.
  if (!(view_.CanBrowse() && s_.browseAvailable)) view_.Destroy(kIdcBrowse);
  view_.SetCheck(kIdcOverwrite, s_.overwriteAll);
  if (view_.Exists(kIdcMeter)) view_.Show(kIdcMeter, false);
  s_.runActive = false;

  const char* base = engine_.LastComponent(s_.modulePath);
  // Base names longer than 24 characters are replaced in the intro by the catalogue's generic
  // text.
  const char* named = std::strlen(base) > kIntroNameChars ? MessageText(s_, MessageId::kThisFile) : base;
  view_.SetText(kIdcIntro, FormatMessage(s_, MessageText(s_, MessageId::kIntro), named));
  view_.SetCaption(FormatMessage(s_, "%s - %s", kProgramTitle, base));
  // The title flag overrides the caption set just above, and an empty title falls back to the
  // Setup text.
  if (s_.settings.flags & SFXF_TITLE_CAPTION)
    view_.SetCaption(s_.title[0] != '\0' ? s_.title : MessageText(s_, MessageId::kSetup));

  view_.LimitText(kIdcFolder, kFolderChars);
  // A test makes nothing, not even the default folder.
  if (!s_.testOnly) engine_.InitialUnzipFolder(s_);
  view_.SetText(kIdcFolder, s_.targetFolder);
  // Message boxes shown later through s_.mainWindow are owned by this dialog.
  s_.mainWindow = view_.Handle();
  view_.Show(kIdcHiddenCheck, false);
  view_.SetText(kIdcStatus, "");
  // Auto mode starts the extraction by posting Unzip, which arrives from the queue after
  // initialisation.
  if (s_.autoMode) view_.PostCommand(kIdcUnzip);
  view_.Activate();
}

bool MainDialog::Dispatch(unsigned command) {
  // Returns true for Close and whatever Unzip returns; every other command reports false.
  switch (command) {
    case kIdcUnzip:
      return Unzip();
    case kIdcClose:
      view_.End(1);
      return true;
    case kIdcHelp:
      ShowHelp();
      return false;
    case kIdcAbout:
      ShowAbout();
      return false;
    case kIdcRunArchiver:
      if (view_.RunArchiver()) view_.End(1);
      return false;
    case kIdcBrowse:
      view_.BrowseForFolder();
      return false;
    default:
      return false;
  }
}

void MainDialog::ErrorBox(const char* text) {
  s_.platform.ShowBox(view_.Handle(), text, kProgramTitle, kBoxError);
}

// The folder typed; false (with what Unzip returns in *handled) when it
// cannot be used.
bool MainDialog::TakeFolder(bool* handled) {
  // One character more than fits tells a folder that would be cut.
  char typed[kFolderChars + 2] = {};
  view_.GetText(kIdcFolder, typed, sizeof typed);
  // A folder that is too long ends the dialog as failed and reports handled; an empty or
  // unsupported folder keeps the dialog open, with Unzip enabled again and handled false.
  if (std::strlen(typed) > kFolderChars) {
    ErrorBox(FormatMessage(s_, kFolderTooLongText, static_cast<int>(kFolderChars), typed));
    exitCode_ = kExitFailed;
    view_.End(1);
    *handled = true;
    return false;
  }
  std::strcpy(s_.targetFolder, typed);
  *handled = false;
  if (s_.targetFolder[0] == '\0') {
    ErrorBox(MessageText(s_, MessageId::kNoFolder));
    view_.Enable(kIdcUnzip, true);
    return false;
  }
  if (engine_.HasUnsupportedChars(s_, s_.targetFolder)) {
    ErrorBox(kUnsupportedFolderText);
    view_.Enable(kIdcUnzip, true);
    return false;
  }
  return true;
}

bool MainDialog::Unzip() {
  // Enter presses Close from now on.
  view_.SetDefaultButton(kIdcClose, kIdcUnzip);
  // Disabled against a second press; every path that keeps the dialog open enables it again.
  view_.Enable(kIdcUnzip, false);
  s_.overwriteAll = view_.GetCheck(kIdcOverwrite);
  // A test writes nothing: it needs no folder.
  bool handled = false;
  // In a test, TakeFolder is skipped and targetFolder is left as it was.
  if (!s_.testOnly && !TakeFolder(&handled)) return handled;
  view_.SetText(kIdcStatus, "");
  // False means the prompt was cancelled; the command then counts as handled.
  if (!AskPassword(s_, view_)) {
    view_.Enable(kIdcUnzip, true);
    // A test without its password has checked nothing.
    if (s_.testOnly) {
      exitCode_ = kExitFailed;
      view_.End(1);
    }
    return true;
  }

  PrepareMeter();
  RunReport& report = s_.report;
  // The counters start from zero, so the meter test in OnTimer and the final file count see only
  // this run.
  report.bytesWritten = 0;
  report.progressMark = 0;
  report.filesDone = 0;
  report.stoppedByUser = false;
  int result = engine_.ExtractRun(s_);

  // The pending delay timer is stopped so that it cannot show the meter after the run.
  if (meterTimer_) {
    view_.StopTimer(kIdtShowMeter);
    meterTimer_ = false;
  }
  bool meter = view_.Exists(kIdcMeter);
  if (meter) view_.SetMeterPos(100);
  view_.Invalidate(0);
  view_.Update();
  // The second repaint happens only when the meter was shown: it hides the meter again.
  if (meter && s_.meterShown) {
    view_.Show(kIdcMeter, false);
    // The status line comes back, so that the outcome below can be read.
    if (view_.Exists(kIdcStatus)) view_.Show(kIdcStatus, true);
    s_.meterShown = false;
    view_.Invalidate(0);
    view_.Update();
  }
  view_.SetText(kIdcStatus, "");

  // Only a run that did what it was asked points to its files; after a
  // failure the message said what went wrong, and an empty folder goes.
  if (result == 0 && s_.autoMode && s_.privateFolder[0] != '\0' &&
      std::strcmp(s_.targetFolder, s_.privateFolder) == 0) {
    s_.platform.ShowBox(s_.mainWindow, FormatMessage(s_, kUnzippedToText, s_.targetFolder), kProgramTitle, kBoxOk);
    s_.privateFolder[0] = '\0';  // in use: it stays
  }
  if (result != 0) {
    view_.SetText(kIdcStatus, MessageText(s_, MessageId::kAborted));
    // Exit code 1 when the user stopped the run, 2 for any other failure; the dialog ends either
    // way.
    exitCode_ = s_.report.stoppedByUser ? kExitStopped : kExitFailed;
    // The test's outcome names the first entry that failed.
    if (s_.testOnly && !s_.report.stoppedByUser)
      s_.platform.ShowBox(s_.mainWindow,
                          s_.report.displayName[0] != '\0'
                              ? FormatMessage(s_, kTestFailedAtText, s_.report.displayName)
                              : kTestFailedText,
                          kProgramTitle, kBoxError);
    view_.End(1);
  } else {
    // A test replaces this text with kTestedText and also shows it in a box.
    const char* done = FormatMessage(s_, MessageText(s_, MessageId::kUnzipped), static_cast<int>(s_.report.filesDone));
    if (s_.testOnly) {
      done = FormatMessage(s_, kTestedText, static_cast<int>(s_.report.filesDone));
      s_.platform.ShowBox(s_.mainWindow, done, kProgramTitle, kBoxOk);
    }
    view_.SetText(kIdcStatus, done);
    exitCode_ = kExitDone;
    // Auto mode closes itself with a posted Close; otherwise the outcome is also shown in a box.
    if (s_.autoMode)
      view_.PostCommand(kIdcClose);
    else
      s_.platform.ShowBox(s_.mainWindow, done, kProgramTitle, kBoxOk);
  }
  view_.Enable(kIdcUnzip, true);
  // False once a run has happened, whether or not the dialog was ended above.
  return false;
}

void MainDialog::PrepareMeter() {
  s_.meterShown = false;
  if (!view_.Exists(kIdcMeter)) return;
  view_.SetMeterPos(0);
  view_.SetMeterRange(100);
  meterTimer_ = false;
  // Small archives may finish before the meter is worth showing.
  bool small = static_cast<int32_t>(s_.settings.endDirOffset) < kMeterDelayLimit;
  if (small && !(s_.settings.flags & SFXF_SPANNED))
    meterTimer_ = view_.StartTimer(kIdtShowMeter, kMeterDelayMs);
  // With no timer started, or none given by the system, the meter shows right away.
  if (!meterTimer_) ShowMeter();
}

void MainDialog::ShowMeter() {
  // The status line stays hidden while the meter shows, and Unzip brings it back afterwards.
  if (view_.Exists(kIdcStatus)) view_.Show(kIdcStatus, false);
  s_.meterShown = true;
  view_.Show(kIdcMeter, true);
}

void MainDialog::ShowHelp() {
  // The name is shortened so that the whole text fits its buffer.
  const char* format = MessageText(s_, MessageId::kHelp);
  size_t fixed = std::strlen(format) - 2;  // without "%s"
  char name[kHelpBuffer] = {};
  // With a 100-character format, fixed is 98 and room is 402; when fewer than 8 bytes would
  // remain, room is 8, which still meets FitText's minimum of 4.
  size_t room = fixed + 8 < kHelpBuffer ? kHelpBuffer - fixed : 8;
  FitText(s_, engine_.LastComponent(s_.modulePath), name, room);
  char text[kHelpBuffer];
  FormatText(text, sizeof text, format, name);
  s_.platform.ShowBox(s_.mainWindow, text, kProgramTitle, kBoxOk);
}

void MainDialog::ShowAbout() {
  s_.platform.ShowBox(view_.Handle(), MessageText(s_, MessageId::kAbout), kProgramTitle, kBoxOk);
}

void MainDialog::ShowStatus(const char* text) {
  view_.SetText(kIdcStatus, text);
  // The control is invalidated so that the new text is repainted.
  view_.Invalidate(kIdcStatus);
}

void MainDialog::SetMeterPosition(unsigned percent) { view_.SetMeterPos(percent); }

void MainDialog::RefreshProgress() {
  // Repaints the meter at once instead of waiting for the next paint message.
  view_.Invalidate(kIdcMeter);
  view_.Update();
}

}  // namespace sfx
