// A recording main dialog view, a scripted engine and a platform that logs
// its message boxes into the same log, for the dialog logic's tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resources/catalogue.h"
#include "core/state.h"
#include "support/fake_platform.h"
#include "ui/dialog_engine.h"
#include "ui/dialog_view.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/password.h"

namespace sfx {
namespace uitest {

using Log = std::vector<std::string>;

// Copies at most capacity - 1 characters and always ends the buffer with a zero, so capacity must
// be at least 1; returns the count copied.
inline size_t CopyOut(const std::string& text, char* buffer, size_t capacity) {
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Logs each box as "box <type in hex>: <text>" in the shared log, then defers to FakePlatform so
// scripted answers and the boxes record still apply.
class LoggingPlatform : public FakePlatform {
 public:
  explicit LoggingPlatform(Log& log) : log_(log) {}
  int ShowBox(WindowRef owner, const char* text, const char* caption, unsigned type) override {
    char line[64];
    std::snprintf(line, sizeof line, "box %x: ", type);
    log_.push_back(line + std::string(text));
    return FakePlatform::ShowBox(owner, text, caption, type);
  }

 private:
  Log& log_;
};

// The prompt's window: its field takes the scripted text before each command.
class FakePromptView : public DialogView {
 public:
  std::string field;
  bool ended = false;
  int result = 0;
  bool font = false;
  std::vector<std::string> calls;

  // Only the two password controls and buttons 1 and 2 exist in the prompt.
  bool Exists(int id) override { return id == kIdcPassword || id == kIdcPasswordText || id == 1 || id == 2; }
  void SetText(int, const char*) override {}
  size_t GetText(int id, char* buffer, size_t capacity) override {
    // Only the password field returns the scripted text; every other control reads as empty.
    return CopyOut(id == kIdcPassword ? field : "", buffer, capacity);
  }
  void End(int r) override {
    ended = true;
    result = r;
  }
  WindowRef Handle() override { return this; }
  bool HasDialogFont() override { return font; }
  void SendDialogFont() override { calls.push_back("send font"); }
  void GiveDialogFont(int id) override { calls.push_back("font " + std::to_string(id)); }
  void Centre() override { calls.push_back("centre"); }
};

// Every visible change is also noted in the shared log, so tests can check the order of view calls
// against boxes and engine runs.
class FakeView : public MainDialogView {
 public:
  explicit FakeView(Log& log) : log_(log) {
    // Each of these controls starts existing, visible and enabled.
    for (int id : {101, 105, 106, 115, 102, 111, 1, 113, 2, 112, 104, 103, 109, 201}) {
      existing.insert(id);
      visible[id] = true;
      enabled[id] = true;
    }
  }

  // --- scripting ------------------------------------------------------------
  std::set<int> existing;
  std::map<int, std::string> text;
  std::map<int, bool> visible, enabled, checked;
  std::string caption;
  int defaultButton = 1;
  std::vector<int> posted;
  bool ended = false;
  MeterState meter;
  bool timerWorks = true;
  bool timerRunning = false;
  bool boxOpen = false;
  bool browse = false;
  bool font = false;
  // Each step: the field's text, then the command (1 OK, 2 Cancel).
  std::vector<std::pair<std::string, unsigned>> promptScript;
  // 99 means run the scripted prompt; any other value is returned directly.
  int promptOverride = 99;  // 1, 0 or -1: the platform's outcome without running the prompt
  int promptsShown = 0;
  std::vector<uint8_t> lastTemplate;
  FakePromptView* prompt = nullptr;  // during RunPasswordPrompt
  std::function<bool()> drain = [] { return false; };
  // Runs before a step's text is placed in the field, so a test can act on the open prompt.
  std::function<void(size_t)> beforeStep = [](size_t) {};  // before each prompt step

  bool Exists(int id) override { return existing.count(id) != 0; }
  void SetText(int id, const char* t) override {
    text[id] = t;
    Note("text " + std::to_string(id) + " " + t);
  }
  size_t GetText(int id, char* buffer, size_t capacity) override { return CopyOut(text[id], buffer, capacity); }
  void End(int result) override {
    ended = true;
    Note("end " + std::to_string(result));
  }
  WindowRef Handle() override { return this; }
  bool HasDialogFont() override { return font; }
  void SendDialogFont() override { Note("send font"); }
  void GiveDialogFont(int id) override { Note("font " + std::to_string(id)); }
  void Centre() override { Note("centre"); }
  // Checks are not logged; reading an unset check yields false.
  void SetCheck(int id, bool on) override { checked[id] = on; }
  bool GetCheck(int id) override { return checked[id]; }
  void Show(int id, bool v) override {
    visible[id] = v;
    Note((v ? "show " : "hide ") + std::to_string(id));
  }
  void Enable(int id, bool e) override {
    enabled[id] = e;
    Note((e ? "enable " : "disable ") + std::to_string(id));
  }
  void Destroy(int id) override {
    existing.erase(id);
    Note("destroy " + std::to_string(id));
  }
  void LimitText(int id, size_t chars) override { Note("limit " + std::to_string(id) + " " + std::to_string(chars)); }
  void SetCaption(const char* t) override { caption = t; }
  void SetDefaultButton(int id, int) override {
    defaultButton = id;
    Note("default " + std::to_string(id));
  }
  void SetMeterRange(uint32_t r) override {
    meter.SetRange(r);
    Note("range " + std::to_string(r));
  }
  void SetMeterPos(uint32_t p) override {
    meter.SetPos(p);
    Note("pos " + std::to_string(p));
  }
  void Invalidate(int) override {}
  void Update() override {}
  bool StartTimer(unsigned id, unsigned ms) override {
    Note("timer " + std::to_string(id) + " " + std::to_string(ms));
    // A test sets timerWorks to false to play a timer that cannot start.
    timerRunning = timerWorks;
    return timerWorks;
  }
  void StopTimer(unsigned id) override {
    timerRunning = false;
    Note("kill timer " + std::to_string(id));
  }
  bool IsBoxOpen() override { return boxOpen; }
  void PostCommand(int id) override {
    posted.push_back(id);
    Note("post " + std::to_string(id));
  }
  void Activate() override { Note("activate"); }
  int RunPasswordPrompt(const uint8_t* t, uint32_t size, PasswordPrompt& logic) override {
    ++promptsShown;
    Note("prompt");
    lastTemplate.assign(t, t + size);
    // Even when overridden, the prompt is counted, logged and its template kept.
    if (promptOverride != 99) return promptOverride;
    FakePromptView view;
    // The view is local, so prompt points at it only for the duration of this call.
    prompt = &view;
    logic.OnInitDialog(view);
    for (size_t i = 0; i < promptScript.size(); ++i) {
      const auto& step = promptScript[i];
      beforeStep(i);
      view.field = step.first;
      logic.OnCommand(view, step.second);
      // Steps after the prompt ends are never used.
      if (view.ended) break;
    }
    prompt = nullptr;
    return view.ended ? view.result : 2;  // 2: the script ended with the prompt still open
  }
  bool DrainInput() override { return drain(); }
  void SetBusy(bool busy) override { Note(busy ? "busy" : "idle"); }
  bool CanBrowse() override { return browse; }

  void Note(const std::string& line) { log_.push_back(line); }

 private:
  Log& log_;
};

// The engine with a scripted run and plain path rules.
class FakeEngine : public DialogEngine {
 public:
  std::function<int(Sfx&)> run = [](Sfx&) { return 0; };
  bool unsupported = false;
  std::string defaultFolder = "C:\\Temp";
  int runs = 0;
  Log* log = nullptr;

  // Counted and, once the harness sets log, noted as "run" among the dialog's lines.
  int ExtractRun(Sfx& s) override {
    ++runs;
    if (log) log->push_back("run");
    return run(s);
  }
  void InitialUnzipFolder(Sfx& s) override {
    // Fills the default only when no folder was set.
    if (s.targetFolder[0] == '\0') std::snprintf(s.targetFolder, kPathBuffer, "%s", defaultFolder.c_str());
  }
  bool HasUnsupportedChars(Sfx&, const char*) override { return unsupported; }
  const char* LastComponent(const char* path) override {
    const char* last = path;
    // Starting one past the first character keeps a lone leading separator: "\\" returns "\\",
    // "C:\\Temp\\a.txt" returns "a.txt".
    for (const char* p = path + (*path ? 1 : 0); *p; ++p)
      if (*p == '\\' || *p == '/') last = p + 1;
    return last;
  }
  void ComposeProgressText(Sfx& s, char* buffer, size_t capacity) override {
    // Formats the catalogue's unzipping text with the last component of the reported display name.
    std::snprintf(buffer, capacity, MessageText(s, MessageId::kUnzipping), LastComponent(s.report.displayName));
  }
};

// One dialog over the fakes, with the catalogue unpacked.
struct DialogHarness {
  Log log;
  // Members are built in declaration order, so log exists before the platform and view that hold
  // references to it, and the dialog comes last.
  LoggingPlatform fake{log};
  Sfx s{fake};
  FakeView view{log};
  FakeEngine engine;
  MainDialog dialog{s, view, engine};

  // The catalogue is unpacked before any test uses the message texts.
  DialogHarness() {
    UnpackCatalogue(s);
    engine.log = &log;
    std::snprintf(s.modulePath, kPathBuffer, "%s", "C:\\dist\\setup.exe");
    s.browseAvailable = true;
  }
  ~DialogHarness() {
    // Released through the fake's Free, which is paired with its Alloc.
    if (s.password) fake.Free(s.password);
    if (s.catalogue) fake.Free(s.catalogue);
  }
  const char* Text(int id) const { return MessageText(s, static_cast<MessageId>(id)); }
  // Initialises the dialog and forgets what that logged.
  void Open() {
    // Clearing the log leaves only what follows initialisation for the test's checks.
    dialog.OnInitDialog();
    log.clear();
  }
  bool Has(const std::string& line) const {
    for (const auto& l : log)
      if (l == line) return true;
    return false;
  }
  // Position of a line in the log, or -1.
  int At(const std::string& line) const {
    // Returns the first match only, so a line logged twice is found at its earlier position.
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == line) return static_cast<int>(i);
    return -1;
  }
};

}  // namespace uitest
}  // namespace sfx
