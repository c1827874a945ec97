// Shared set-up of the run tests: a site (RunTest: a FakeSite answering
// through the run's port; WireRunTest: a loopback server behind the real
// request layers, for what the wire itself decides), the fake window pointed
// at it, a recording desktop (boxes, pauses, event processing; never really
// sleeps) and an observer that records every request the run attempts, also
// those that never reach the site.
#ifndef CACHE_REBUILDER_TESTS_FORM_RUN_FIXTURE_H_
#define CACHE_REBUILDER_TESTS_FORM_RUN_FIXTURE_H_

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/settings.h"
#include "form/rebuild.h"
#include "support/fake_desktop.h"
#include "support/fake_site.h"
#include "support/fake_window.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {

class RequestRecorder : public RunObserver {
 public:
  void OnRunStart(const Text& /*site*/, bool /*wholeSite*/) override { log.push_back("start"); }
  void OnAddress(int index, int count, const Text& url) override {
    log.push_back("address " + std::to_string(index) + "/" + std::to_string(count) + " " +
                  url.str());
  }
  void OnRequest(const RequestResult& result) override {
    if (result.kind == RequestKind::kCacheDelete) {
      deleteStatuses.push_back(result.message.str());
      return;
    }
    log.push_back("GET " + result.url.str());
    statuses.push_back(result.message.str());
  }
  void OnCacheDelete(const Text& script, const Text& address) override {
    log.push_back("POST " + script.str() + " " + address.str());
  }
  void OnRunEnd(RunOutcome outcome) override {
    log.push_back("end " + std::to_string(static_cast<int>(outcome)));
  }
  std::vector<std::string> log;
  std::vector<std::string> statuses;
  std::vector<std::string> deleteStatuses;
};

inline std::string Gbk(const char* utf8) { return Utf8ToText(utf8).str(); }

inline RunContext MakeContext(RunObserver* observer, Desktop* desktop) {
  RunContext context(observer);
  context.desktop = desktop;
  return context;
}

template <typename SiteServer>
class RunTestOn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    if constexpr (std::is_same_v<SiteServer, FakeSite>) context_.http = &server_;
    window_.SetControlText(Control::您的网址, Site());
    window_.SetControlText(Control::编辑_延时, "0");
    window_.SetControlText(Control::编辑_分页, "0");
    window_.SetControlText(Control::接口地址, "");
    window_.SetChecked(Control::选择_仅重建当日, true);
    window_.ClearChanges();
    // Keeps the settings of the run tests away from the program directory.
    settings_ = std::string(CR_BINARY_DIR) + "/form_tests_shezhi_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                ".ini";
    std::remove(settings_.c_str());
    context_.settingsFile = settings_;
  }
  void TearDown() override {
    std::remove(settings_.c_str());
    server_.Stop();
  }

  // A context for a run against the fixture's site: reporting to
  // `observer`, on `desktop`, through the site's port when it has one.
  RunContext MakeContext(RunObserver* observer, Desktop* desktop) {
    RunContext context = cr::MakeContext(observer, desktop);
    if constexpr (std::is_same_v<SiteServer, FakeSite>) context.http = &server_;
    return context;
  }

  std::string Site() const { return server_.Url("/"); }
  // Serves `body` with 200 at `path`.
  void Serve(const std::string& path, const std::string& body) {
    server_.Respond(path, HttpResponse("HTTP/1.1 200 OK", {}, body));
  }
  // Request targets the site received, in order.
  std::vector<std::string> Targets() const { return RequestTargets(server_); }
  // Request lines the run attempted, in order (GET url / POST script addr).
  std::vector<std::string> Attempts() const {
    std::vector<std::string> out;
    for (const auto& line : recorder_.log) {
      if (line.rfind("GET ", 0) == 0 || line.rfind("POST ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  // The texts of the message boxes shown so far, as UTF-8.
  std::vector<std::string> Boxes() const { return desktop_.messageTexts(); }
  // Every pause the run asked for, in ms.
  std::vector<int> Sleeps() const { return desktop_.sleeps(); }
  // Runs `hook` at every ProcessEvents with its 1-based call number.
  void OnEvents(std::function<void(int)> hook) {
    if (!hook) {
      desktop_.onProcessEvents = nullptr;
      return;
    }
    desktop_.onProcessEvents = [this, hook] { hook(desktop_.processEventsCount()); };
  }

  SiteServer server_;
  FakeWindow window_;
  FakeDesktop desktop_;
  RequestRecorder recorder_;
  // Every run the tests start reports to the recorder and pauses, processes
  // events and shows boxes on the fake desktop.
  RunContext context_ = MakeContext(&recorder_, &desktop_);
  std::string settings_;
};

using RunTest = RunTestOn<FakeSite>;
using WireRunTest = RunTestOn<LoopbackServer>;

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_FORM_RUN_FIXTURE_H_
