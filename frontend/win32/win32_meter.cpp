// The "Meter" control: a two-coloured bar with the current entry's name on it.
#include <cstring>

#include "frontend/win32/win32_ui.h"
#include "ui/meter.h"

namespace sfx {

namespace {

// The window extra bytes: the range at 0, the position at 2.
constexpr int kRangeWord = 0;
constexpr int kPosWord = 2;

Sfx* textState = nullptr;
DialogEngine* textEngine = nullptr;

HFONT CreateMeterFont() {
  int dpi = 96;
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (display != nullptr) {
    dpi = GetDeviceCaps(display, LOGPIXELSY);
    DeleteDC(display);
  }
  LOGFONTA font = {};
  std::strcpy(font.lfFaceName, "MS Sans Serif");
  // The text is in the ANSI code page: a fixed Shift-JIS charset draws it as
  // empty boxes where no Japanese font is installed.
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfHeight = dpi * -6 / 72;  // 6 points
  return CreateFontIndirectA(&font);
}

void Store(HWND meter, int index, WPARAM value) {
  SetWindowWord(meter, index, static_cast<WORD>(value));
  InvalidateRect(meter, nullptr, FALSE);
  UpdateWindow(meter);
}

void Paint(HWND meter) {
  MeterState state;
  state.SetRange(static_cast<uint32_t>(SendMessageA(meter, kMtrGetRange, 0, 0)));
  state.SetPos(static_cast<uint32_t>(SendMessageA(meter, kMtrGetPos, 0, 0)));
  char text[kMeterTextBuffer] = {};
  if (textState != nullptr && textEngine != nullptr) {
    try {
      ComposeMeterText(*textState, *textEngine, text);
    } catch (...) {
      // Nothing may unwind through the system's frames; the bar is drawn without text.
      text[0] = '\0';
    }
  }
  int length = static_cast<int>(std::strlen(text));

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(meter, &paint);
  HFONT font = CreateMeterFont();
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  SetTextAlign(dc, TA_CENTER);

  RECT client;
  GetClientRect(meter, &client);
  int32_t width = client.right;
  int32_t height = client.bottom;
  int32_t split = MeterSplit(width, state);
  RECT done = {0, 0, split, height};
  RECT rest = {split, 0, width, height};

  SIZE extent;
  int x = width / 2;
  int y = 0;  // unmeasured text: top of the control
  // The done part in the selection colours.
  SetBkColor(dc, highlight);
  SetTextColor(dc, highlightText);
  if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
    y = (height - extent.cy) >> 2;
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &done, text, static_cast<UINT>(length), nullptr);
  }
  // The rest in the same colours swapped, so the text changes colour where the bar ends.
  SetBkColor(dc, highlightText);
  SetTextColor(dc, highlight);
  ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, static_cast<UINT>(length), nullptr);

  if (previous != nullptr) SelectObject(dc, previous);
  if (font != nullptr) DeleteObject(font);
  EndPaint(meter, &paint);
}

LRESULT CALLBACK MeterProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SendMessageA(meter, kMtrSetRange, kMeterInitialRange, 0);
      SendMessageA(meter, kMtrSetPos, kMeterInitialPos, 0);
      return 0;
    case kMtrSetRange:
      Store(meter, kRangeWord, wParam);
      return 0;
    case kMtrGetRange:
      return static_cast<WORD>(GetWindowWord(meter, kRangeWord));
    case kMtrSetPos:
      Store(meter, kPosWord, wParam);
      return 0;
    case kMtrGetPos:
      return static_cast<WORD>(GetWindowWord(meter, kPosWord));
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT:
      Paint(meter);
      return 0;
    default:
      return DefWindowProcA(meter, message, wParam, lParam);
  }
}

}  // namespace

void SetMeterTextSource(Sfx* s, DialogEngine* engine) {
  textState = s;
  textEngine = engine;
}

void RegisterMeterClass(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSA meter = {};
  meter.style = CS_HREDRAW | CS_VREDRAW;
  meter.lpfnWndProc = MeterProc;
  meter.cbWndExtra = 4;
  meter.hInstance = instance;
  meter.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  meter.lpszClassName = "Meter";
  RegisterClassA(&meter);
}

}  // namespace sfx
