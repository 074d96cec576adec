// The Windows front end: the main dialog and the password prompt over real
// dialog windows, the Meter control, the run-time message pump and the shell
// hand-offs (folder picker, archiver).
#pragma once

#include <windows.h>

#include "core/abort.h"
#include "core/state.h"
#include "startup/program.h"
#include "ui/dialog_engine.h"
#include "ui/dialog_view.h"
#include "ui/main_dialog.h"
#include "ui/password.h"

namespace sfx {

// The meter's messages (values relative to WM_USER).
constexpr UINT kMtrSetRange = WM_USER + 0;
constexpr UINT kMtrGetRange = WM_USER + 1;
constexpr UINT kMtrSetPos = WM_USER + 2;
constexpr UINT kMtrGetPos = WM_USER + 3;

// Registers the "Meter" window class; the meter paints the text of the entry
// being unzipped, which it takes from s and engine (both may be null: no text).
void RegisterMeterClass(HINSTANCE instance);
void SetMeterTextSource(Sfx* s, DialogEngine* engine);

// The folder picker's entry points, looked up at run time in Shell32.dll.
struct ShellEntries {
  HMODULE library = nullptr;
  FARPROC browseForFolder = nullptr;
  FARPROC getMalloc = nullptr;
  FARPROC getPathFromIdList = nullptr;

  void Load();
  bool Complete() const { return browseForFolder && getMalloc && getPathFromIdList; }
};

// Picks a folder into s.targetFolder and the folder field of dialog.
void BrowseForFolder(Sfx& s, const ShellEntries& shell, HWND dialog);
// Starts the registered archiver on this self-extractor; true when the
// dialog is to end.
bool RunArchiver(Sfx& s);

// What both dialog windows share: controls by id, the code-page font, centring.
class Win32DialogBase {
 protected:
  Win32DialogBase(HFONT font) : font_(font) {}
  bool ExistsIn(int id) { return GetDlgItem(hwnd_, id) != nullptr; }
  void SetTextIn(int id, const char* text) { SetDlgItemTextA(hwnd_, id, text); }
  size_t GetTextIn(int id, char* buffer, size_t capacity);
  void CentreWindow();

  HWND hwnd_ = nullptr;
  HFONT font_;
};

// The main dialog's window.
class Win32MainView : public MainDialogView, private Win32DialogBase {
 public:
  Win32MainView(Sfx& s, HFONT font, const ShellEntries& shell, HCURSOR wait, HCURSOR arrow)
      : Win32DialogBase(font), s_(s), shell_(shell), wait_(wait), arrow_(arrow) {}
  void Attach(HWND hwnd) { hwnd_ = hwnd; }

  bool Exists(int id) override { return ExistsIn(id); }
  void SetText(int id, const char* text) override { SetTextIn(id, text); }
  size_t GetText(int id, char* buffer, size_t capacity) override { return GetTextIn(id, buffer, capacity); }
  void End(int result) override { EndDialog(hwnd_, result); }
  WindowRef Handle() override { return hwnd_; }
  bool HasDialogFont() override { return font_ != nullptr; }
  void SendDialogFont() override;
  void GiveDialogFont(int id) override;
  void Centre() override { CentreWindow(); }

  void SetCheck(int id, bool on) override;
  bool GetCheck(int id) override;
  void Show(int id, bool visible) override;
  void Enable(int id, bool enabled) override;
  void Destroy(int id) override;
  void LimitText(int id, size_t chars) override;
  void SetCaption(const char* text) override { SetWindowTextA(hwnd_, text); }
  void SetDefaultButton(int id, int previous) override;
  void SetMeterRange(uint32_t range) override;
  void SetMeterPos(uint32_t pos) override;
  void Invalidate(int id) override;
  void Update() override { UpdateWindow(hwnd_); }
  bool StartTimer(unsigned timerId, unsigned milliseconds) override;
  void StopTimer(unsigned timerId) override { KillTimer(hwnd_, timerId); }
  bool IsBoxOpen() override { return GetLastActivePopup(hwnd_) != hwnd_; }
  void PostCommand(int id) override { PostMessageA(hwnd_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  void Activate() override;
  int RunPasswordPrompt(const uint8_t* dialogTemplate, uint32_t size, PasswordPrompt& prompt) override;
  bool DrainInput() override;
  void SetBusy(bool busy) override { SetCursor(busy ? wait_ : arrow_); }
  // A close of the dialog during a run: the pump asks the abort question.
  void AskToStop();

  bool CanBrowse() override { return shell_.Complete(); }
  void BrowseForFolder() override { sfx::BrowseForFolder(s_, shell_, hwnd_); }
  bool RunArchiver() override { return sfx::RunArchiver(s_); }

 private:
  Sfx& s_;
  const ShellEntries& shell_;
  HCURSOR wait_;
  HCURSOR arrow_;
  bool stopAsked_ = false;
};

// The password prompt's window.
class Win32PromptView : public DialogView, private Win32DialogBase {
 public:
  explicit Win32PromptView(HFONT font) : Win32DialogBase(font) {}
  void Attach(HWND hwnd) { hwnd_ = hwnd; }

  bool Exists(int id) override { return ExistsIn(id); }
  void SetText(int id, const char* text) override { SetTextIn(id, text); }
  size_t GetText(int id, char* buffer, size_t capacity) override { return GetTextIn(id, buffer, capacity); }
  void End(int result) override { EndDialog(hwnd_, result); }
  WindowRef Handle() override { return hwnd_; }
  bool HasDialogFont() override { return font_ != nullptr; }
  void SendDialogFont() override;
  void GiveDialogFont(int id) override;
  void Centre() override { CentreWindow(); }
};

// The front end of the Windows stub.
class Win32Ui : public FrontEnd {
 public:
  Win32Ui(HINSTANCE instance, DialogEngine& engine);
  int RunMainDialog(Sfx& s) override;

 private:
  HINSTANCE instance_;
  DialogEngine& engine_;
  ShellEntries shell_;
  HCURSOR waitCursor_;
  HCURSOR arrowCursor_;
  HFONT dialogFont_ = nullptr;
  bool fontTried_ = false;
};

}  // namespace sfx
