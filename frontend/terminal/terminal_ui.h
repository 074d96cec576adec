// The terminal front end of the Linux stub: the main dialog as a form on the
// terminal, the password prompt as a line read without echo, progress as one
// updating line on standard error.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "platform/posix/posix_platform.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"
#include "ui/dialog_view.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"

namespace sfx {

// The terminal's modes and the progress line, shared by the platform's boxes
// and the form.
class TerminalIo {
 public:
  TerminalIo();
  ~TerminalIo();

  // A run: keys are read one at a time without echo, Ctrl-C asks to abort.
  void EnterRun();
  void LeaveRun();
  // True when a key was pressed or Ctrl-C came since the last call (keys at
  // most every 50 ms, so that the pump stays cheap).
  bool TakeInterrupt();

  // Around a question: the line is cleared and the terminal made normal.
  void BeforeBox();
  void AfterBox();
  bool BoxOpen() const { return boxOpen_ > 0; }

  // Draws the progress line (a tty only); unforced draws come at most every 50 ms.
  void DrawLine(const std::string& text, bool force);
  void ClearLine();

  // SIGTERM, SIGHUP or SIGINT (where SIGINT does not ask) came: the program
  // is to end at this safe point. The first call says so on standard error.
  bool StopPending();
  // Raises AbortRun (stopped by the user) when a stop is pending.
  void ThrowIfStopped();

  // Shows the prompt and reads one line; without echo when input is a terminal.
  // False at the end of input.
  bool ReadSecretLine(const char* prompt, std::string& line);

 private:
  bool stdinTty_;
  bool stderrTty_;
  bool inRun_ = false;
  int boxOpen_ = 0;
  bool lineDrawn_ = false;
  bool stopNoted_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::steady_clock::time_point lastPoll_{};
};

// The POSIX platform whose message boxes leave the terminal readable.
class TerminalPlatform : public PosixPlatform {
 public:
  TerminalPlatform(int argc, char** argv) : PosixPlatform(argc, argv) {}
  int ShowBox(WindowRef owner, const char* text, const char* caption, unsigned type) override;
  bool WriteDiagnostic(const char* text) override;
  TerminalIo& Io() { return io_; }

 private:
  TerminalIo io_;
};

// The main dialog's form on the terminal.
class TerminalDialogView : public MainDialogView {
 public:
  TerminalDialogView(Sfx& s, TerminalIo& io);
  void Attach(MainDialog* dialog) { dialog_ = dialog; }

  // The form's loop: posted commands first, then one command per input line.
  void RunLoop();

  bool Exists(int id) override;
  void SetText(int id, const char* text) override;
  size_t GetText(int id, char* buffer, size_t capacity) override;
  void End(int result) override;
  WindowRef Handle() override { return this; }
  bool HasDialogFont() override { return false; }
  void SendDialogFont() override {}
  void GiveDialogFont(int) override {}
  void Centre() override {}

  void SetCheck(int id, bool on) override;
  bool GetCheck(int id) override;
  void Show(int id, bool visible) override;
  void Enable(int id, bool enabled) override;
  void Destroy(int id) override;
  void LimitText(int id, size_t chars) override;
  void SetCaption(const char* text) override { caption_ = text; }
  void SetDefaultButton(int id, int) override { defaultButton_ = id; }
  void SetMeterRange(uint32_t range) override;
  void SetMeterPos(uint32_t pos) override;
  void Invalidate(int) override {}
  void Update() override { DrawProgress(false); }
  bool StartTimer(unsigned timerId, unsigned milliseconds) override;
  void StopTimer(unsigned timerId) override;
  bool IsBoxOpen() override { return io_.BoxOpen(); }
  void PostCommand(int id) override { posted_.push_back(id); }
  void Activate() override {}
  int RunPasswordPrompt(const uint8_t* dialogTemplate, uint32_t size, PasswordPrompt& prompt) override;
  bool DrainInput() override;
  bool StopRequested() override { return io_.StopPending(); }
  void SetBusy(bool busy) override;

  // What the form shows (for the loop and for tests).
  std::string RenderForm();
  std::string ProgressLine();

 private:
  struct Control {
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    size_t limit = 0;  // 0: none
  };
  void Execute(const std::string& line);
  void AskFolder(const std::string& given);
  void DrawProgress(bool force);

  Sfx& s_;
  TerminalIo& io_;
  MainDialog* dialog_ = nullptr;
  std::map<int, Control> controls_;
  std::string caption_;
  int defaultButton_ = kIdcUnzip;
  MeterState meter_;
  std::deque<int> posted_;
  bool ended_ = false;
  bool busy_ = false;
  bool timerArmed_ = false;
  std::chrono::milliseconds timerPeriod_{0};
  std::chrono::steady_clock::time_point timerDue_{};
};

// The front end of the Linux stub.
class TerminalUi : public FrontEnd {
 public:
  TerminalUi(TerminalIo& io, DialogEngine& engine) : io_(io), engine_(engine) {}
  int RunMainDialog(Sfx& s) override;
  bool StopRequested() override { return io_.StopPending(); }

 private:
  TerminalIo& io_;
  DialogEngine& engine_;
};

}  // namespace sfx
