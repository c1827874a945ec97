// The main window 窗口 on Qt Widgets, and the desktop services (message
// boxes, pauses, event processing) that go with it.
//
// QtWindow places one widget per row of kFormLayout at its designed position
// and size in a fixed 768 × 359 client area and implements the Window
// operations over them; Text (GBK) is converted to and from QString at this
// boundary only. The window forwards its events to a MainForm: button and
// check-box clicks (a check box has toggled itself before), ticks of 时钟1
// and close requests. The hyperlink labels open kPublisherAddress with the
// desktop's default handler.
#ifndef CACHE_REBUILDER_APP_QT_QT_WINDOW_H_
#define CACHE_REBUILDER_APP_QT_QT_WINDOW_H_

#include <functional>
#include <map>

#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QWidget>

// moc cannot read the form's control names (Chinese identifiers), and it
// needs nothing from these headers.
#ifndef Q_MOC_RUN
#include "form/window.h"
#include "system/desktop.h"
#include "text/text.h"
#endif

class QCloseEvent;
class QMouseEvent;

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
  // nothing and a close request closes at once.
  void AttachForm(MainForm* form) { form_ = form; }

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
  // Replaces what a hyperlink click does (default: QDesktopServices::
  // openUrl), so tests can see the address without starting a browser.
  void SetUrlOpener(std::function<void(const QUrl&)> opener) {
    urlOpener_ = std::move(opener);
  }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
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
};

// Desktop services over Qt: ProcessEvents dispatches the pending events,
// SleepMs blocks without dispatching, ShowMessage shows a modal
// QMessageBox. Install with SetDesktop before the window is used.
class QtDesktop : public Desktop {
 public:
  // Boxes owned by the main window are parented to `mainWindow` (may be set
  // later with SetMainWindow; not owned).
  explicit QtDesktop(QWidget* mainWindow = nullptr) : mainWindow_(mainWindow) {}
  void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

  void SleepMs(int ms) override;
  void ProcessEvents() override;
  // Buttons by the low four bits of `flags`: 0 OK, 1 OK/Cancel, 2 Abort/
  // Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel (others: OK).
  // Escape and closing the box answer Cancel where the box has it (No for
  // Yes/No, and OK for an OK-only box).
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override;

 private:
  QWidget* mainWindow_;
};

// Picks a font that has the Chinese glyphs (WenQuanYi Micro Hei when
// installed) as the application font. Call after QApplication exists.
void UseChineseFont();

QString TextToQString(const Text& text);
Text QStringToText(const QString& text);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_QT_QT_WINDOW_H_
