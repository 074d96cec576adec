#include "frontend/terminal/terminal_ui.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/printable.h"
#include "frontend/terminal/line_input.h"
#include "resources/catalogue.h"
#include "ui/password.h"

namespace sfx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kBarWidth = 20;

// Signal handlers may only touch these.
volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_stopSignal = 0;
// A run on a terminal with no question open: Ctrl-C asks the abort question.
volatile sig_atomic_t g_askOnInterrupt = 0;
volatile sig_atomic_t g_terminalChanged = 0;
struct termios g_savedTerminal;
// Written by the handlers, so that a wait for input ends at a signal (a flag
// alone would be missed by a read that began just after it was checked).
int g_wake[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction g_previous[3];
bool g_installed[3] = {};

void RestoreTerminal() {
  if (g_terminalChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalChanged = 0;
  }
}

// SIGTERM, SIGHUP, and SIGINT wherever it does not ask: the program ends at
// the next safe point (the pump of a run, or any wait for input), where the
// run's clean-up removes what it was writing.
void OnStop(int sig) {
  int saved = errno;
  if (g_stopSignal == 0) g_stopSignal = sig;
  if (g_wake[1] >= 0) {
    ssize_t ignored = write(g_wake[1], "s", 1);
    (void)ignored;
  }
  errno = saved;
}

// During a run on a terminal Ctrl-C asks the abort question through the pump;
// a second one before the pump has seen the first stops the run at once.
void OnInterrupt(int sig) {
  if (g_askOnInterrupt && g_interrupts == 0) {
    g_interrupts = 1;
    return;
  }
  OnStop(sig);
}

void InstallStopHandlers() {
  if (g_wake[0] < 0 && pipe(g_wake) == 0) {
    for (int fd : g_wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    SetInputWake(g_wake[0]);
  }
  for (int i = 0; i < 3; ++i) {
    struct sigaction action = {};
    action.sa_handler = kStopSignals[i] == SIGINT ? OnInterrupt : OnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous;
    if (sigaction(kStopSignals[i], nullptr, &previous) != 0) continue;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (sigaction(kStopSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void RemoveStopHandlers() {
  for (int i = 0; i < 3; ++i)
    if (g_installed[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
  for (bool& installed : g_installed) installed = false;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

void ChangeTerminal(tcflag_t clearFlags) {
  if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
  struct termios changed = g_savedTerminal;
  changed.c_lflag &= ~clearFlags;
  if (clearFlags & ICANON) {
    // Reads return at once with what is there (the pump polls first).
    changed.c_cc[VMIN] = 0;
    changed.c_cc[VTIME] = 0;
  }
  g_terminalChanged = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &changed);
}

int TerminalWidth() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

std::string WithoutMnemonic(const std::string& label) {
  std::string out;
  for (char c : label)
    if (c != '&') out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

size_t CopyText(const std::string& text, char* buffer, size_t capacity) {
  if (capacity == 0) return 0;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// The password prompt's window on the terminal: its field is the line typed.
class TerminalPromptView : public DialogView {
 public:
  std::string field;
  bool ended = false;
  int result = 0;

  bool Exists(int id) override {
    return id == kIdcPasswordText || id == kIdcPassword || id == kIdcUnzip || id == kIdcClose;
  }
  void SetText(int id, const char* text) override {
    if (id == kIdcPassword) field = text;
  }
  size_t GetText(int id, char* buffer, size_t capacity) override {
    return CopyText(id == kIdcPassword ? field : std::string(), buffer, capacity);
  }
  void End(int r) override {
    ended = true;
    result = r;
  }
  WindowRef Handle() override { return this; }
  bool HasDialogFont() override { return false; }
  void SendDialogFont() override {}
  void GiveDialogFont(int) override {}
  void Centre() override {}
};

}  // namespace

// --- TerminalIo ---------------------------------------------------------------

TerminalIo::TerminalIo()
    : stdinTty_(isatty(STDIN_FILENO) == 1), stderrTty_(isatty(STDERR_FILENO) == 1) {
  InstallStopHandlers();
}

TerminalIo::~TerminalIo() {
  LeaveRun();
  RestoreTerminal();
  RemoveStopHandlers();
}

void TerminalIo::EnterRun() {
  if (inRun_) return;
  inRun_ = true;
  g_interrupts = 0;
  // Keys typed ahead are seen at the first pump of the run.
  lastPoll_ = Clock::now() - kPollInterval;
  if (stdinTty_) ChangeTerminal(ICANON | ECHO);
  // Elsewhere (a pipe, /dev/null, a job being cancelled) nobody could answer
  // the question: Ctrl-C stops at once.
  g_askOnInterrupt = stdinTty_ && boxOpen_ == 0;
}

void TerminalIo::LeaveRun() {
  if (!inRun_) return;
  inRun_ = false;
  g_askOnInterrupt = 0;
  RestoreTerminal();
  ClearLine();
  g_interrupts = 0;
}

bool TerminalIo::TakeInterrupt() {
  if (g_interrupts > 0) {
    g_interrupts = 0;
    return true;
  }
  if (!stdinTty_ || !inRun_ || boxOpen_ > 0) return false;
  Clock::time_point now = Clock::now();
  if (now - lastPoll_ < kPollInterval) return false;
  lastPoll_ = now;
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return false;
  // The keys only ask the question; they are not answers to it.
  char keys[64];
  bool any = false;
  while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
    if (read(STDIN_FILENO, keys, sizeof keys) <= 0) break;
    any = true;
  }
  return any;
}

bool TerminalIo::StopPending() {
  if (g_stopSignal == 0) return false;
  if (!stopNoted_) {
    stopNoted_ = true;
    ClearLine();
    RestoreTerminal();
    std::fprintf(stderr, "\nStopped by %s.\n", SignalName(g_stopSignal));
    std::fflush(stderr);
  }
  return true;
}

void TerminalIo::ThrowIfStopped() {
  if (StopPending()) RaiseAbort(ABORT_CANCELLED, true);
}

void TerminalIo::BeforeBox() {
  ++boxOpen_;
  ClearLine();
  if (inRun_) {
    // A question reads a whole line with echo; Ctrl-C at it stops the run.
    g_askOnInterrupt = 0;
    RestoreTerminal();
  }
}

void TerminalIo::AfterBox() {
  if (boxOpen_ > 0) --boxOpen_;
  if (inRun_ && boxOpen_ == 0 && stdinTty_) {
    ChangeTerminal(ICANON | ECHO);
    g_interrupts = 0;
    g_askOnInterrupt = 1;
  }
}

void TerminalIo::DrawLine(const std::string& text, bool force) {
  if (!stderrTty_) return;
  Clock::time_point now = Clock::now();
  if (!force && lineDrawn_ && now - lastDraw_ < kPollInterval) return;
  lastDraw_ = now;
  size_t width = static_cast<size_t>(TerminalWidth() - 1);
  std::string shown = Printable(text, false);
  if (shown.size() > width) shown.resize(width);
  std::fprintf(stderr, "\r\033[K%s", shown.c_str());
  std::fflush(stderr);
  lineDrawn_ = true;
}

void TerminalIo::ClearLine() {
  if (!lineDrawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  lineDrawn_ = false;
}

bool TerminalIo::ReadSecretLine(const char* prompt, std::string& line) {
  if (!stdinTty_) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool ok = ReadAnswerLine(line);
    std::fputc('\n', stderr);
    return ok;
  }
  // Echo goes off before the prompt shows, so that nothing typed at it is echoed.
  ChangeTerminal(ECHO);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  bool ok = ReadAnswerLine(line);
  RestoreTerminal();
  std::fputc('\n', stderr);
  return ok;
}

int TerminalPlatform::ShowBox(WindowRef, const char* text, const char* caption, unsigned type) {
  if (boxSink_ != nullptr) return boxSink_->TakeBox(text, caption, type);
  io_.BeforeBox();
  int answer = AskOnTerminal(text, caption, type);
  io_.AfterBox();
  // A question cut short by a signal has no answer: the program stops.
  io_.ThrowIfStopped();
  return answer;
}

bool TerminalPlatform::WriteDiagnostic(const char* text) {
  if (text[0] == '\0') return true;
  std::fprintf(stderr, "%s\n", Printable(text, true).c_str());
  std::fflush(stderr);
  return true;
}

// --- TerminalDialogView -------------------------------------------------------

TerminalDialogView::TerminalDialogView(Sfx& s, TerminalIo& io) : s_(s), io_(io) {
  // The controls of the main dialog template, with its texts.
  static const int kControls[] = {
      kIdcIntro,       kIdcFolderLabel, kIdcFolder, kIdcBrowse, kIdcOverwrite, kIdcHiddenCheck, kIdcUnzip,
      kIdcRunArchiver, kIdcClose,       kIdcAbout,  kIdcHelp,   kIdcEmptyText, kIdcStatus,      kIdcMeter};
  char text[80];
  for (int id : kControls) {
    MainTemplateText(s_, id, text, sizeof text);
    controls_[id].text = text;
  }
}

bool TerminalDialogView::Exists(int id) { return controls_.count(id) != 0; }

void TerminalDialogView::SetText(int id, const char* text) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  // Kept whole even past the limit: a folder that does not fit is refused
  // by the dialog, never cut.
  it->second.text = text;
  if (id == kIdcStatus) DrawProgress(false);
}

size_t TerminalDialogView::GetText(int id, char* buffer, size_t capacity) {
  auto it = controls_.find(id);
  return CopyText(it == controls_.end() ? std::string() : it->second.text, buffer, capacity);
}

void TerminalDialogView::End(int) { ended_ = true; }

void TerminalDialogView::SetCheck(int id, bool on) {
  if (Exists(id)) controls_[id].checked = on;
}

bool TerminalDialogView::GetCheck(int id) { return Exists(id) && controls_[id].checked; }

void TerminalDialogView::Show(int id, bool visible) {
  if (!Exists(id)) return;
  controls_[id].visible = visible;
  if (id == kIdcMeter && visible) DrawProgress(true);
}

void TerminalDialogView::Enable(int id, bool enabled) {
  if (Exists(id)) controls_[id].enabled = enabled;
}

void TerminalDialogView::Destroy(int id) { controls_.erase(id); }

void TerminalDialogView::LimitText(int id, size_t chars) {
  if (Exists(id)) controls_[id].limit = chars;
}

void TerminalDialogView::SetMeterRange(uint32_t range) { meter_.SetRange(range); }

void TerminalDialogView::SetMeterPos(uint32_t pos) {
  meter_.SetPos(pos);
  DrawProgress(false);
}

bool TerminalDialogView::StartTimer(unsigned timerId, unsigned milliseconds) {
  if (timerId != kIdtShowMeter) return false;
  timerArmed_ = true;
  timerPeriod_ = std::chrono::milliseconds(milliseconds);
  timerDue_ = Clock::now() + timerPeriod_;
  return true;
}

void TerminalDialogView::StopTimer(unsigned timerId) {
  if (timerId == kIdtShowMeter) timerArmed_ = false;
}

bool TerminalDialogView::DrainInput() {
  // The pump is where the timer comes due, as the dialog's queue would deliver it.
  if (timerArmed_ && Clock::now() >= timerDue_) {
    timerDue_ = Clock::now() + timerPeriod_;
    if (dialog_ != nullptr) dialog_->OnTimer(kIdtShowMeter);
  }
  return io_.TakeInterrupt();
}

void TerminalDialogView::SetBusy(bool busy) {
  busy_ = busy;
  if (busy)
    io_.EnterRun();
  else
    io_.LeaveRun();
}

int TerminalDialogView::RunPasswordPrompt(const uint8_t*, uint32_t, PasswordPrompt& prompt) {
  // The terminal shows the template's texts itself; the template is not parsed.
  TerminalPromptView view;
  prompt.OnInitDialog(view);
  io_.BeforeBox();
  std::fprintf(stderr, "\n[%s - Password]\nThis self-extracting Zip file is password protected.\n\n",
               kProgramTitle);
  const char* ask = "Please type the password (end of input cancels): ";
  while (!view.ended) {
    std::string line;
    if (!io_.ReadSecretLine(ask, line)) {
      if (io_.StopPending()) {
        io_.AfterBox();
        io_.ThrowIfStopped();
      }
      if (s_.autoMode) {
        // Unattended, nobody is left to answer: the run is stopped, not left
        // to a form that the end of input would close as done.
        io_.AfterBox();
        std::fputs("No password given: nothing was unzipped.\n", stderr);
        RaiseAbort(ABORT_CANCELLED, true);
      }
      prompt.OnCommand(view, kIdcClose);
      break;
    }
    if (line.find('\0') != std::string::npos) {
      // Only the part before it would reach the check: refused, not cut.
      std::fputs("A password cannot hold a NUL byte: please type it again.\n", stderr);
      continue;
    }
    view.field = line;
    prompt.OnCommand(view, kIdcUnzip);
    ask = "Please type the password: ";
  }
  io_.AfterBox();
  return view.result;
}

std::string TerminalDialogView::ProgressLine() {
  const Control* meter = Exists(kIdcMeter) ? &controls_[kIdcMeter] : nullptr;
  if (meter != nullptr && meter->visible && dialog_ != nullptr) {
    char text[kMeterTextBuffer];
    ComposeMeterText(s_, dialog_->Engine(), text);
    int split = MeterSplit(kBarWidth, meter_);
    std::string line = "[" + std::string(static_cast<size_t>(split), '#') +
                       std::string(static_cast<size_t>(kBarWidth - split), '-') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%% ", MeterPercent(meter_));
    return line + percent + text;
  }
  if (Exists(kIdcStatus) && controls_[kIdcStatus].visible) return controls_[kIdcStatus].text;
  return std::string();
}

void TerminalDialogView::DrawProgress(bool force) {
  if (!busy_ && !s_.runActive) return;
  io_.DrawLine(ProgressLine(), force);
}

std::string TerminalDialogView::RenderForm() {
  std::string form = "\n[" + caption_ + "]\n";
  if (Exists(kIdcIntro)) form += controls_[kIdcIntro].text + "\n";
  if (Exists(kIdcFolder)) {
    std::string label = Exists(kIdcFolderLabel) ? WithoutMnemonic(controls_[kIdcFolderLabel].text) : "";
    form += label + " " + controls_[kIdcFolder].text + "\n";
  }
  if (Exists(kIdcOverwrite) && controls_[kIdcOverwrite].visible)
    form += std::string(controls_[kIdcOverwrite].checked ? "[x] " : "[ ] ") +
            WithoutMnemonic(controls_[kIdcOverwrite].text) + "\n";
  if (Exists(kIdcStatus) && controls_[kIdcStatus].visible && !controls_[kIdcStatus].text.empty())
    form += controls_[kIdcStatus].text + "\n";

  // The buttons the terminal offers, in the template's order, then the fields.
  static const struct {
    int id;
    char letter;
  } kButtons[] = {{kIdcUnzip, 'u'}, {kIdcClose, 'c'}, {kIdcAbout, 'a'}, {kIdcHelp, 'h'}};
  std::string commands;
  std::string defaultLabel;
  for (const auto& b : kButtons) {
    if (!Exists(b.id) || !controls_[b.id].visible || !controls_[b.id].enabled) continue;
    std::string label = WithoutMnemonic(controls_[b.id].text);
    commands += std::string(commands.empty() ? "" : ", ") + "(" + b.letter + ") " + label;
    if (b.id == defaultButton_) defaultLabel = label;
  }
  if (Exists(kIdcFolder)) commands += ", (f) change folder";
  if (Exists(kIdcOverwrite)) commands += ", (o) overwrite on/off";
  form += commands;
  if (!defaultLabel.empty()) form += " [" + defaultLabel + "]";
  form += ": ";
  return form;
}

void TerminalDialogView::AskFolder(const std::string& given) {
  std::string folder = given;
  if (folder.empty()) {
    std::fprintf(stderr, "%s ", WithoutMnemonic(controls_[kIdcFolderLabel].text).c_str());
    std::fflush(stderr);
    if (!ReadAnswerLine(folder)) {
      // End of input goes back to the form (a terminal reads on from there).
      std::fputc('\n', stderr);
      io_.ThrowIfStopped();
      return;
    }
    folder = Trim(folder);
  }
  // A cut name would unzip somewhere the user did not type.
  size_t limit = controls_[kIdcFolder].limit;
  if (limit != 0 && folder.size() > limit) {
    std::fprintf(stderr, "The folder name is too long (%zu characters, at most %zu): the folder was not changed.\n",
                 folder.size(), limit);
    return;
  }
  SetText(kIdcFolder, folder.c_str());
}

void TerminalDialogView::Execute(const std::string& typed) {
  std::string line = Trim(typed);
  int command = 0;
  if (line.empty()) {
    command = defaultButton_;
  } else {
    switch (std::tolower(static_cast<unsigned char>(line[0]))) {
      case 'u': command = kIdcUnzip; break;
      case 'c': command = kIdcClose; break;
      case 'a': command = kIdcAbout; break;
      case 'h': command = kIdcHelp; break;
      case 'f':
        if (Exists(kIdcFolder)) AskFolder(Trim(line.substr(1)));
        return;
      case 'o':
        if (Exists(kIdcOverwrite)) SetCheck(kIdcOverwrite, !GetCheck(kIdcOverwrite));
        return;
      default:
        std::fprintf(stderr, "Unknown command \"%s\".\n", line.c_str());
        return;
    }
  }
  // A disabled or missing button does nothing, as in the dialog.
  if (!Exists(command) || !controls_[command].enabled) return;
  dialog_->OnCommand(static_cast<unsigned>(command));
}

void TerminalDialogView::RunLoop() {
  while (!ended_) {
    io_.ThrowIfStopped();
    if (!posted_.empty()) {
      int command = posted_.front();
      posted_.pop_front();
      dialog_->OnCommand(static_cast<unsigned>(command));
      continue;
    }
    std::string form = Printable(RenderForm(), true);
    std::fputs(form.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    if (!ReadAnswerLine(line)) {
      io_.ThrowIfStopped();
      // End of input closes the dialog, as Escape would.
      std::fputc('\n', stderr);
      dialog_->OnCommand(kIdcClose);
      continue;
    }
    Execute(line);
  }
}

// --- TerminalUi -----------------------------------------------------------------

int TerminalUi::RunMainDialog(Sfx& s) {
  TerminalDialogView view(s, io_);
  MainDialog dialog(s, view, engine_);
  view.Attach(&dialog);
  struct Detach {
    Sfx& s;
    TerminalIo& io;
    ~Detach() {
      s.mainWindow = nullptr;
      io.LeaveRun();
    }
  } detach{s, io_};
  dialog.OnInitDialog();
  view.RunLoop();
  dialog.RethrowAbort();
  return dialog.ExitCode();
}

}  // namespace sfx
