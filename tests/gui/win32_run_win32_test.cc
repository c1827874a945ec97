// A rebuild run from the Win32 window, end to end: the rebuild button
// clicked on the real control, the run going through the system's WinHTTP
// and WinINet to a loopback site, the window's messages pumped by the
// Win32 desktop while it runs, and a close confirmed in the middle of a run
// stopping it before its next request.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/form_layout.h"
#include "form/settings.h"
#include "app/win32/win32_window.h"
#include "support/loopback_server.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {
namespace {

// The window's own desktop, with message boxes answered from a script and
// recorded instead of shown, and pauses shortened.
class PumpingDesktop final : public Desktop {
 public:
  explicit PumpingDesktop(Win32Window* window) : real_(window, kCodePageGbk) {}
  void SleepMs(int ms) override { real_.SleepMs(shortenPauses && ms > 20 ? 20 : ms); }
  void ProcessEvents() override {
    ++events;
    if (onEvents) onEvents();
    real_.ProcessEvents();
  }
  int ShowMessage(const Text& text, int /*flags*/, const Text& /*caption*/,
                  bool /*owned*/) override {
    messages.push_back(TextToUtf8(text));
    if (onMessage) onMessage();
    return answer;
  }
  Text ProgramDirectory() override { return real_.ProgramDirectory(); }

  bool shortenPauses = true;
  int answer = kButtonOk;
  int events = 0;
  std::function<void()> onEvents;
  std::function<void()> onMessage;
  std::vector<std::string> messages;

 private:
  Win32Desktop real_;
};

std::string Utf8(const std::wstring& wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring WideText(HWND h) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// With CR_SCREENSHOT_DIR set (scripts/screenshot_win32.sh sets it), asks
// the script for a screenshot named NAME: leaves NAME.request there and
// keeps the windows painting until the script has taken the screen and
// removed the file (at most 20 s).
void MaybeScreenshot(HWND hwnd, const char* name) {
  const char* dir = std::getenv("CR_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0' || !IsWindowVisible(hwnd)) return;
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  const std::string request = std::string(dir) + "\\" + name + ".request";
  if (FILE* f = std::fopen(request.c_str(), "wb")) std::fclose(f);
  for (int i = 0; i < 400 && GetFileAttributesA(request.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(50);
  }
}

class Win32RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.Start());
    site_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
    const std::string base = site_.Url("/");
    site_.Respond("/sitemapday.txt",
                  HttpResponse("HTTP/1.1 200 OK", {},
                               base + "a.html\r\n" + base + "b.php?id=1\r\n" + base +
                                   "c.html\r\n"));
    site_.RespondWith("/del.php", [](const RecordedRequest& /*r*/) {
      return HttpResponse("HTTP/1.1 200 OK", {}, "ok");
    });
    window_.UseDesktop(&desktop_, Text(CR_BINARY_DIR "\\no-such-dir\\shezhi.ini"));
    ASSERT_TRUE(window_.Create(GetModuleHandleW(nullptr)));
    window_.Show(SW_SHOWNOACTIVATE);
    window_.SetControlText(Control::您的网址, Text(base));
    window_.SetControlText(Control::接口地址, Text(site_.Url("/del.php")));
    window_.SetControlText(Control::编辑_延时, "1");
    window_.SetControlText(Control::编辑_分页, "0");
  }
  void TearDown() override {
    // Dispatched, not dropped: a window with an area to repaint would
    // raise WM_PAINT again and again until it is painted.
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : site_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  LoopbackServer site_;
  Win32Window window_{kCodePageGbk};
  PumpingDesktop desktop_{&window_};
};

TEST_F(Win32RunTest, RebuildButtonRunsThroughTheSystemServices) {
  HWND button = window_.ControlHandle(Control::按钮_重建静态缓存);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(desktop_.messages, std::vector<std::string>{"重建完毕。"});
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "GET /sitemapday.txt", "GET /a.html", "POST /del.php",
                           "GET /b.php?id=1", "GET /c.html"}));
  const auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The form body names the address (its encoding is the run's business).
  EXPECT_EQ(requests[2].body.rfind("shanchuurl=", 0), 0u) << requests[2].body;
  EXPECT_NE(requests[2].body.find("b.php"), std::string::npos) << requests[2].body;
  EXPECT_GT(desktop_.events, 3);
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
}

TEST_F(Win32RunTest, ClosingDuringARunStopsItBeforeTheNextRequest) {
  // Once the second page has been asked for, the operator closes the window
  // and confirms; the close message arrives through the run's own event
  // processing.
  desktop_.onEvents = [&] {
    if (site_.Requests().size() == 2 && IsWindow(window_.hwnd())) {
      PostMessageW(window_.hwnd(), WM_CLOSE, 0, 0);
    }
  };
  SendMessageW(window_.ControlHandle(Control::按钮_重建静态缓存), BM_CLICK, 0, 0);
  EXPECT_TRUE(window_.IsClosed());
  EXPECT_FALSE(IsWindow(window_.hwnd()));
  EXPECT_EQ(desktop_.messages, std::vector<std::string>{"要退出？"});
  EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html"}));
}

TEST_F(Win32RunTest, StatusBarFollowsTheRunAndListsItsFailures) {
  LoopbackServer gone;  // a port where nothing listens any more
  ASSERT_TRUE(gone.Start());
  const std::string refused = gone.Url("/refused.html");
  gone.Stop();
  const std::string ok = site_.Url("/ok.html"), missing = site_.Url("/missing.html");
  site_.Respond("/sitemapday.txt",
                HttpResponse("HTTP/1.1 200 OK", {}, ok + "\r\n" + missing + "\r\n" + refused));
  site_.Respond("/missing.html", HttpResponse("HTTP/1.1 404 Not Found", {}, "gone"));
  std::vector<std::string> shown;
  bool grabbed = false;
  desktop_.onEvents = [&] {
    const std::string text = TextToUtf8(window_.StatusText());
    if (shown.empty() || shown.back() != text) shown.push_back(text);
    // The bar's own control shows the same text.
    EXPECT_EQ(Utf8(WideText(window_.status_label())), text);
    if (shown.size() == 4 && !grabbed) {
      grabbed = true;
      MaybeScreenshot(window_.hwnd(), "win32-during-run");
    }
  };
  SendMessageW(window_.ControlHandle(Control::按钮_重建静态缓存), BM_CLICK, 0, 0);
  desktop_.onEvents = nullptr;

  auto sawLine = [&](const std::vector<std::string>& parts) {
    for (const std::string& line : shown) {
      bool all = true;
      for (const std::string& p : parts) all = all && Contains(line, p);
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(sawLine({"1 / 3", "最近结果：200 OK", "当前：" + ok}));
  EXPECT_TRUE(sawLine({"2 / 3", "最近结果：404 Not Found", "当前：" + missing}));
  EXPECT_TRUE(sawLine({"3 / 3", "最近结果：7", "当前：" + refused}));

  EXPECT_EQ(desktop_.messages, std::vector<std::string>{"重建完毕。"});
  const std::string summary = TextToUtf8(window_.StatusText());
  EXPECT_EQ(summary.rfind("重建完毕：地址 3 个，失败 2 个；栏目分页 0 页；用时 ", 0), 0u) << summary;
  EXPECT_EQ(Utf8(WideText(window_.status_label())), summary);
  HWND button = window_.failures_button();
  EXPECT_TRUE(IsWindowEnabled(button));
  EXPECT_EQ(Utf8(WideText(button)), "查看失败（2）");
  MaybeScreenshot(window_.hwnd(), "win32-after-run");

  SendMessageW(button, BM_CLICK, 0, 0);
  const FailureWindow& list = window_.failure_window();
  ASSERT_TRUE(list.IsVisible());
  EXPECT_EQ(GetWindow(list.hwnd(), GW_OWNER), window_.hwnd());
  const LONG style = GetWindowLongW(list.edit(), GWL_STYLE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & ES_MULTILINE);
  const std::string text = Utf8(WideText(list.edit()));
  const size_t split = text.find("\r\n");
  ASSERT_NE(split, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, split), "404 Not Found\t" + missing);
  const std::string second = text.substr(split + 2);
  EXPECT_EQ(second.substr(0, 1), "7") << "a numbered failure: " << second;
  EXPECT_EQ(second.substr(second.find('\t') + 1), refused);
  MaybeScreenshot(list.hwnd(), "win32-failure-list");

  // "全部复制" puts the whole list on the clipboard; closing hides the list.
  SendMessageW(list.copyButton(), BM_CLICK, 0, 0);
  ASSERT_TRUE(OpenClipboard(window_.hwnd()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Utf8(static_cast<const wchar_t*>(GlobalLock(data))), text);
  GlobalUnlock(data);
  CloseClipboard();
  SendMessageW(list.closeButton(), BM_CLICK, 0, 0);
  EXPECT_FALSE(list.IsVisible());
}

// A pause keeps the window answering: what the operator types reaches the
// field in the middle of the pause, and a close confirmed there ends the
// run at once instead of at the pause's end.
TEST_F(Win32RunTest, PauseHandlesInputAndAConfirmedCloseEndsIt) {
  constexpr int kPauseMs = 60000;
  desktop_.shortenPauses = false;
  window_.SetControlText(Control::编辑_延时, Text(std::to_string(kPauseMs)));
  window_.SetControlText(Control::编辑_分页, Text());
  const HWND main = window_.hwnd();
  const HWND pages = window_.ControlHandle(Control::编辑_分页);
  std::string typedWhenAsked;
  size_t requestsWhenAsked = 0;
  desktop_.onMessage = [&] {
    typedWhenAsked = TextToUtf8(window_.GetControlText(Control::编辑_分页));
    requestsWhenAsked = site_.Requests().size();
  };
  // The operator, as another thread sees it: types once the first page has
  // been asked for, and closes the window a little later.
  std::thread operatorThread([&] {
    if (!site_.WaitForRequests(2, std::chrono::seconds(30))) return;
    Sleep(300);
    PostMessageW(pages, WM_CHAR, L'4', 0);
    PostMessageW(pages, WM_CHAR, L'2', 0);
    Sleep(300);
    PostMessageW(main, WM_CLOSE, 0, 0);
  });
  const auto started = std::chrono::steady_clock::now();
  SendMessageW(window_.ControlHandle(Control::按钮_重建静态缓存), BM_CLICK, 0, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  operatorThread.join();

  EXPECT_EQ(desktop_.messages, std::vector<std::string>{"要退出？"});
  EXPECT_EQ(typedWhenAsked, "42");
  EXPECT_EQ(requestsWhenAsked, 2u) << "asked during the first pause";
  EXPECT_TRUE(window_.IsClosed());
  EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html"}));
  EXPECT_LT(took, std::chrono::milliseconds(kPauseMs / 2));
}

// The status bar's stop control, clicked in the first pause of a run of the
// continuous mode, ends the pause, the run and the mode, and leaves the
// window ready for the next run.
TEST_F(Win32RunTest, StopControlEndsTheRunAndTheContinuousMode) {
  constexpr int kPauseMs = 60000;
  desktop_.shortenPauses = false;
  window_.SetControlText(Control::编辑_延时, Text(std::to_string(kPauseMs)));
  window_.SetControlText(Control::接口地址, Text());
  const HWND stop = window_.stop_button();
  EXPECT_FALSE(IsWindowEnabled(stop));
  bool enabledDuringRun = false;
  std::atomic<bool> shown{false};
  desktop_.onEvents = [&] {
    if (site_.Requests().size() == 2 && IsWindowEnabled(stop) && !enabledDuringRun) {
      enabledDuringRun = true;
      MaybeScreenshot(window_.hwnd(), "win32-stop-control");
      shown = true;
    }
  };
  // The operator, as another thread sees it: clicks the control once the
  // first page has been asked for (and the window's picture taken).
  std::thread operatorThread([&] {
    if (!site_.WaitForRequests(2, std::chrono::seconds(30))) return;
    for (int i = 0; i < 600 && !shown; ++i) Sleep(50);
    Sleep(300);
    PostMessageW(stop, BM_CLICK, 0, 0);
  });
  const auto started = std::chrono::steady_clock::now();
  SendMessageW(window_.ControlHandle(Control::一直重建), BM_CLICK, 0, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  operatorThread.join();
  desktop_.onEvents = nullptr;

  EXPECT_TRUE(enabledDuringRun);
  EXPECT_LT(took, std::chrono::milliseconds(kPauseMs / 2)) << "the pause ended with the stop";
  EXPECT_EQ(Targets(), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html"}));
  EXPECT_TRUE(desktop_.messages.empty());
  EXPECT_FALSE(window_.IsClosed());
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_EQ(Utf8(WideText(window_.ControlHandle(Control::按钮_重建静态缓存))), "重建静态缓存");
  EXPECT_FALSE(window_.IsDisabled(Control::一直重建));
  EXPECT_EQ(Utf8(WideText(window_.ControlHandle(Control::一直重建))), "不停重建静态缓存");
  EXPECT_EQ(window_.timer_period(), 0);
  EXPECT_FALSE(IsWindowEnabled(stop));
  const std::string summary = TextToUtf8(window_.StatusText());
  EXPECT_EQ(summary.rfind("重建已停止：地址 1 / 3 个，失败 0 个；", 0), 0u) << summary;
  MaybeScreenshot(window_.hwnd(), "win32-after-stop");

  // The next run goes to its end.
  desktop_.shortenPauses = true;
  window_.SetControlText(Control::编辑_延时, "1");
  SendMessageW(window_.ControlHandle(Control::按钮_重建静态缓存), BM_CLICK, 0, 0);
  EXPECT_EQ(desktop_.messages, std::vector<std::string>{"重建完毕。"});
  EXPECT_EQ(site_.Requests().size(), 6u);
}

}  // namespace
}  // namespace cr
