// The failure list window of the Win32 front end. See failure_window.h.
#include "app/win32/failure_window.h"

#include "app/form_layout.h"
#include "app/win32/dpi.h"
#include "app/win32/win32_window.h"
#include "system/codepage.h"

namespace cr {

namespace {

// Show builds the window on first use and later calls only refill and raise it. Creation passes
// `this` through CreateWindowExW to WindowProc, which stores it in the window and from then on
// routes messages to Handle. Handle hides the window on a close request and forgets its handles
// once it is destroyed, so a later Show builds a new one. Layout places the controls from the
// client size and dpi_.
constexpr wchar_t kClassName[] = L"CacheRebuilderFailureList";
constexpr int kCopyId = 201;
constexpr int kCloseId = 202;
constexpr int kMargin = 8;
constexpr int kHintHeight = 20;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 26;

// Utf8ToText makes code page 936.
std::wstring Wide(const char* utf8) { return TextToWide(Utf8ToText(utf8), kCodePageGbk); }

}  // namespace

// Clearing the user data first makes WindowProc give the teardown messages to DefWindowProcW
// instead of this dying object. The font goes last, since the controls use it until they are
// destroyed.
FailureWindow::~FailureWindow() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

bool FailureWindow::Show(HWND owner, const std::wstring& text) {
  if (hwnd_ == nullptr || !IsWindow(hwnd_)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &FailureWindow::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kClassName;
    // An already registered class is fine: a second creation in the same process finds it there.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // Owned by 窗口: it stays above it and goes when 窗口 goes. It opens a
    // little below and right of 窗口's corner, so both stay in sight.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    RECT ownerRect;
    if (owner != nullptr && GetWindowRect(owner, &ownerRect)) {
      x = ownerRect.left + 40;
      y = ownerRect.top + 40;
    }
    // No WS_VISIBLE here, so the window stays unseen until its controls are filled and placed. Its
    // own DPI is unknown yet, so the size follows the owner's: at 144 DPI, 660 x 360 becomes 990 x
    // 540.
    hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, Wide(kFailuresTitleUtf8).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y,
                            ScaleToDpi(660, WindowDpi(owner)), ScaleToDpi(360, WindowDpi(owner)),
                            owner, nullptr, instance, this);
    if (hwnd_ == nullptr) return false;
    dpi_ = WindowDpi(hwnd_);
    LOGFONTW lf{};
    // A negative height asks for the character height, not the cell height: -12 at 96 DPI, -18 at
    // 144.
    lf.lfHeight = -ScaleToDpi(12, dpi_);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = GB2312_CHARSET;
    lstrcpyW(lf.lfFaceName, L"SimSun");
    font_ = CreateFontIndirectW(&lf);
    auto make = [&](const wchar_t* cls, const std::wstring& caption, DWORD style, DWORD ex,
                    int id) {
      HWND h = CreateWindowExW(ex, cls, caption.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                               0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               instance, nullptr);
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      return h;
    };
    hint_ = make(L"STATIC", Wide(kFailuresHintUtf8), SS_LEFTNOWORDWRAP, 0, 0);
    edit_ = make(L"EDIT", L"",
                 WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                     ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_NOHIDESEL,
                 WS_EX_CLIENTEDGE, 200);
    copy_ = make(L"BUTTON", Wide(kCopyAllUtf8), WS_TABSTOP | BS_PUSHBUTTON, 0, kCopyId);
    close_ = make(L"BUTTON", Wide(kCloseUtf8), WS_TABSTOP | BS_PUSHBUTTON, 0, kCloseId);
    // Needed once by hand: the controls are made with zero size, and a WM_SIZE that came before
    // the edit box existed was ignored.
    Layout();
  }
  SetText(text);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd_);
  SetFocus(edit_);
  return true;
}

void FailureWindow::SetText(const std::wstring& text) {
  if (edit_ != nullptr && IsWindow(edit_)) SetWindowTextW(edit_, text.c_str());
}

// The hint and edit box hang from the top, the buttons from the bottom, and the edit box takes the
// height between. For a 640 x 320 client at 96 DPI, the edit box starts at 32 and the buttons at
// 286, leaving it 286 - 6 - 32 = 248 high; the close button is at x = 542 and the copy button at
// 444, 8 apart.
void FailureWindow::Layout() {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  const int margin = ScaleToDpi(kMargin, dpi_), hintHeight = ScaleToDpi(kHintHeight, dpi_);
  const int buttonWidth = ScaleToDpi(kButtonWidth, dpi_);
  const int buttonHeight = ScaleToDpi(kButtonHeight, dpi_);
  MoveWindow(hint_, margin, margin, w - 2 * margin, hintHeight, TRUE);
  const int editTop = margin + hintHeight + ScaleToDpi(4, dpi_);
  const int buttonsTop = h - margin - buttonHeight;
  MoveWindow(edit_, margin, editTop, w - 2 * margin, buttonsTop - ScaleToDpi(6, dpi_) - editTop,
             TRUE);
  MoveWindow(close_, w - margin - buttonWidth, buttonsTop, buttonWidth, buttonHeight, TRUE);
  MoveWindow(copy_, w - 2 * (margin + buttonWidth), buttonsTop, buttonWidth, buttonHeight, TRUE);
}

void FailureWindow::CopyAll() {
  // WM_COPY takes only the selection, so all text is selected first; this replaces the operator's
  // own selection.
  SendMessageW(edit_, EM_SETSEL, 0, -1);
  SendMessageW(edit_, WM_COPY, 0, 0);
}

LRESULT CALLBACK FailureWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<FailureWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    // Set here because Handle uses hwnd_ for messages sent before CreateWindowExW returns.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FailureWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

LRESULT FailureWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (edit_ != nullptr) Layout();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kCopyId && HIWORD(wp) == BN_CLICKED) CopyAll();
      // IDCANCEL is what IsDialogMessageW in the message loop sends for Esc.
      if ((LOWORD(wp) == kCloseId && HIWORD(wp) == BN_CLICKED) || LOWORD(wp) == IDCANCEL) {
        ShowWindow(hwnd_, SW_HIDE);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      // The read-only box keeps a white page, so it reads as a text box.
      if (reinterpret_cast<HWND>(lp) == edit_) {
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case 0x02E0: {  // WM_DPICHANGED: keep the margins in step with the monitor
      // dpi_ must change before SetWindowPos, whose WM_SIZE runs Layout with it.
      dpi_ = HIWORD(wp) > 0 ? HIWORD(wp) : dpi_;
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_NCDESTROY: {
      // Keeps the handle for the last two calls, as hwnd_ is cleared in between.
      HWND gone = hwnd_;
      hwnd_ = hint_ = edit_ = copy_ = close_ = nullptr;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, msg, wp, lp);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace cr
