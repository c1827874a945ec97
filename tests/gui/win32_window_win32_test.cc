// The native Win32 window: the real controls at their designed places, the
// window operations on them, the form's handlers wired to their messages,
// the timer, and the desktop's message pump and message boxes.
#include "app/win32/win32_window.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/form_layout.h"
#include "form/settings.h"
#include "support/fake_desktop.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {
namespace {

std::wstring ClassOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

std::wstring WideText(HWND h) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

std::wstring Wide(const char* utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return w;
}

// Dispatches messages for `ms` milliseconds.
void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
}

// Dispatches messages until `done` holds or `ms` milliseconds have passed;
// true when it held.
template <typename Done>
bool PumpUntil(Done done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Pump(5);
  }
  return true;
}

// Drops a quit message left by a window destroyed in a test.
bool TakeQuit() {
  MSG msg;
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) quit = true;
  }
  return quit;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No settings file: the fields start empty and nothing is written
    // beside the test program.
    window_.UseDesktop(&desktop_, Text(CR_BINARY_DIR "\\no-such-dir\\shezhi.ini"));
    ASSERT_TRUE(window_.Create(GetModuleHandleW(nullptr)));
  }
  void TearDown() override {
    TakeQuit();
  }

  HWND H(Control c) { return window_.ControlHandle(c); }
  void Click(Control c) { SendMessageW(H(c), BM_CLICK, 0, 0); }

  FakeDesktop desktop_;
  Win32Window window_{kCodePageGbk};
};

TEST_F(Win32WindowTest, ControlsSitAtTheirDesignedPlaces) {
  // The controls' client area of 764 x 320, the status bar below it.
  RECT client;
  GetClientRect(window_.hwnd(), &client);
  EXPECT_EQ(client.right - client.left, kClientWidth);
  EXPECT_EQ(client.bottom - client.top, kClientHeight + kStatusBarHeight);
  auto placeOf = [&](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, window_.hwnd(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const RECT label = placeOf(window_.status_label());
  const RECT button = placeOf(window_.failures_button());
  EXPECT_EQ(label.left, 0);
  EXPECT_EQ(label.top, kClientHeight);
  EXPECT_EQ(label.bottom, kClientHeight + kStatusBarHeight);
  EXPECT_EQ(button.right, kClientWidth);
  EXPECT_EQ(button.top, kClientHeight);
  EXPECT_LT(label.right, button.left);
  // The stop control between the two, disabled while there is nothing to
  // stop.
  const RECT stop = placeOf(window_.stop_button());
  EXPECT_LE(label.right, stop.left);
  EXPECT_LE(stop.right, button.left);
  EXPECT_EQ(stop.top, kClientHeight);
  EXPECT_EQ(WideText(window_.stop_button()), Wide("停止"));
  EXPECT_FALSE(IsWindowEnabled(window_.stop_button()));
  EXPECT_EQ(WideText(window_.status_label()), Wide("就绪"));
  EXPECT_EQ(WideText(window_.failures_button()), Wide("查看失败"));
  EXPECT_FALSE(IsWindowEnabled(window_.failures_button()));

  for (const ControlLayout& c : kFormLayout) {
    SCOPED_TRACE(static_cast<int>(c.control));
    HWND h = H(c.control);
    if (c.kind == ControlKind::kTimer) {
      EXPECT_EQ(h, nullptr);  // the timer has no window
      continue;
    }
    ASSERT_NE(h, nullptr);
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, window_.hwnd(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);

    const LONG style = GetWindowLongW(h, GWL_STYLE);
    switch (c.kind) {
      case ControlKind::kEdit:
        EXPECT_EQ(ClassOf(h), L"Edit");
        // Loaded from the (missing) settings file over the design text.
        EXPECT_EQ(WideText(h), L"");
        break;
      case ControlKind::kCheckBox:
        EXPECT_EQ(ClassOf(h), L"Button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
        EXPECT_EQ(WideText(h), Wide(c.utf8Text));
        break;
      case ControlKind::kButton:
        EXPECT_EQ(ClassOf(h), L"Button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
        EXPECT_EQ(WideText(h), Wide(c.utf8Text));
        break;
      case ControlKind::kLabel:
      case ControlKind::kHyperlink:
        EXPECT_EQ(ClassOf(h), L"Static");
        EXPECT_EQ((style & SS_NOTIFY) != 0, c.kind == ControlKind::kHyperlink);
        EXPECT_EQ(WideText(h), Wide(c.utf8Text));
        break;
      case ControlKind::kTimer:
        break;
    }
  }
  EXPECT_EQ(WideText(window_.hwnd()), Wide(WindowTitleUtf8().c_str()));
}

TEST_F(Win32WindowTest, StartsInTodayModeAndClicksPairTheBoxes) {
  EXPECT_TRUE(window_.IsChecked(Control::选择_仅重建当日));
  EXPECT_FALSE(window_.IsChecked(Control::选择_重建全部));

  // A real click toggles the box first, then the handler moves the pair.
  Click(Control::选择_仅重建当日);
  EXPECT_FALSE(window_.IsChecked(Control::选择_仅重建当日));
  EXPECT_TRUE(window_.IsChecked(Control::选择_重建全部));
  Click(Control::选择_重建全部);
  EXPECT_TRUE(window_.IsChecked(Control::选择_仅重建当日));
  EXPECT_FALSE(window_.IsChecked(Control::选择_重建全部));
  Click(Control::选择_重建全部);
  EXPECT_FALSE(window_.IsChecked(Control::选择_仅重建当日));
  EXPECT_TRUE(window_.IsChecked(Control::选择_重建全部));

  // Setting a box from code runs no handler.
  window_.SetChecked(Control::选择_仅重建当日, true);
  EXPECT_TRUE(window_.IsChecked(Control::选择_仅重建当日));
  EXPECT_TRUE(window_.IsChecked(Control::选择_重建全部));
}

TEST_F(Win32WindowTest, OperationsCarryGbkTextToUnicodeControls) {
  const Text chinese = Utf8ToText("您的网址：http://例子.中国/");
  window_.SetControlText(Control::您的网址, chinese);
  EXPECT_EQ(window_.GetControlText(Control::您的网址), chinese);
  EXPECT_EQ(WideText(H(Control::您的网址)), Wide("您的网址：http://例子.中国/"));

  // What the operator types arrives as GBK.
  SetWindowTextW(H(Control::编辑_延时), Wide("１２0").c_str());
  EXPECT_EQ(window_.GetControlText(Control::编辑_延时), Utf8ToText("１２0"));

  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
  window_.SetDisabled(Control::按钮_重建静态缓存, true);
  EXPECT_TRUE(window_.IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_FALSE(IsWindowEnabled(H(Control::按钮_重建静态缓存)));
  window_.SetDisabled(Control::按钮_重建静态缓存, false);
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));

  window_.SetCaption(Control::一直重建, Utf8ToText("正在不停重建"));
  EXPECT_EQ(WideText(H(Control::一直重建)), Wide("正在不停重建"));
}

TEST_F(Win32WindowTest, TimerRaisesEventsOnlyWhileItsPeriodIsAboveZero) {
  // Each timer event starts a run, which with no site address stops at
  // its first message box; the fake desktop answers it at once.
  window_.SetTimerPeriod(Control::时钟1, -5);
  EXPECT_EQ(window_.timer_period(), 0);
  Pump(150);
  EXPECT_TRUE(desktop_.messages().empty());

  window_.SetTimerPeriod(Control::时钟1, 20);
  EXPECT_EQ(window_.timer_period(), 20);
  // Generous: a loaded machine may deliver the events late, never not.
  EXPECT_TRUE(PumpUntil([&] { return desktop_.messages().size() >= 2; }, 10000));

  window_.SetTimerPeriod(Control::时钟1, 0);
  Pump(50);
  const size_t stopped = desktop_.messages().size();
  Pump(200);
  EXPECT_EQ(desktop_.messages().size(), stopped);
}

TEST_F(Win32WindowTest, CloseAsksAndOnlyOkDestroysTheWindow) {
  desktop_.QueueAnswer(kButtonCancel);
  SendMessageW(window_.hwnd(), WM_CLOSE, 0, 0);
  ASSERT_EQ(desktop_.messages().size(), 1u);
  const MessageCall asked = desktop_.messages()[0];
  EXPECT_EQ(asked.text, Utf8ToText("要退出？"));
  EXPECT_EQ(asked.caption, Utf8ToText("退出？"));
  EXPECT_TRUE(asked.owned);
  EXPECT_EQ(asked.flags & 0xF, kMessageOkCancel);
  EXPECT_TRUE(IsWindow(window_.hwnd()));
  EXPECT_FALSE(window_.IsClosed());

  desktop_.QueueAnswer(kButtonOk);
  SendMessageW(window_.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window_.hwnd()));
  EXPECT_TRUE(window_.IsClosed());
  EXPECT_TRUE(TakeQuit());
  // Operations on the closed window are harmless.
  EXPECT_EQ(window_.GetControlText(Control::您的网址), Text());
  window_.SetTimerPeriod(Control::时钟1, 10);
}

// The links open a file that ships beside the program, never a
// placeholder address.
TEST(Win32WindowLinkTest, HyperlinksOpenTheReadmeBesideTheProgram) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  const std::wstring dir = program.substr(0, program.find_last_of(L"\\/") + 1);
  EXPECT_EQ(std::wstring(Win32Window::HyperlinkTarget()), dir + L"README.txt");
  EXPECT_NE(GetFileAttributesW(Win32Window::HyperlinkTarget()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32DesktopTest, ProcessEventsDispatchesPendingMessagesAndKeepsQuit) {
  Win32Desktop desktop(nullptr, kCodePageGbk);
  static std::atomic<int> seen{0};
  seen = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP) ++seen;
    return DefWindowProcW(h, m, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CrPumpProbe";
  RegisterClassW(&wc);
  HWND probe = CreateWindowW(L"CrPumpProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, wc.hInstance, nullptr);
  ASSERT_NE(probe, nullptr);

  PostMessageW(probe, WM_APP, 0, 0);
  PostMessageW(probe, WM_APP, 0, 0);
  desktop.ProcessEvents();
  EXPECT_EQ(seen, 2);

  PostQuitMessage(7);
  PostMessageW(probe, WM_APP, 0, 0);
  desktop.ProcessEvents();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // Whatever came before the quit was dispatched; the quit stays queued.
  while (msg.message != WM_QUIT && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(probe);
}

TEST(Win32DesktopTest, MessageBoxFlagsAndAnswers) {
  struct Case {
    int flags;
    unsigned style;
  } const kStyles[] = {
      {0, MB_OK | MB_TASKMODAL},
      {1, MB_OKCANCEL | MB_TASKMODAL},
      {0x1000 | 1, MB_OKCANCEL | MB_SYSTEMMODAL},
      {0x2000 | 0x30, MB_ICONWARNING | MB_TASKMODAL},
  };
  for (const auto& c : kStyles) EXPECT_EQ(MessageBoxStyle(c.flags), c.style) << c.flags;

  struct Answer {
    int id;
    int code;
  } const kAnswers[] = {{IDOK, kButtonOk},       {IDCANCEL, kButtonCancel},
                        {IDABORT, kButtonAbort}, {IDRETRY, kButtonRetry},
                        {IDIGNORE, kButtonIgnore}, {IDYES, kButtonYes},
                        {IDNO, kButtonNo},       {0, kButtonOk},
                        {11, kButtonOk}};
  for (const auto& a : kAnswers) EXPECT_EQ(ButtonCodeFromAnswer(a.id), a.code) << a.id;
}

// Presses `id` in the first message box of this process that appears.
std::thread AnswerBox(int id, HWND* seen_owner, std::wstring* seen_text) {
  const DWORD pid = GetCurrentProcessId();
  return std::thread([=] {
    for (int i = 0; i < 3000; ++i) {  // up to 30 s on a loaded machine
      HWND box = nullptr;
      while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
        DWORD owner_pid = 0;
        GetWindowThreadProcessId(box, &owner_pid);
        if (owner_pid == pid && IsWindowVisible(box)) break;
      }
      if (box != nullptr) {
        *seen_owner = GetWindow(box, GW_OWNER);
        // The box's text is its static control (id 0xFFFF).
        wchar_t text[256] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 256);
        *seen_text = text;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        return;
      }
      Sleep(10);
    }
  });
}

TEST_F(Win32WindowTest, RealMessageBoxIsOwnedAndReportsTheButton) {
  Win32Desktop desktop(&window_, kCodePageGbk);
  window_.Show(SW_SHOWNOACTIVATE);
  struct Case {
    int button_id;
    bool owned;
    int expected;
  } const kCases[] = {
      {IDOK, true, kButtonOk},
      {IDCANCEL, true, kButtonCancel},
      {IDCANCEL, false, kButtonCancel},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.button_id);
    HWND owner = nullptr;
    std::wstring text;
    std::thread answer = AnswerBox(c.button_id, &owner, &text);
    const int got = desktop.ShowMessage(Utf8ToText("要退出？"), kMessageOkCancel,
                                        Utf8ToText("退出？"), c.owned);
    answer.join();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(text, Wide("要退出？"));
    EXPECT_EQ(owner, c.owned ? window_.hwnd() : nullptr);
  }
}

}  // namespace
}  // namespace cr
