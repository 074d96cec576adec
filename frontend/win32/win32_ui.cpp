#include "frontend/win32/win32_ui.h"

#include <cstring>

#include "resources/catalogue.h"
#include "resources/resources_data.h"
#include "startup/program.h"

namespace sfx {

namespace {

constexpr size_t kMainTemplateCopy = 1024;

// What a dialog procedure reaches through DWLP_USER. C++ exceptions must not
// unwind through the system's frames, so each procedure keeps what it caught
// here and the caller of DialogBoxIndirectParamA raises it again.
struct MainContext {
  MainDialog* dialog;
  Win32MainView* view;
  bool failed;
};

struct PromptContext {
  PasswordPrompt* prompt;
  Win32PromptView* view;
  bool aborted;
  AbortRun abort;
  bool failed;
};

INT_PTR CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* context = reinterpret_cast<MainContext*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  try {
    switch (message) {
      case WM_INITDIALOG:
        context = reinterpret_cast<MainContext*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        context->view->Attach(hwnd);
        return context->dialog->OnInitDialog() ? TRUE : FALSE;
      case WM_SETFONT:
        // The template's font arrives before WM_INITDIALOG: no context yet.
        if (context != nullptr) context->dialog->OnSetFont();
        return FALSE;
      case WM_SYSCOMMAND:
        // Alt+F4 and the close box during a run ask the abort question (through
        // the pump) instead of ending the dialog under the run.
        if (context == nullptr || (wParam & 0xFFF0) != SC_CLOSE || !context->dialog->RunActive())
          return FALSE;
        context->view->AskToStop();
        return TRUE;
      case WM_COMMAND:
        if (context == nullptr) return FALSE;
        if (LOWORD(wParam) == kIdcClose && context->dialog->RunActive()) {
          context->view->AskToStop();
          return TRUE;
        }
        return context->dialog->OnCommand(static_cast<unsigned>(wParam)) ? TRUE : FALSE;
      case WM_TIMER:
        if (context != nullptr) context->dialog->OnTimer(static_cast<unsigned>(wParam));
        return FALSE;
      default:
        return FALSE;
    }
  } catch (...) {
    // MainDialog keeps AbortRun itself; anything else ends the dialog as a failure.
    if (context != nullptr) context->failed = true;
    EndDialog(hwnd, 1);
    return TRUE;
  }
}

INT_PTR CALLBACK PromptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* context = reinterpret_cast<PromptContext*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  try {
    switch (message) {
      case WM_INITDIALOG:
        context = reinterpret_cast<PromptContext*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        context->view->Attach(hwnd);
        return context->prompt->OnInitDialog(*context->view) ? TRUE : FALSE;
      case WM_SETFONT:
        if (context != nullptr) context->prompt->OnSetFont(*context->view);
        return FALSE;
      case WM_COMMAND:
        if (context == nullptr) return FALSE;
        return context->prompt->OnCommand(*context->view, static_cast<unsigned>(wParam)) ? TRUE : FALSE;
      default:
        return FALSE;
    }
  } catch (const AbortRun& abort) {
    if (context != nullptr) {
      context->aborted = true;
      context->abort = abort;
    }
    EndDialog(hwnd, 0);
    return TRUE;
  } catch (...) {
    if (context != nullptr) context->failed = true;
    EndDialog(hwnd, 0);
    return TRUE;
  }
}

// Right and middle clicks are not among them: they are dispatched like any
// other message (a menu they open ends in WM_SYSCOMMAND, which asks).
bool IsUserInput(UINT message) {
  switch (message) {
    case WM_VKEYTOITEM:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:  // Alt+F4 and Alt+letter: left to the system, they would close or press
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

// A movable global copy of a dialog template, as the dialog functions want
// an aligned block of their own.
class TemplateBlock {
 public:
  TemplateBlock(const void* source, size_t copy, size_t size)
      : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) {
    if (handle_ != nullptr) data_ = GlobalLock(handle_);
    if (data_ != nullptr) std::memcpy(data_, source, copy < size ? copy : size);
  }
  ~TemplateBlock() {
    if (data_ != nullptr) GlobalUnlock(handle_);
    if (handle_ != nullptr) GlobalFree(handle_);
  }
  TemplateBlock(const TemplateBlock&) = delete;
  TemplateBlock& operator=(const TemplateBlock&) = delete;
  LPCDLGTEMPLATEA Get() const { return static_cast<LPCDLGTEMPLATEA>(data_); }

 private:
  HGLOBAL handle_;
  void* data_ = nullptr;
};

}  // namespace

// --- shared by both dialogs ------------------------------------------------------

size_t Win32DialogBase::GetTextIn(int id, char* buffer, size_t capacity) {
  if (capacity == 0) return 0;
  buffer[0] = '\0';
  UINT got = GetDlgItemTextA(hwnd_, id, buffer, static_cast<int>(capacity));
  buffer[capacity - 1] = '\0';
  return got;
}

void Win32DialogBase::CentreWindow() {
  RECT r;
  if (!GetWindowRect(hwnd_, &r)) return;
  // Signed division, truncating: the window may be larger than the screen.
  int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// --- the main dialog --------------------------------------------------------------

void Win32MainView::SendDialogFont() {
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void Win32MainView::GiveDialogFont(int id) {
  SendDlgItemMessageA(hwnd_, id, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void Win32MainView::SetCheck(int id, bool on) {
  SendDlgItemMessageA(hwnd_, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32MainView::GetCheck(int id) { return SendDlgItemMessageA(hwnd_, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Win32MainView::Show(int id, bool visible) {
  HWND control = GetDlgItem(hwnd_, id);
  if (control != nullptr) ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

void Win32MainView::Enable(int id, bool enabled) {
  HWND control = GetDlgItem(hwnd_, id);
  if (control == nullptr) return;
  if (!enabled && GetFocus() == control) {
    // A disabled focus leaves the focus nowhere, and keys then reach no
    // window of the dialog: the focus goes to the default button first.
    LRESULT def = SendMessageA(hwnd_, DM_GETDEFID, 0, 0);
    HWND target = HIWORD(def) == DC_HASDEFID ? GetDlgItem(hwnd_, LOWORD(def)) : nullptr;
    if (target != nullptr && target != control)
      SendMessageA(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    else
      SendMessageA(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
  }
  EnableWindow(control, enabled ? TRUE : FALSE);
}

void Win32MainView::Destroy(int id) {
  HWND control = GetDlgItem(hwnd_, id);
  if (control != nullptr) DestroyWindow(control);
}

void Win32MainView::LimitText(int id, size_t chars) {
  SendDlgItemMessageA(hwnd_, id, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
}

void Win32MainView::SetDefaultButton(int id, int previous) {
  SendMessageA(hwnd_, DM_SETDEFID, static_cast<WPARAM>(id), 0);
  SendDlgItemMessageA(hwnd_, previous, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessageA(hwnd_, id, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void Win32MainView::SetMeterRange(uint32_t range) {
  SendDlgItemMessageA(hwnd_, kIdcMeter, kMtrSetRange, static_cast<WPARAM>(range), 0);
}

void Win32MainView::SetMeterPos(uint32_t pos) {
  SendDlgItemMessageA(hwnd_, kIdcMeter, kMtrSetPos, static_cast<WPARAM>(pos), 0);
}

void Win32MainView::Invalidate(int id) {
  HWND target = id == 0 ? hwnd_ : GetDlgItem(hwnd_, id);
  if (target != nullptr) InvalidateRect(target, nullptr, FALSE);
}

bool Win32MainView::StartTimer(unsigned timerId, unsigned milliseconds) {
  return SetTimer(hwnd_, timerId, milliseconds, nullptr) != 0;
}

void Win32MainView::Activate() {
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
}

void Win32MainView::AskToStop() {
  // Not again while the question (or another box) is up.
  if (GetLastActivePopup(hwnd_) == hwnd_) stopAsked_ = true;
}

bool Win32MainView::DrainInput() {
  if (stopAsked_) {
    stopAsked_ = false;
    return true;
  }
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    switch (m.message) {
      case WM_SETCURSOR:
      case WM_NCMOUSEMOVE:
      case WM_MOUSEMOVE:
        SetCursor(wait_);
        continue;
      case WM_CHAR:
        if (!(static_cast<DWORD>(m.lParam) & 0x80000000u)) continue;
        break;
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_SYSCHAR:
      case WM_SYSDEADCHAR:
        // Never handed on during a run: a lone Alt released would start the
        // menu loop of the system and stall the run inside it.
        continue;
      case WM_SYSKEYDOWN:
        // Alt, and what is pressed with it before the key, is not the key:
        // Alt+F4 asks at F4. Shift or Ctrl alone (WM_KEYDOWN) is a key press.
        if (m.wParam == VK_SHIFT || m.wParam == VK_CONTROL || m.wParam == VK_MENU) continue;
        break;
      default:
        if (!IsUserInput(m.message)) {
          TranslateMessage(&m);
          DispatchMessageA(&m);
          continue;
        }
        break;
    }
    // User input is never delivered during a run: for the dialog it asks the
    // abort question, for any other window it is dropped.
    if (m.hwnd == hwnd_ || (m.hwnd != nullptr && GetParent(m.hwnd) == hwnd_)) return true;
  }
  // A close may have come through a message dispatched above.
  bool asked = stopAsked_;
  stopAsked_ = false;
  return asked;
}

int Win32MainView::RunPasswordPrompt(const uint8_t* dialogTemplate, uint32_t size, PasswordPrompt& prompt) {
  TemplateBlock block(dialogTemplate, size, size);
  if (block.Get() == nullptr) return 0;
  Win32PromptView view(font_);
  PromptContext context{&prompt, &view, false, {0, false}, false};
  INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), block.Get(), hwnd_, PromptProc,
                                           reinterpret_cast<LPARAM>(&context));
  if (context.aborted) throw context.abort;
  if (context.failed) return 0;
  return static_cast<int>(result);
}

// --- the password prompt -------------------------------------------------------

void Win32PromptView::SendDialogFont() {
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void Win32PromptView::GiveDialogFont(int id) {
  SendDlgItemMessageA(hwnd_, id, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

// --- the front end ---------------------------------------------------------------

Win32Ui::Win32Ui(HINSTANCE instance, DialogEngine& engine)
    : instance_(instance),
      engine_(engine),
      waitCursor_(LoadCursorA(nullptr, IDC_WAIT)),
      arrowCursor_(LoadCursorA(nullptr, IDC_ARROW)) {
  shell_.Load();
}

int Win32Ui::RunMainDialog(Sfx& s) {
  if (!fontTried_) {
    fontTried_ = true;
    // East Asian and Thai code pages: the templates' font lacks their characters.
    if (s.useDialogFont) {
      LOGFONTA font = {};
      font.lfHeight = 14;
      font.lfCharSet = SHIFTJIS_CHARSET;
      font.lfClipPrecision = 0x12;
      font.lfQuality = PROOF_QUALITY;
      font.lfPitchAndFamily = VARIABLE_PITCH;
      std::strcpy(font.lfFaceName, "Helv");
      dialogFont_ = CreateFontIndirectA(&font);
    }
  }
  RegisterMeterClass(instance_);
  SetMeterTextSource(&s, &engine_);

  Win32MainView view(s, dialogFont_, shell_, waitCursor_, arrowCursor_);
  MainDialog dialog(s, view, engine_);
  MainContext context{&dialog, &view, false};

  // The template sits unaligned inside the catalogue; the copy never reads past the block.
  uint32_t offset = kCatalogueOffsets[kMainTemplateMessage];
  size_t available = offset < kCatalogueBlockBytes ? kCatalogueBlockBytes - offset : 0;
  INT_PTR result = -1;
  {
    TemplateBlock block(MessageText(s, MessageId::kMainTemplate), available, kMainTemplateCopy);
    if (block.Get() != nullptr)
      result = DialogBoxIndirectParamA(instance_, block.Get(), nullptr, MainProc, reinterpret_cast<LPARAM>(&context));
  }

  s.mainWindow = nullptr;
  SetMeterTextSource(nullptr, nullptr);
  dialog.RethrowAbort();
  // A dialog that could not be shown did nothing the user asked for.
  if (result == -1 || context.failed) return kExitFailed;
  return dialog.ExitCode();
}

}  // namespace sfx
