// The main dialog's logic: initialisation, the commands of its buttons, the
// meter delay, and the run-time calls of the engine, written against
// MainDialogView so that each platform only supplies the view.
#pragma once

#include "core/abort.h"
#include "core/state.h"
#include "ui/dialog_engine.h"
#include "ui/dialog_view.h"

namespace sfx {

constexpr size_t kIntroNameChars = 24;     // longer base names are not named in the intro
constexpr int32_t kMeterDelayLimit = 0x80000;  // larger archives show the meter at once
constexpr size_t kHelpBuffer = 500;

extern const char kUnsupportedFolderText[];
// The outcome of -test. %d: the entries checked; %s: the entry that failed.
constexpr char kTestedText[] = "%d file(s) tested: no errors.";
constexpr char kTestFailedAtText[] = "Test failed at %s.";
constexpr char kTestFailedText[] = "Test failed.";

// While it exists, the dialog is what a run shows its progress in.
class MainDialog : public RunProgress {
 public:
  MainDialog(Sfx& s, MainDialogView& view, DialogEngine& engine) : s_(s), view_(view), engine_(engine) {
    s_.progress = this;
  }
  ~MainDialog() { s_.progress = nullptr; }
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;

  // The dialog's messages. Each may be called from a platform callback: an
  // AbortRun raised outside a run is caught here, ends the dialog and is
  // kept for RethrowAbort.
  bool OnInitDialog();
  void OnSetFont();
  // A command by its whole value (control id with notification 0).
  bool OnCommand(unsigned command);
  void OnTimer(unsigned timerId);

  // After the dialog has ended: lets a kept AbortRun go on to start-up.
  void RethrowAbort();
  // 0 closed or done, 1 a run stopped by the user, 2 a run that failed.
  int ExitCode() const { return exitCode_; }
  bool MeterTimerPending() const { return meterTimer_; }
  // A close during a run asks the abort question instead of ending the dialog.
  bool RunActive() const { return s_.runActive; }

  // The engine's calls during a run.
  void ShowStatus(const char* text) override;
  void SetMeterPosition(unsigned percent) override;
  void RefreshProgress() override;
  bool DrainInput() override { return view_.DrainInput(); }
  bool StopRequested() override { return view_.StopRequested(); }
  void SetBusy(bool busy) override { view_.SetBusy(busy); }

  DialogEngine& Engine() { return engine_; }

 private:
  void Initialise();
  bool Dispatch(unsigned command);
  bool Unzip();
  bool TakeFolder(bool* handled);
  void PrepareMeter();
  void ShowMeter();
  void ShowHelp();
  void ShowAbout();
  void ErrorBox(const char* text);
  void Keep(const AbortRun& abort);

  Sfx& s_;
  MainDialogView& view_;
  DialogEngine& engine_;
  bool meterTimer_ = false;  // the meter delay is pending
  int exitCode_ = 0;
  bool aborted_ = false;
  AbortRun abort_ = {0, false};
};

}  // namespace sfx
