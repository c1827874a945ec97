// The Qt main window on the offscreen platform: the designed layout, the
// mode boxes under real clicks, edits, the timer, the close question, the
// hyperlinks, and a rebuild click against a loopback site. Message boxes are
// real QMessageBoxes, answered by a helper that finds the open one.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/form_layout.h"
#include "form/main_form.h"
#include "app/qt/qt_window.h"
#include "form/settings.h"
#include "support/loopback_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    UseChineseFont();
    return a;
  }();
  return *app;
}

std::string Utf8(const QString& s) { return s.toStdString(); }

// Answers every message box that opens, in order, with the next scripted
// answer (its OK or Cancel button, or the Escape key; OK once the script
// is used up), and records the caption and text of each.
class BoxAnswerer {
 public:
  struct Seen {
    std::string caption, text;
    QWidget* owner;  // the box's parent window, nullptr when it has none
  };
  enum Answer { kOk, kCancel, kEscape };

  explicit BoxAnswerer(std::deque<Answer> answers = {}) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }

  const std::vector<Seen>& seen() const { return seen_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const Seen& s : seen_) t.push_back(s.text);
    return t;
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    seen_.push_back({Utf8(box->windowTitle()), Utf8(box->text()), box->parentWidget()});
    Answer answer = kOk;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    switch (answer) {
      case kOk: box->button(QMessageBox::Ok)->click(); break;
      case kCancel: box->button(QMessageBox::Cancel)->click(); break;
      case kEscape: QTest::keyClick(box, Qt::Key_Escape); break;
    }
  }

  std::deque<Answer> answers_;
  std::vector<Seen> seen_;
  QTimer timer_;
};

std::string ScratchDir() {
  std::string dir = std::string(CR_BINARY_DIR) + "/gui_test_tmp";
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    App();
    ActiveCodePage = 936;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    settingsPath_ = ScratchDir() + "/" + info->name() + ".ini";
    std::remove(settingsPath_.c_str());
  }

  // The start-up sequence of the program, after an optional settings file.
  void Start() {
    SetSettingsFileOverride(Text(settingsPath_));
    window_ = std::make_unique<QtWindow>();
    form_ = std::make_unique<MainForm>(*window_);
    desktop_.SetMainWindow(window_.get());
    previous_ = SetDesktop(&desktop_);
    window_->AttachForm(form_.get());
    window_->SetUrlOpener([this](const QUrl& url) { opened_.push_back(Utf8(url.toString())); });
    form_->OnCreated();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void TearDown() override {
    if (window_) window_->SetTimerPeriod(Control::时钟1, 0);
    form_.reset();
    window_.reset();
    SetDesktop(previous_);
    SetSettingsFileOverride(Text());
  }

  void WriteSettings(const std::string& utf8Content) {
    std::ofstream(settingsPath_, std::ios::binary) << Utf8ToText(utf8Content).str();
  }

  template <typename T>
  T* W(Control c) {
    return qobject_cast<T*>(window_->Widget(c));
  }
  void Click(Control c) { QTest::mouseClick(window_->Widget(c), Qt::LeftButton); }

  std::string settingsPath_;
  QtDesktop desktop_;
  Desktop* previous_ = nullptr;
  std::unique_ptr<QtWindow> window_;
  std::unique_ptr<MainForm> form_;
  std::vector<std::string> opened_;
};

TEST_F(MainWindowTest, LayoutTextsAndLoadedFieldsAsDesigned) {
  WriteSettings(
      "[您的网址]\r\n您的网址=https://www.示例.com/\r\n[延时时间]\r\n延时时间=1000\r\n"
      "[分页数量]\r\n分页数量=7\r\n[接口地址]\r\n接口地址=https://www.示例.com/x.php\r\n");
  Start();
  EXPECT_EQ(window_->size(), QSize(kWindowWidth, kWindowHeight));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());  // fixed size
  const QString title = window_->windowTitle();
  EXPECT_TRUE(title.contains(QString::fromUtf8(kProductNameUtf8))) << Utf8(title);
  EXPECT_TRUE(title.contains("V4.1"));
  EXPECT_TRUE(title.contains(QString::fromUtf8(kPublisherAddress)));

  const std::map<Control, std::string> loaded = {
      {Control::您的网址, "https://www.示例.com/"},
      {Control::编辑_延时, "1000"},
      {Control::编辑_分页, "7"},
      {Control::接口地址, "https://www.示例.com/x.php"},
  };
  for (const ControlLayout& c : kFormLayout) {
    SCOPED_TRACE(c.utf8Text);
    QWidget* w = window_->Widget(c.control);
    if (c.kind == ControlKind::kTimer) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
    QString shown;
    if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    const std::string expected =
        c.kind == ControlKind::kEdit ? loaded.at(c.control) : std::string(c.utf8Text);
    EXPECT_EQ(Utf8(shown), expected);
  }
  // Start-up state: only-today mode, both buttons enabled, timer stopped.
  EXPECT_TRUE(window_->IsChecked(Control::选择_仅重建当日));
  EXPECT_FALSE(window_->IsChecked(Control::选择_重建全部));
  EXPECT_FALSE(window_->IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_FALSE(window_->IsDisabled(Control::一直重建));
  EXPECT_EQ(window_->TimerPeriod(), 0);
  EXPECT_EQ(window_->GetControlText(Control::您的网址), Utf8ToText("https://www.示例.com/"));

  // The artefact for a look at the rendering.
  const std::string dir = std::string(CR_BINARY_DIR) + "/artifacts";
  QDir().mkpath(QString::fromStdString(dir));
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(dir + "/main_window.png")));
}

TEST_F(MainWindowTest, FirstStartWithoutSettingsFileHasEmptyFields) {
  Start();
  for (Control c : {Control::您的网址, Control::编辑_延时, Control::编辑_分页, Control::接口地址}) {
    EXPECT_TRUE(W<QLineEdit>(c)->text().isEmpty());
  }
}

TEST_F(MainWindowTest, ModeBoxesPairUnderRealClicks) {
  Start();
  struct Case {
    Control clicked;
    bool todayAfter, allAfter;
  };
  // Applied in turn from the start-up state (only-today checked).
  const Case kCases[] = {
      {Control::选择_仅重建当日, false, true},  // clicking the checked box moves the check
      {Control::选择_重建全部, true, false},    // ... and back
      {Control::选择_重建全部, false, true},    // the unchecked box takes it over
      {Control::选择_仅重建当日, true, false},
  };
  for (const Case& c : kCases) {
    Click(c.clicked);
    EXPECT_EQ(window_->IsChecked(Control::选择_仅重建当日), c.todayAfter);
    EXPECT_EQ(window_->IsChecked(Control::选择_重建全部), c.allAfter);
  }
  // Setting a box from code runs no handler.
  window_->SetChecked(Control::选择_重建全部, true);
  EXPECT_TRUE(window_->IsChecked(Control::选择_仅重建当日));
  EXPECT_TRUE(window_->IsChecked(Control::选择_重建全部));
}

TEST_F(MainWindowTest, EditsAndWindowOperationsRoundTrip) {
  Start();
  QTest::keyClicks(W<QLineEdit>(Control::编辑_延时), "450");
  EXPECT_EQ(window_->GetControlText(Control::编辑_延时), Text("450"));
  // Chinese arrives through the input method, as from a real keyboard.
  QInputMethodEvent typed;
  typed.setCommitString(QString::fromUtf8("http://例子.cn/"));
  QApplication::sendEvent(W<QLineEdit>(Control::您的网址), &typed);
  EXPECT_EQ(window_->GetControlText(Control::您的网址), Utf8ToText("http://例子.cn/"));

  window_->SetControlText(Control::接口地址, Utf8ToText("http://站点/删.php"));
  EXPECT_EQ(Utf8(W<QLineEdit>(Control::接口地址)->text()), "http://站点/删.php");
  window_->SetCaption(Control::按钮_重建静态缓存, Utf8ToText("重建静态缓存中……"));
  EXPECT_EQ(Utf8(W<QPushButton>(Control::按钮_重建静态缓存)->text()), "重建静态缓存中……");
  window_->SetDisabled(Control::按钮_重建静态缓存, true);
  EXPECT_TRUE(window_->IsDisabled(Control::按钮_重建静态缓存));
  // A disabled button takes no click.
  BoxAnswerer boxes;
  Click(Control::按钮_重建静态缓存);
  QTest::qWait(50);
  EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(MainWindowTest, TimerFollowsPeriodRulesAndDoesNotQueueTicks) {
  Start();  // empty site: every tick's run shows "请输入您的网址"
  BoxAnswerer boxes;
  window_->SetTimerPeriod(Control::时钟1, -5);
  EXPECT_EQ(window_->TimerPeriod(), 0);

  window_->SetTimerPeriod(Control::时钟1, 300);
  EXPECT_EQ(window_->TimerPeriod(), 300);
  QTest::qWait(100);
  EXPECT_TRUE(boxes.seen().empty()) << "first tick one period after the call";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.seen().empty(); }, 3000));
  EXPECT_EQ(boxes.seen()[0].text, "请输入您的网址");
  EXPECT_EQ(boxes.seen()[0].caption, "信息：");
  EXPECT_EQ(boxes.seen()[0].owner, nullptr);  // a run's boxes have no owner

  // The thread busy for five periods: one tick is delivered afterwards,
  // not five.
  window_->SetTimerPeriod(Control::时钟1, 200);
  const size_t before = boxes.seen().size();
  SleepMs(1000);
  ProcessEvents();
  ProcessEvents();
  EXPECT_EQ(boxes.seen().size() - before, 1u);

  window_->SetTimerPeriod(Control::时钟1, 0);
  QTest::qWait(30);
  const size_t stopped = boxes.seen().size();
  QTest::qWait(150);
  EXPECT_EQ(boxes.seen().size(), stopped);
}

TEST_F(MainWindowTest, ContinuousButtonArmsTimerAndStaysDisabled) {
  Start();
  window_->SetControlText(Control::编辑_分页, Text("5"));
  window_->SetControlText(Control::编辑_延时, Text("200"));
  BoxAnswerer boxes;
  Click(Control::一直重建);
  EXPECT_EQ(window_->TimerPeriod(), 601000);
  EXPECT_TRUE(window_->IsDisabled(Control::一直重建));
  EXPECT_EQ(Utf8(W<QPushButton>(Control::一直重建)->text()),
            "静态缓存重建中，关闭软件才能停止重建……");
  // The run started at once; with no site it ends at its first box, and a
  // run from this button neither saves nor shows "重建完毕。".
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"请输入您的网址"});
  EXPECT_FALSE(QFile::exists(QString::fromStdString(settingsPath_)));
}

TEST_F(MainWindowTest, CloseQuestionKeepsOrClosesTheWindow) {
  struct Case {
    BoxAnswerer::Answer answer;
    bool closed;
  };
  const Case kCases[] = {
      {BoxAnswerer::kCancel, false},
      {BoxAnswerer::kEscape, false},
      {BoxAnswerer::kOk, true},
  };
  Start();
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    BoxAnswerer boxes({c.answer});
    window_->close();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].caption, "退出？");
    EXPECT_EQ(boxes.seen()[0].text, "要退出？");
    EXPECT_EQ(boxes.seen()[0].owner, window_.get());
    EXPECT_EQ(window_->IsClosed(), c.closed);
    EXPECT_EQ(window_->isVisible(), !c.closed);
  }
}

TEST_F(MainWindowTest, HyperlinksOpenThePublisherAddress) {
  Start();
  Click(Control::超级链接框2);
  Click(Control::超级链接框1);
  EXPECT_EQ(opened_, (std::vector<std::string>{kPublisherAddress, kPublisherAddress}));
}

TEST_F(MainWindowTest, RebuildClickRunsAgainstSiteAndReportsCompletion) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/sitemapday.txt", SitemapResponse(server, {"/a.html", "/b.html", "/c.html"}));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  Start();
  window_->SetControlText(Control::您的网址, Text(server.Url("/")));
  window_->SetControlText(Control::编辑_延时, Text("0"));

  BoxAnswerer boxes;
  bool sawRunInProgress = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (window_->IsDisabled(Control::按钮_重建静态缓存) &&
        Utf8(W<QPushButton>(Control::按钮_重建静态缓存)->text()) == "重建静态缓存中……") {
      sawRunInProgress = true;
    }
  });
  probe.start(5);
  Click(Control::按钮_重建静态缓存);  // returns when the run and its box are done

  EXPECT_TRUE(sawRunInProgress) << "events reach the window during the run";
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"重建完毕。"});
  EXPECT_EQ(RequestTargets(server), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html",
                                                               "GET /b.html", "GET /c.html"}));
  EXPECT_FALSE(window_->IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_EQ(Utf8(W<QPushButton>(Control::按钮_重建静态缓存)->text()), "重建静态缓存");
  // The click saved the fields first.
  std::ifstream saved(settingsPath_, std::ios::binary);
  std::stringstream content;
  content << saved.rdbuf();
  EXPECT_NE(content.str().find(server.Url("/")), std::string::npos);
}

TEST_F(MainWindowTest, ConfirmedCloseStopsRunInProgress) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back("/p" + std::to_string(i) + ".html");
  server.Respond("/sitemap.txt", SitemapResponse(server, pages));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  Start();
  window_->SetControlText(Control::您的网址, Text(server.Url("/")));
  Click(Control::选择_重建全部);

  // Cancel first: the run goes on; then OK: it stops before its next request.
  BoxAnswerer boxes({BoxAnswerer::kCancel, BoxAnswerer::kOk});
  QTimer::singleShot(500, window_.get(), [this] { window_->close(); });
  size_t requestsAtCancel = 0;
  QTimer::singleShot(1200, window_.get(), [&] {
    requestsAtCancel = server.Requests().size();
    window_->close();
  });
  Click(Control::按钮_重建静态缓存);

  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"要退出？", "要退出？"}));
  EXPECT_TRUE(window_->IsClosed());
  EXPECT_GT(requestsAtCancel, 2u) << "the run continued after Cancel";
  EXPECT_LE(server.Requests().size(), requestsAtCancel + 1);
  EXPECT_LT(server.Requests().size(), pages.size() + 1);
}

TEST_F(MainWindowTest, ConfirmedCloseDuringRunEndsTheEventLoop) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back("/q" + std::to_string(i) + ".html");
  server.Respond("/sitemapday.txt", SitemapResponse(server, pages));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  Start();
  window_->SetControlText(Control::您的网址, Text(server.Url("/")));

  // As in the program: the click comes from the event loop, the close
  // arrives while the run processes events, and the loop then ends.
  BoxAnswerer boxes({BoxAnswerer::kOk});
  QTimer::singleShot(0, window_.get(), [this] { Click(Control::按钮_重建静态缓存); });
  QTimer::singleShot(800, window_.get(), [this] { window_->close(); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(3); });
  watchdog.start(15000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(window_->IsClosed());
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"要退出？"});
  EXPECT_LT(server.Requests().size(), pages.size() + 1);
}

}  // namespace
}  // namespace cr
