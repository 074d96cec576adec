// What the dialog logic needs from a window system, addressed by control id.
// The Win32 dialogs implement these views over their windows, the Linux stub
// over its terminal form, and the unit tests over a recording fake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace sfx {

class PasswordPrompt;

// Control ids of the main dialog template. Named with a k prefix because
// windows.h defines IDOK, IDCANCEL and IDC_HELP as macros.
constexpr int kIdcUnzip = 1;          // IDOK, the default push button at first
constexpr int kIdcClose = 2;          // IDCANCEL; Escape and the close box too
constexpr int kIdcIntro = 101;
constexpr int kIdcOverwrite = 102;
constexpr int kIdcEmptyText = 103;    // always empty
constexpr int kIdcHelp = 104;
constexpr int kIdcFolderLabel = 105;
constexpr int kIdcFolder = 106;
constexpr int kIdcStatus = 109;
constexpr int kIdcHiddenCheck = 111;  // always hidden
constexpr int kIdcAbout = 112;
constexpr int kIdcRunArchiver = 113;
constexpr int kIdcBrowse = 115;
constexpr int kIdcMeter = 201;

// Controls of the password prompt template.
constexpr int kIdcPasswordText = 401;
constexpr int kIdcPassword = 402;

// The meter delay timer.
constexpr unsigned kIdtShowMeter = 69;
constexpr unsigned kMeterDelayMs = 500;

// The folder field's limit.
constexpr size_t kFolderChars = 260;

// Calls shared by both dialogs.
class DialogView {
 public:
  virtual ~DialogView() = default;

  virtual bool Exists(int id) = 0;
  virtual void SetText(int id, const char* text) = 0;
  // Copies at most capacity - 1 characters and a terminator; returns the
  // number of characters copied (0 for an empty or missing control).
  virtual size_t GetText(int id, char* buffer, size_t capacity) = 0;
  // Ends the modal dialog with a result.
  virtual void End(int result) = 0;
  // The window that owns message boxes shown from this dialog.
  virtual WindowRef Handle() = 0;

  // The code-page font of the program (East Asian and Thai code pages).
  virtual bool HasDialogFont() = 0;
  // The dialog sends itself the font, as the template's font was sent.
  virtual void SendDialogFont() = 0;
  // Gives the font to one control, with redraw.
  virtual void GiveDialogFont(int id) = 0;
  // Centres the dialog on the screen (signed, truncating halves).
  virtual void Centre() = 0;
};

// The main dialog: controls, meter, timer and the modal password prompt.
class MainDialogView : public DialogView {
 public:
  virtual void SetCheck(int id, bool on) = 0;
  virtual bool GetCheck(int id) = 0;
  virtual void Show(int id, bool visible) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  // Destroys a control (it no longer exists afterwards).
  virtual void Destroy(int id) = 0;
  virtual void LimitText(int id, size_t chars) = 0;
  virtual void SetCaption(const char* text) = 0;
  // Makes id the default push button and the previous one a plain push button.
  virtual void SetDefaultButton(int id, int previous) = 0;

  // The meter messages (only the low 16 bits are stored by the meter).
  virtual void SetMeterRange(uint32_t range) = 0;
  virtual void SetMeterPos(uint32_t pos) = 0;
  // Invalidates one control (0: the whole dialog) without erasing.
  virtual void Invalidate(int id) = 0;
  // Repaints the dialog at once.
  virtual void Update() = 0;

  // Starts a timer; false when the system gave none.
  virtual bool StartTimer(unsigned timerId, unsigned milliseconds) = 0;
  virtual void StopTimer(unsigned timerId) = 0;
  // True while a message box or prompt owned by the dialog is open, so that
  // the dialog is not its own last active pop-up.
  virtual bool IsBoxOpen() = 0;

  // Delivers a command to the dialog later, from its own queue.
  virtual void PostCommand(int id) = 0;
  // Brings the dialog to the foreground and makes it active.
  virtual void Activate() = 0;

  // Runs the password prompt modally from its unpacked template, with the
  // prompt logic as its procedure. Returns 1 (OK), 0 (Cancel, or the
  // template could not be placed) or -1 (the dialog could not be created).
  virtual int RunPasswordPrompt(const uint8_t* dialogTemplate, uint32_t size, PasswordPrompt& prompt) = 0;

  // --- during a run ----------------------------------------------------------
  // Serves paints and timers; true when the user pressed a key or clicked.
  virtual bool DrainInput() = 0;
  // True when the program was asked to end (a signal; none by default).
  virtual bool StopRequested() { return false; }
  virtual void SetBusy(bool busy) = 0;

  // --- shell hand-offs (none by default) -------------------------------------
  // True when a folder picker can be offered.
  virtual bool CanBrowse() { return false; }
  // Lets the user pick a folder; may rewrite targetFolder and the folder field.
  virtual void BrowseForFolder() {}
  // Starts the archiver on this file; true when the dialog is to end.
  virtual bool RunArchiver() { return false; }
};

}  // namespace sfx
