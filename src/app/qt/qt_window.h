// The main window 窗口 on Qt Widgets, and the desktop services (message
// boxes, pauses, event processing) that go with it.
//
// QtWindow places one widget per row of kFormLayout at its designed position
// and size in a fixed 764 × 320 client area, with the status bar below it,
// and implements the Window operations over them; Text (GBK) is converted to and from QString at this
// boundary only. The window forwards its events to a MainForm: button and
// check-box clicks (a check box has toggled itself before), ticks of 时钟1
// and close requests. The hyperlink labels open the installed README
// (ReadmeUrl) with the desktop's default handler.
#ifndef CACHE_REBUILDER_APP_QT_QT_WINDOW_H_
#define CACHE_REBUILDER_APP_QT_QT_WINDOW_H_

#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

// moc cannot read the form's control names (Chinese identifiers), and it
// needs nothing from these headers.
#ifndef Q_MOC_RUN
#include "form/run_context.h"
#include "form/run_status.h"
#include "form/window.h"
#include "system/desktop.h"
#include "text/text.h"
#endif

class QCloseEvent;
class QDialog;
class QMouseEvent;
class QPlainTextEdit;
class QPushButton;

namespace cr {

class MainForm;

// A label drawn as a link that reports a left click.
class HyperlinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit HyperlinkLabel(const QString& text, QWidget* parent);

 signals:
  void activated();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class QtWindow : public QWidget, public Window {
  Q_OBJECT

 public:
  QtWindow();
  ~QtWindow() override;

  // Events go to `form` from now on (not owned; it must outlive the
  // window's event processing). Without a form, clicks and ticks do
  // nothing, the stop control stays disabled and a close request closes
  // at once. Make the form with RunContextForForm(desktop, codePage, http),
  // so its runs report to the status bar and pause, process events and show
  // boxes on `desktop`, read their Text in `codePage` and make their
  // requests through `http` (not owned; null: a port of each run's own).
  void AttachForm(MainForm* form) {
    form_ = form;
    UpdateStopButton();
  }
  RunContext RunContextForForm(Desktop* desktop, unsigned codePage, HttpPort* http) {
    RunContext context{&status_};
    context.desktop = desktop;
    context.codePage = codePage;
    context.http = http;
    return context;
  }

  // Window.
  Text GetControlText(Control control) override;
  void SetControlText(Control control, const Text& text) override;
  bool IsChecked(Control control) override;
  void SetChecked(Control control, bool checked) override;
  bool IsDisabled(Control control) override;
  void SetDisabled(Control control, bool disabled) override;
  void SetCaption(Control control, const Text& caption) override;
  void SetTimerPeriod(Control timer, int periodMs) override;
  bool IsClosed() override { return closed_; }

  // The widget standing for `control` (the timer has none: nullptr).
  QWidget* Widget(Control control) const;
  // The current period of 时钟1 in milliseconds; 0 when stopped.
  int TimerPeriod() const { return timerPeriod_; }
  // The status bar: its whole text (the label may show it shortened), the
  // failures button, and the failure list window (created on the first
  // click of the button; nullptr before) with its text box.
  Text StatusText() const { return statusText_; }
  QLabel* StatusLabel() const { return statusLabel_; }
  QPushButton* FailuresButton() const { return failuresButton_; }
  // The stop control: enabled while a run or the continuous mode can be
  // stopped (MainForm::CanStop).
  QPushButton* StopButton() const { return stopButton_; }
  // The run in progress was asked to stop and has not ended yet.
  bool StopRequested() const;
  QDialog* FailuresDialog() const { return failuresDialog_; }
  QPlainTextEdit* FailuresText() const { return failuresText_; }
  const RunStatus& Status() const { return status_; }
  // Shows on the status bar why the settings file could not be read.
  void NoteSettingsLoad(const SettingsResult& result) { status_.NoteSettings(result, true); }
  // The wall-clock time of the continuous mode's next run, while 时钟1 runs.
  std::optional<std::time_t> NextRunTime() const { return nextRunAt_; }
  // Replaces what a hyperlink click does (default: QDesktopServices::
  // openUrl), so tests can see the address without starting a browser.
  void SetUrlOpener(std::function<void(const QUrl&)> opener) {
    urlOpener_ = std::move(opener);
  }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildStatusBar();
  void UpdateStatusBar();
  void UpdateStopButton();
  void Stop();
  void ShowFailures();
  void FillFailures();
  std::time_t NextTickTime() const;
  void Dispatch(Control control);
  void OnTimerFired();
  void DeliverTick();

  MainForm* form_ = nullptr;
  std::map<Control, QWidget*> widgets_;
  QTimer timer_;
  int timerPeriod_ = 0;
  bool tickPending_ = false;
  bool closed_ = false;
  bool askingToClose_ = false;
  std::function<void(const QUrl&)> urlOpener_;

  RunStatus status_;
  Text statusText_;
  std::optional<std::time_t> nextRunAt_;
  QLabel* statusLabel_ = nullptr;
  QPushButton* failuresButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QDialog* failuresDialog_ = nullptr;
  QPlainTextEdit* failuresText_ = nullptr;
};

// Desktop services over Qt: ShowMessage shows a modal QMessageBox;
// ProcessEvents dispatches the pending events, paced so that a tight loop
// (one call per sitemap line) pays for a dispatch only every few
// milliseconds; SleepMs keeps dispatching while it waits, so the window
// answers the operator during a pause, and returns early once the main
// window has been closed. The form gets it with its context
// (QtWindow::RunContextForForm).
class QtDesktop : public Desktop {
 public:
  // Boxes owned by the main window are parented to `mainWindow` (may be set
  // later with SetMainWindow; not owned).
  explicit QtDesktop(QtWindow* mainWindow = nullptr) : mainWindow_(mainWindow) {}
  void SetMainWindow(QtWindow* mainWindow) { mainWindow_ = mainWindow; }

  // Waits until `ms` milliseconds have passed (a negative value counts as
  // 0), dispatching events as they arrive and at least every
  // kPauseSliceMs; ends at once when the main window is closed or its
  // stop control has asked the run to stop.
  void SleepMs(int ms) override;
  // Dispatches the pending events, unless the last dispatch (here or in a
  // pause) was less than kEventPacingMs ago.
  void ProcessEvents() override;
  // Buttons by the low four bits of `flags`: 0 OK, 1 OK/Cancel, 2 Abort/
  // Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel (others: OK).
  // Escape and closing the box answer Cancel where the box has it (No for
  // Yes/No, and OK for an OK-only box).
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override;

  static constexpr int kEventPacingMs = 5;
  static constexpr int kPauseSliceMs = 20;

 private:
  void DispatchPending();
  // The main window was closed, or its run was asked to stop.
  bool PauseOver() const;

  QPointer<QtWindow> mainWindow_;
  long long lastDispatchMs_ = -kEventPacingMs;  // on the pacing clock
};

// Picks a font that has the Chinese glyphs (WenQuanYi Micro Hei when
// installed) as the application font. Call after QApplication exists.
void UseChineseFont();

QString TextToQString(const Text& text);
Text QStringToText(const QString& text);

// What the hyperlink labels open until the project has a page of its own:
// the README installed with the window, share/doc/cache-rebuilder-gui/ of
// the prefix the program runs from, or of the one it was built for when
// that has none (a build tree). `programDir` is the program's directory.
QUrl ReadmeUrl(const QString& programDir);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_QT_QT_WINDOW_H_
