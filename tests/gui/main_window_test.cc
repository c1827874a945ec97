// The Qt main window on the offscreen platform: the designed layout, the
// mode boxes under real clicks, edits, the timer, the close question, the
// hyperlinks, and a rebuild click against a loopback site. Message boxes are
// real QMessageBoxes, answered by a helper that finds the open one.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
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
    std::vector<std::string> buttons;  // their captions, left to right
  };
  enum Answer { kOk, kCancel, kEscape };

  explicit BoxAnswerer(std::deque<Answer> answers = {}) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }

  const std::vector<Seen>& seen() const { return seen_; }
  // Runs on each box before it is answered (to grab it, say).
  std::function<void(QMessageBox*)> onBox;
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
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : box->buttons()) buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    std::vector<std::string> captions;
    for (QAbstractButton* b : buttons) captions.push_back(Utf8(b->text()));
    seen_.push_back({Utf8(box->windowTitle()), Utf8(box->text()), box->parentWidget(), captions});
    if (onBox) onBox(box);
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

std::string ArtifactPath(const std::string& name) {
  const std::string dir = std::string(CR_BINARY_DIR) + "/artifacts";
  QDir().mkpath(QString::fromStdString(dir));
  return dir + "/" + name;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ScratchDir() {
  std::string dir = std::string(CR_BINARY_DIR) + "/gui_test_tmp";
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    App();
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    settingsPath_ = ScratchDir() + "/" + info->name() + ".ini";
    std::remove(settingsPath_.c_str());
  }

  // Starts `server` as the site, its sitemap at `sitemapPath` listing
  // `pages` and every other address answering "page", then the program,
  // with 您的网址 set to the site.
  void StartOnSite(LoopbackServer& server, const std::string& sitemapPath,
                   const std::vector<std::string>& pages) {
    ASSERT_TRUE(server.Start());
    server.Respond(sitemapPath, SitemapResponse(server, pages));
    server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
    ASSERT_NO_FATAL_FAILURE(Start());
    window_->SetControlText(Control::您的网址, Text(server.Url("/")));
  }

  // The start-up sequence of the program, after an optional settings file.
  void Start() {
    window_ = std::make_unique<QtWindow>();
    RunContext context = window_->RunContextForForm(&desktop_, kCodePageGbk, nullptr);
    context.settingsFile = Text(settingsPath_);
    form_ = std::make_unique<MainForm>(*window_, std::move(context));
    desktop_.SetMainWindow(window_.get());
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
  std::unique_ptr<QtWindow> window_;
  std::unique_ptr<MainForm> form_;
  std::vector<std::string> opened_;
};

TEST_F(MainWindowTest, LayoutTextsAndLoadedFieldsAsDesigned) {
  WriteSettings(
      "[您的网址]\r\n您的网址=https://www.示例.com/\r\n[延时时间]\r\n延时时间=1000\r\n"
      "[分页数量]\r\n分页数量=7\r\n[接口地址]\r\n接口地址=https://www.示例.com/x.php\r\n");
  Start();
  // The designed 768 × 359 is the outer size: the controls fill a client
  // area of 764 × 320 (the full-width buttons 13 pixels in from both
  // edges), and the status bar sits below it.
  EXPECT_EQ(window_->size(), QSize(kClientWidth, kClientHeight + kStatusBarHeight));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());  // fixed size
  EXPECT_EQ(window_->StatusLabel()->parentWidget()->geometry(),
            QRect(0, kClientHeight, kClientWidth, kStatusBarHeight));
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
    // A margin at the right edge, as at the left one.
    EXPECT_GE(window_->width() - (c.left + c.width), 11);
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

  // Before any run the bar says it is ready and there is no failure list.
  EXPECT_EQ(Utf8(window_->StatusLabel()->text()), "就绪");
  EXPECT_FALSE(window_->FailuresButton()->isEnabled());

  // The artefact for a look at the rendering.
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(ArtifactPath("main_window.png"))));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The overdue timer event, then the tick it posted.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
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

// The boxes read as the Win32 window's: Chinese buttons in its order and
// the caption it is given as the title.
TEST_F(MainWindowTest, MessageBoxesHaveChineseButtonsAndTheirCaption) {
  Start();
  struct Case {
    int flags;
    std::vector<std::string> buttons;
  } const kCases[] = {
      {kMessageOk, {"确定"}},
      {kMessageOkCancel, {"确定", "取消"}},
      {2, {"重试", "忽略", "中止"}},  // Qt orders these by role, not as Windows
      {3, {"是", "否", "取消"}},
      {4, {"是", "否"}},
      {5, {"重试", "取消"}},
  };
  {
    BoxAnswerer boxes({BoxAnswerer::kEscape, BoxAnswerer::kEscape, BoxAnswerer::kEscape,
                       BoxAnswerer::kEscape, BoxAnswerer::kEscape, BoxAnswerer::kEscape});
    for (const Case& c : kCases) ShowMessage(desktop_, Utf8ToText("重建完毕。"), c.flags);
    ASSERT_EQ(boxes.seen().size(), std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
      EXPECT_THAT(boxes.seen()[i].buttons, ::testing::ElementsAreArray(kCases[i].buttons))
          << kCases[i].flags;
      EXPECT_EQ(boxes.seen()[i].caption, "信息：");
    }
  }

  // The exit question, as the operator sees it.
  BoxAnswerer exitBox({BoxAnswerer::kCancel});
  bool grabbed = false;
  exitBox.onBox = [&](QMessageBox* box) {
    grabbed = box->grab().save(QString::fromStdString(ArtifactPath("qt_message_box.png")));
  };
  window_->close();
  ASSERT_EQ(exitBox.seen().size(), 1u);
  EXPECT_EQ(exitBox.seen()[0].caption, "退出？");
  EXPECT_EQ(exitBox.seen()[0].buttons, (std::vector<std::string>{"确定", "取消"}));
  EXPECT_TRUE(grabbed);
  EXPECT_FALSE(window_->IsClosed());
}

// The status bar's stop control ends a run in the middle of its pause and
// the continuous mode with it, and leaves the window ready for the next run.
TEST_F(MainWindowTest, StopControlEndsTheRunAndTheContinuousMode) {
  LoopbackServer server;
  ASSERT_NO_FATAL_FAILURE(StartOnSite(server, "/sitemapday.txt", {"/a.html", "/b.html", "/c.html"}));
  constexpr int kPauseMs = 60000;
  window_->SetControlText(Control::编辑_延时, Text(std::to_string(kPauseMs)));
  QPushButton* stop = window_->StopButton();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(Utf8(stop->text()), "停止");
  EXPECT_FALSE(stop->isEnabled()) << "nothing to stop before a run";
  // In the status bar, between its text and the failures button.
  EXPECT_EQ(stop->parentWidget(), window_->FailuresButton()->parentWidget());
  EXPECT_LT(window_->StatusLabel()->geometry().right(), stop->geometry().left());
  EXPECT_LT(stop->geometry().right(), window_->FailuresButton()->geometry().left());

  // In the first pause (one page asked for), the operator clicks the stop
  // control; the polling timer fires only while the run handles events.
  BoxAnswerer boxes;
  bool enabledDuringRun = false, grabbed = false;
  QTimer operatorTimer;
  QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
    if (server.Requests().size() < 2 || !stop->isEnabled()) return;
    enabledDuringRun = true;
    grabbed = window_->grab().save(QString::fromStdString(ArtifactPath("qt_stop_control.png")));
    QTest::mouseClick(stop, Qt::LeftButton);
  });
  operatorTimer.start(20);
  QElapsedTimer clock;
  clock.start();
  Click(Control::一直重建);
  operatorTimer.stop();

  EXPECT_TRUE(enabledDuringRun);
  EXPECT_TRUE(grabbed);
  EXPECT_LT(clock.elapsed(), kPauseMs / 2) << "the pause ended with the stop";
  EXPECT_EQ(RequestTargets(server), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html"}));
  EXPECT_TRUE(boxes.seen().empty());
  EXPECT_FALSE(window_->IsClosed());
  // Ready for a new run: the designed buttons as at start, no timer.
  EXPECT_FALSE(window_->IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_EQ(Utf8(W<QPushButton>(Control::按钮_重建静态缓存)->text()), "重建静态缓存");
  EXPECT_FALSE(window_->IsDisabled(Control::一直重建));
  EXPECT_EQ(Utf8(W<QPushButton>(Control::一直重建)->text()), "不停重建静态缓存");
  EXPECT_EQ(window_->TimerPeriod(), 0);
  EXPECT_FALSE(window_->NextRunTime().has_value());
  EXPECT_FALSE(stop->isEnabled());
  const std::string summary = TextToUtf8(window_->StatusText());
  EXPECT_EQ(summary.rfind("重建已停止：地址 1 / 3 个，失败 0 个；", 0), 0u) << summary;
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(ArtifactPath("qt_after_stop.png"))));

  // The next run goes to its end.
  window_->SetControlText(Control::编辑_延时, Text("0"));
  Click(Control::按钮_重建静态缓存);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"重建完毕。"});
  EXPECT_EQ(server.Requests().size(), 6u);
  EXPECT_EQ(TextToUtf8(window_->StatusText()).rfind("重建完毕：地址 3 个", 0), 0u);
  EXPECT_FALSE(stop->isEnabled());
}

TEST_F(MainWindowTest, HyperlinksOpenTheInstalledReadme) {
  Start();
  Click(Control::超级链接框2);
  Click(Control::超级链接框1);
  // A file of this machine, never a placeholder address.
  ASSERT_EQ(opened_.size(), 2u);
  for (const std::string& url : opened_) {
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_TRUE(url.ends_with("/doc/cache-rebuilder-gui/README.md")) << url;
  }

  // Under an installed prefix, wherever it is, the README that prefix holds.
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  ASSERT_TRUE(QDir().mkpath(prefix.path() + "/bin") &&
              QDir().mkpath(prefix.path() + "/share/doc/cache-rebuilder-gui"));
  QFile readme(prefix.path() + "/share/doc/cache-rebuilder-gui/README.md");
  ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
  readme.close();
  EXPECT_EQ(ReadmeUrl(prefix.path() + "/bin"), QUrl::fromLocalFile(readme.fileName()));
}

TEST_F(MainWindowTest, RebuildClickRunsAgainstSiteAndReportsCompletion) {
  LoopbackServer server;
  ASSERT_NO_FATAL_FAILURE(StartOnSite(server, "/sitemapday.txt", {"/a.html", "/b.html", "/c.html"}));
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
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back("/p" + std::to_string(i) + ".html");
  ASSERT_NO_FATAL_FAILURE(StartOnSite(server, "/sitemap.txt", pages));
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
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back("/q" + std::to_string(i) + ".html");
  ASSERT_NO_FATAL_FAILURE(StartOnSite(server, "/sitemapday.txt", pages));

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

TEST_F(MainWindowTest, StatusBarFollowsTheRunAndListsItsFailures) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  LoopbackServer gone;  // a port where nothing listens any more
  ASSERT_TRUE(gone.Start());
  const std::string refused = gone.Url("/refused.html");
  gone.Stop();
  const std::string ok = server.Url("/ok.html"), missing = server.Url("/missing.html"),
                    cut = server.Url("/cut.html");
  server.Respond("/sitemapday.txt",
                 HttpResponse("HTTP/1.1 200 OK", {},
                              ok + "\r\n" + missing + "\r\n" + cut + "\r\n" + refused + "\r\n"));
  server.Respond("/ok.html", HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  server.Respond("/cut.html", "", RouteOptions{.close_without_answer = true});
  Start();
  window_->SetControlText(Control::您的网址, Text(server.Url("/")));
  window_->SetControlText(Control::编辑_延时, Text("0"));

  // What the bar showed while the run went on, sampled by a timer (which
  // fires only because the run keeps handling events).
  BoxAnswerer boxes;
  std::vector<std::string> shown;
  bool grabbed = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const std::string text = TextToUtf8(window_->StatusText());
    if (shown.empty() || shown.back() != text) shown.push_back(text);
    if (!grabbed && Contains(text, "3 / 4")) {
      grabbed = window_->grab().save(QString::fromStdString(ArtifactPath("qt_during_run.png")));
    }
  });
  probe.start(10);
  Click(Control::按钮_重建静态缓存);
  probe.stop();

  auto sawLine = [&](const std::vector<std::string>& parts) {
    for (const std::string& line : shown) {
      bool all = true;
      for (const std::string& p : parts) all = all && Contains(line, p);
      if (all) return true;
    }
    return false;
  };
  // Sampled in the pauses, where the last result is the current address's.
  EXPECT_TRUE(sawLine({"1 / 4", "最近结果：200 OK", "当前：" + ok}));
  EXPECT_TRUE(sawLine({"2 / 4", "最近结果：404 Not Found", "当前：" + missing}));
  EXPECT_TRUE(sawLine({"3 / 4", "最近结果：7", "当前：" + cut}));
  EXPECT_TRUE(sawLine({"4 / 4", "最近结果：7", "当前：" + refused}));
  EXPECT_TRUE(grabbed);

  // After the run: the summary, and the button to the failure list.
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"重建完毕。"});
  const std::string summary = TextToUtf8(window_->StatusText());
  EXPECT_EQ(summary.rfind("重建完毕：地址 4 个，失败 3 个；栏目分页 0 页；用时 ", 0), 0u) << summary;
  EXPECT_EQ(Utf8(window_->StatusLabel()->toolTip()), summary);
  QPushButton* button = window_->FailuresButton();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(Utf8(button->text()), "查看失败（3）");
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(ArtifactPath("qt_after_run.png"))));

  QTest::mouseClick(button, Qt::LeftButton);
  QDialog* dialog = window_->FailuresDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_FALSE(dialog->isModal()) << "the window stays usable beside the list";
  QPlainTextEdit* list = window_->FailuresText();
  EXPECT_TRUE(list->isReadOnly());
  EXPECT_TRUE(list->textInteractionFlags() & Qt::TextSelectableByMouse);
  const QStringList lines = list->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 3) << Utf8(list->toPlainText());
  // One line per failure, in the run's order: message, tab, address.
  EXPECT_EQ(Utf8(lines[0]), "404 Not Found\t" + missing);
  const std::vector<std::string> numbered = {cut, refused};
  for (int i = 1; i < 3; ++i) {
    const QStringList cells = lines[i].split('\t');
    ASSERT_EQ(cells.size(), 2) << Utf8(lines[i]);
    EXPECT_EQ(Utf8(cells[1]), numbered[i - 1]);
    EXPECT_TRUE(cells[0].size() > 4 && cells[0][0] == '7') << "a numbered failure: " << Utf8(cells[0]);
  }
  list->selectAll();
  list->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), list->toPlainText());
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString(ArtifactPath("qt_failure_list.png"))));
  dialog->close();
}

TEST_F(MainWindowTest, ContinuousModeShowsTheNextRunAndAFailedSitemap) {
  LoopbackServer server;  // serves no sitemap: the default 404
  ASSERT_TRUE(server.Start());
  Start();
  window_->SetControlText(Control::您的网址, Text(server.Url("/")));
  window_->SetControlText(Control::编辑_分页, Text("0"));
  BoxAnswerer boxes;
  Click(Control::一直重建);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"未获取到网址信息，请检查网址是否填写正确"});
  ASSERT_TRUE(window_->NextRunTime().has_value());
  const std::time_t next = *window_->NextRunTime();
  const std::time_t expected = std::time(nullptr) + 600;
  EXPECT_LE(std::abs(static_cast<long long>(next - expected)), 5);
  const std::string line = TextToUtf8(window_->StatusText());
  EXPECT_EQ(line.rfind("未获取到网址信息：404 Not Found（" + server.Url("/sitemapday.txt") + "）", 0), 0u)
      << line;
  EXPECT_TRUE(Contains(line, "下次重建：" + TextToUtf8(LocalClockText(next, std::time(nullptr)))))
      << line;
  EXPECT_FALSE(window_->FailuresButton()->isEnabled());
}

// A pause keeps the window answering: timers fire, typing reaches the
// fields, and a close confirmed in the middle of a long pause ends the run
// at once instead of at the pause's end.
TEST_F(MainWindowTest, PauseHandlesInputAndAConfirmedCloseEndsIt) {
  LoopbackServer server;
  ASSERT_NO_FATAL_FAILURE(StartOnSite(server, "/sitemapday.txt", {"/a.html", "/b.html", "/c.html"}));
  constexpr int kPauseMs = 60000;
  window_->SetControlText(Control::编辑_延时, Text(std::to_string(kPauseMs)));

  BoxAnswerer boxes({BoxAnswerer::kOk});
  std::string typedDuringPause;
  size_t requestsWhenTyped = 0;
  // Once the first page has been asked for (the run is then in its first,
  // minute-long pause), the operator types, and a little later closes the
  // window. The polling timer itself only fires while the run handles
  // events.
  int step = 0;
  QElapsedTimer sincePage;
  QTimer operatorTimer;
  QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
    if (step == 0 && server.Requests().size() >= 2) {
      sincePage.start();
      step = 1;
    } else if (step == 1 && sincePage.elapsed() >= 300) {
      QTest::keyClicks(W<QLineEdit>(Control::编辑_分页), "42");
      typedDuringPause = Utf8(W<QLineEdit>(Control::编辑_分页)->text());
      requestsWhenTyped = server.Requests().size();
      step = 2;
    } else if (step == 2 && sincePage.elapsed() >= 600) {
      step = 3;
      window_->close();
    }
  });
  operatorTimer.start(20);
  QElapsedTimer clock;
  clock.start();
  Click(Control::按钮_重建静态缓存);

  EXPECT_EQ(typedDuringPause, "42");
  EXPECT_EQ(requestsWhenTyped, 2u) << "typed while the first pause went on";
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"要退出？"});
  EXPECT_TRUE(window_->IsClosed());
  // The sitemap and the first address only: the close ended the first
  // pause, the run made no further request, and it did not wait out the
  // minute.
  EXPECT_EQ(RequestTargets(server), (std::vector<std::string>{"GET /sitemapday.txt", "GET /a.html"}));
  EXPECT_LT(clock.elapsed(), kPauseMs / 2);
}

}  // namespace
}  // namespace cr
