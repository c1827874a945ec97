// The Win32 main window: controls, message handling and the window
// operations. See win32_window.h.
#include "app/win32/win32_window.h"

#include <shellapi.h>

#include <chrono>
#include <string>

#include "app/form_layout.h"
#include "app/win32/dpi.h"
#include "text/bytes.h"
#include "system/codepage.h"

namespace cr {

namespace {

constexpr wchar_t kClassName[] = L"CacheRebuilderMainWindow";
constexpr UINT_PTR kTimerId = 1;
// Control ids start well above IDOK / IDCANCEL, which IsDialogMessage sends
// for Enter and Esc.
constexpr int kFirstControlId = 100;
constexpr int kControlCount = static_cast<int>(std::size(kFormLayout));
// The status bar's controls, below the form's ids and above IDOK/IDCANCEL.
constexpr int kStatusLabelId = 90;
constexpr int kFailuresButtonId = 91;
constexpr int kStopButtonId = 92;
constexpr int kStopButtonLeft = kClientWidth - kFailuresButtonWidth - 2 - kStopButtonWidth;
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

int IndexOf(Control control) { return static_cast<int>(control); }

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// Utf8ToText makes code page 936, whatever the window's other texts are in.
std::wstring Utf8ToWide(const char* utf8) {
  return TextToWide(Utf8ToText(utf8), kCodePageGbk);
}

}  // namespace

std::wstring TextToWide(const Text& text, unsigned codePage) {
  const ByteSet wide = AnsiToWide(text, codePage, /*trimAtNul=*/true);
  std::wstring out(wide.size() / 2, L'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<wchar_t>(
        static_cast<unsigned char>(wide.data()[2 * i]) |
        (static_cast<unsigned char>(wide.data()[2 * i + 1]) << 8));
  }
  return out;
}

Text WideToText(const std::wstring& wide, unsigned codePage) {
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (wchar_t unit : wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return WideToAnsi(ByteSet(std::move(bytes)), codePage);
}

Win32Window::Win32Window(unsigned codePage)
    : status_([this] { UpdateStatusBar(); }),
      codePage_(codePage),
      port_(NewSystemPort(codePage)),
      form_(std::make_unique<MainForm>(*this, FormContext())) {}

RunContext Win32Window::FormContext() {
  RunContext context{&status_};
  context.codePage = codePage_;
  context.http = port_.get();
  return context;
}

void Win32Window::UseDesktop(Desktop* desktop, const Text& settingsFile) {
  RunContext context = FormContext();
  context.desktop = desktop;
  context.settingsFile = settingsFile;
  form_ = std::make_unique<MainForm>(*this, std::move(context));
}

Win32Window::~Win32Window() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    // Destroying from here must not ask the exit question again.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_) DeleteObject(font_);
  if (link_font_) DeleteObject(link_font_);
}

// Until the project has a page of its own, the links open the README that
// ships beside the program (in the install folder, or the build tree).
const wchar_t* Win32Window::HyperlinkTarget() {
  static const std::wstring target = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"README.txt";
  }();
  return target.c_str();
}

bool Win32Window::Create(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Win32Window::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's own icon when it carries one (the test programs do not).
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  // A second window in the same process (tests) finds the class there.
  if (!RegisterClassExW(&wc) &&
      GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  const std::wstring title = Utf8ToWide(WindowTitleUtf8().c_str());
  // The designed outer size leaves the controls a client area of 764 x 320
  // with the usual frame; the window is sized from that client area (plus
  // the status bar), so it holds whatever the system's frame metrics. All
  // of it is designed at 96 DPI and scaled to the monitor's.
  dpi_ = WindowDpi(nullptr);
  const RECT outer = OuterClientRect();
  hwnd_ = CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                          nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) return false;
  CreateControls(instance);
  CreateStatusBar(instance);
  // The monitor the window opened on may differ from the primary one.
  const int dpi = WindowDpi(hwnd_);
  if (dpi != dpi_) {
    dpi_ = dpi;
    const RECT resized = OuterClientRect();
    SetWindowPos(hwnd_, nullptr, 0, 0, resized.right - resized.left,
                 resized.bottom - resized.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ApplyDpi();
  status_.NoteSettings(form_->OnCreated(), /*loading=*/true);
  return true;
}

void Win32Window::Show(int showCommand) {
  if (hwnd_ == nullptr) return;
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
}

RECT Win32Window::OuterClientRect() const {
  const RECT client{0, 0, ScaleToDpi(kClientWidth, dpi_),
                    ScaleToDpi(kClientHeight + kStatusBarHeight, dpi_)};
  return OuterRectForDpi(client, kWindowStyle, 0, dpi_);
}

void Win32Window::ApplyDpi() {
  auto scaled = [this](int v) { return ScaleToDpi(v, dpi_); };
  LOGFONTW lf{};
  lf.lfHeight = -scaled(12);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = GB2312_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  lstrcpyW(lf.lfFaceName, L"SimSun");
  HFONT font = CreateFontIndirectW(&lf);
  lf.lfUnderline = TRUE;
  HFONT linkFont = CreateFontIndirectW(&lf);

  for (int i = 0; i < kControlCount; ++i) {
    const ControlLayout& c = kFormLayout[i];
    HWND h = controls_[IndexOf(c.control)];
    if (c.kind == ControlKind::kTimer || h == nullptr) continue;
    MoveWindow(h, scaled(c.left), scaled(c.top), scaled(c.width), scaled(c.height), TRUE);
    SendMessageW(h, WM_SETFONT,
                 reinterpret_cast<WPARAM>(c.kind == ControlKind::kHyperlink ? linkFont : font),
                 TRUE);
  }
  MoveWindow(status_label_, 0, scaled(kClientHeight), scaled(kStopButtonLeft - 2),
             scaled(kStatusBarHeight), TRUE);
  MoveWindow(stop_button_, scaled(kStopButtonLeft), scaled(kClientHeight),
             scaled(kStopButtonWidth), scaled(kStatusBarHeight), TRUE);
  MoveWindow(failures_button_, scaled(kClientWidth - kFailuresButtonWidth), scaled(kClientHeight),
             scaled(kFailuresButtonWidth), scaled(kStatusBarHeight), TRUE);
  for (HWND h : {status_label_, stop_button_, failures_button_}) {
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // The controls no longer use the old fonts.
  if (font_) DeleteObject(font_);
  if (link_font_) DeleteObject(link_font_);
  font_ = font;
  link_font_ = linkFont;
}

void Win32Window::CreateControls(HINSTANCE instance) {
  // Placed and given their font by ApplyDpi.
  for (int i = 0; i < kControlCount; ++i) {
    const ControlLayout& c = kFormLayout[i];
    const wchar_t* cls = nullptr;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex = 0;
    switch (c.kind) {
      // Labels hold one line, centred on the edit box beside them; a
      // label narrower than its text is clipped rather than wrapped (the
      // designed widths leave the last full-width colon a few pixels short).
      case ControlKind::kLabel:
        cls = L"STATIC";
        style |= SS_LEFTNOWORDWRAP | SS_CENTERIMAGE;
        break;
      case ControlKind::kHyperlink:
        cls = L"STATIC";
        style |= SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_NOTIFY;
        break;
      case ControlKind::kEdit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
        ex = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::kCheckBox:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlKind::kButton:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlKind::kTimer:
        continue;  // no window: the timer is SetTimer on 窗口
    }
    const std::wstring text = Utf8ToWide(c.utf8Text);
    HWND h = CreateWindowExW(
        ex, cls, text.c_str(), style, c.left, c.top, c.width, c.height, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)),
        instance, nullptr);
    controls_[IndexOf(c.control)] = h;
  }
}

void Win32Window::CreateStatusBar(HINSTANCE instance) {
  // A sunken strip with the text on the left, then the stop control and
  // the failures button at its right end; a text too long for it ends in
  // "...".
  status_label_ = CreateWindowExW(
      WS_EX_STATICEDGE, L"STATIC", L"",
      WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_ENDELLIPSIS | SS_NOPREFIX,
      0, kClientHeight, kStopButtonLeft - 2, kStatusBarHeight, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusLabelId)), instance, nullptr);
  stop_button_ = CreateWindowExW(
      0, L"BUTTON", Utf8ToWide(kStopButtonUtf8).c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, kStopButtonLeft, kClientHeight,
      kStopButtonWidth, kStatusBarHeight, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStopButtonId)), instance, nullptr);
  failures_button_ = CreateWindowExW(
      0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
      kClientWidth - kFailuresButtonWidth, kClientHeight, kFailuresButtonWidth, kStatusBarHeight,
      hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFailuresButtonId)), instance, nullptr);
  UpdateStatusBar();
}

void Win32Window::UpdateStatusBar() {
  if (status_label_ == nullptr || !IsWindow(status_label_)) return;
  status_text_ = status_.Line(timer_period_ > 0 ? next_run_at_ : std::nullopt);
  SetWindowTextW(status_label_, TextToWide(status_text_, codePage_).c_str());
  const size_t failures = status_.Failures().size();
  SetWindowTextW(failures_button_, Utf8ToWide(FailuresButtonCaptionUtf8(failures).c_str()).c_str());
  EnableWindow(failures_button_, failures > 0 ? TRUE : FALSE);
  if (failures_.IsVisible() && !status_.running()) failures_.SetText(FailureListWide());
  UpdateStopButton();
}

void Win32Window::UpdateStopButton() {
  if (stop_button_ == nullptr || !IsWindow(stop_button_)) return;
  EnableWindow(stop_button_, !closed_ && form_ != nullptr && form_->CanStop() ? TRUE : FALSE);
}

void Win32Window::Stop() {
  if (closed_ || !form_->CanStop()) return;
  form_->OnStop();
  if (form_->StopRequested()) status_.NoteStopRequested();
  UpdateStatusBar();
}

std::wstring Win32Window::FailureListWide() const {
  const Text list = status_.FailureListText();
  return list.empty() ? Utf8ToWide(kNoFailuresUtf8) : TextToWide(list, codePage_);
}

void Win32Window::ShowFailures() { failures_.Show(hwnd_, FailureListWide()); }

std::time_t Win32Window::NextTickTime() const {
  const auto next = std::chrono::system_clock::now() + std::chrono::milliseconds(timer_period_);
  return std::chrono::system_clock::to_time_t(next);
}

HWND Win32Window::ControlHandle(Control control) const {
  const int i = IndexOf(control);
  if (i < 0 || i >= static_cast<int>(std::size(controls_))) return nullptr;
  HWND h = controls_[i];
  return (h != nullptr && IsWindow(h)) ? h : nullptr;
}

bool Win32Window::IsHyperlink(HWND control) const {
  for (const auto& c : kFormLayout) {
    if (c.kind == ControlKind::kHyperlink && controls_[IndexOf(c.control)] == control) {
      return true;
    }
  }
  return false;
}

Text Win32Window::GetControlText(Control control) {
  HWND h = ControlHandle(control);
  if (h == nullptr) return Text();
  const int n = GetWindowTextLengthW(h);
  if (n <= 0) return Text();
  std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(h, buffer.data(), n + 1);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return WideToText(buffer, codePage_);
}

void Win32Window::SetControlText(Control control, const Text& text) {
  if (HWND h = ControlHandle(control)) SetWindowTextW(h, TextToWide(text, codePage_).c_str());
}

bool Win32Window::IsChecked(Control control) {
  HWND h = ControlHandle(control);
  return h != nullptr && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Window::SetChecked(Control control, bool checked) {
  // BM_SETCHECK changes the state without a BN_CLICKED, so the pairing
  // handler does not run.
  if (HWND h = ControlHandle(control)) {
    SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

bool Win32Window::IsDisabled(Control control) {
  HWND h = ControlHandle(control);
  return h != nullptr && !IsWindowEnabled(h);
}

void Win32Window::SetDisabled(Control control, bool disabled) {
  if (HWND h = ControlHandle(control)) EnableWindow(h, disabled ? FALSE : TRUE);
  // What there is to stop follows the two buttons.
  UpdateStopButton();
}

void Win32Window::SetCaption(Control control, const Text& caption) {
  if (HWND h = ControlHandle(control)) {
    SetWindowTextW(h, TextToWide(caption, codePage_).c_str());
  }
}

void Win32Window::SetTimerPeriod(Control timer, int periodMs) {
  if (timer != Control::时钟1) return;
  if (periodMs < 0) periodMs = 0;
  if (periodMs == timer_period_) return;
  timer_period_ = periodMs;
  if (hwnd_ == nullptr || !IsWindow(hwnd_)) return;
  // A system timer never queues more than one WM_TIMER: it is raised only
  // when the queue is otherwise empty, which is the "at most one pending"
  // rule.
  KillTimer(hwnd_, kTimerId);
  if (periodMs > 0) {
    SetTimer(hwnd_, kTimerId, static_cast<UINT>(periodMs), nullptr);
    next_run_at_ = NextTickTime();
  } else {
    next_run_at_.reset();
  }
  UpdateStatusBar();
}

int Win32Window::RunMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    HWND top = GetAncestor(msg.hwnd, GA_ROOT);
    if (top == nullptr || !IsDialogMessageW(top, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT msg, WPARAM wp,
                                         LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<Win32Window*>(cs->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self =
      reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

void Win32Window::OnCommand(int id, int code) {
  if (id == kFailuresButtonId) {
    if (code == BN_CLICKED) ShowFailures();
    return;
  }
  if (id == kStopButtonId) {
    if (code == BN_CLICKED) Stop();
    return;
  }
  const int i = id - kFirstControlId;
  if (i < 0 || i >= kControlCount) return;
  const ControlLayout& c = kFormLayout[i];
  switch (c.kind) {
    case ControlKind::kHyperlink:
      if (code == STN_CLICKED) {
        // A fixed address of our own: nothing the operator typed reaches
        // the shell.
        ShellExecuteW(hwnd_, L"open", HyperlinkTarget(), nullptr, nullptr,
                      SW_SHOWNORMAL);
      }
      break;
    case ControlKind::kCheckBox:
    case ControlKind::kButton:
      if (code == BN_CLICKED) form_->OnClick(c.control);
      break;
    default:
      break;
  }
}

LRESULT Win32Window::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_TIMER:
      if (wp == kTimerId && timer_period_ > 0) {
        next_run_at_ = NextTickTime();
        UpdateStatusBar();
        form_->OnTimer();
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkMode(dc, TRANSPARENT);
      if (IsHyperlink(reinterpret_cast<HWND>(lp))) {
        SetTextColor(dc, RGB(0, 0, 238));
      }
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (IsHyperlink(reinterpret_cast<HWND>(wp))) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another density: the layout follows, in the
      // place Windows suggests.
      dpi_ = HIWORD(wp) > 0 ? HIWORD(wp) : dpi_;
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyDpi();
      return 0;
    }
    case WM_CLOSE:
      if (form_->OnCloseRequested() && IsWindow(hwnd_)) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      closed_ = true;
      KillTimer(hwnd_, kTimerId);
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace cr
