// A rebuild run from the Win32 window, end to end: the rebuild button
// clicked on the real control, the run going through the system's WinHTTP
// and WinINet to a loopback site, the window's messages pumped by the
// Win32 desktop while it runs, and a close confirmed in the middle of a run
// stopping it before its next request.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  explicit PumpingDesktop(Win32Window* window) : real_(window) {}
  void SleepMs(int ms) override { real_.SleepMs(ms > 20 ? 20 : ms); }
  void ProcessEvents() override {
    ++events;
    if (onEvents) onEvents();
    real_.ProcessEvents();
  }
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool owned) override {
    messages.push_back(TextToUtf8(text));
    return answer;
  }
  Text ProgramDirectory() override { return real_.ProgramDirectory(); }

  int answer = kButtonOk;
  int events = 0;
  std::function<void()> onEvents;
  std::vector<std::string> messages;

 private:
  Win32Desktop real_;
};

class Win32RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ActiveCodePage = kCodePageGbk;
    ASSERT_TRUE(site_.Start());
    site_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
    const std::string base = site_.Url("/");
    site_.Respond("/sitemapday.txt",
                  HttpResponse("HTTP/1.1 200 OK", {},
                               base + "a.html\r\n" + base + "b.php?id=1\r\n" + base +
                                   "c.html\r\n"));
    site_.RespondWith("/del.php", [](const RecordedRequest& r) {
      return HttpResponse("HTTP/1.1 200 OK", {}, "ok");
    });
    SetSettingsFileOverride(Text(CR_BINARY_DIR "\\no-such-dir\\shezhi.ini"));
    previous_ = SetDesktop(&desktop_);
    ASSERT_TRUE(window_.Create(GetModuleHandleW(nullptr)));
    window_.Show(SW_SHOWNOACTIVATE);
    window_.SetControlText(Control::您的网址, Text(base));
    window_.SetControlText(Control::接口地址, Text(site_.Url("/del.php")));
    window_.SetControlText(Control::编辑_延时, "1");
    window_.SetControlText(Control::编辑_分页, "0");
  }
  void TearDown() override {
    SetDesktop(previous_);
    SetSettingsFileOverride(Text());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : site_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  LoopbackServer site_;
  Win32Window window_;
  PumpingDesktop desktop_{&window_};
  Desktop* previous_ = nullptr;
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

}  // namespace
}  // namespace cr
