// QtWindow: the form's widgets at their designed places, the Window
// operations over them, and the wiring of clicks, ticks and the close
// request to the MainForm handlers.
#include "app/qt/qt_window.h"

#include <chrono>

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/form_layout.h"
#include "form/main_form.h"
#include "system/codepage.h"

namespace cr {

// UTF-8 is the bridge between the two string types: fromStdString reads its bytes as UTF-8, so the
// Text's own bytes must not be handed to it directly.
QString TextToQString(const Text& text) {
  return QString::fromStdString(TextToUtf8(text));
}

Text QStringToText(const QString& text) {
  return Utf8ToText(text.toStdString());
}

// cleanPath resolves the ".." in the string itself: a program in /usr/bin gives
// /usr/share/doc/cache-rebuilder-gui/README.md. The second path is joined from string literals at
// compile time and is returned without checking that the file exists.
QUrl ReadmeUrl(const QString& programDir) {
  const QString installed =
      QDir::cleanPath(programDir + "/../share/doc/cache-rebuilder-gui/README.md");
  if (QFileInfo::exists(installed)) return QUrl::fromLocalFile(installed);
  return QUrl::fromLocalFile(QStringLiteral(CR_GUI_DOC_DIR "/README.md"));
}

HyperlinkLabel::HyperlinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setStyleSheet("QLabel { color: #0645ad; text-decoration: underline; }");
}

// The click counts on release, and only while the pointer is still over the label, so dragging off
// it before letting go cancels the click.
void HyperlinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit activated();
  }
}

// The status_ callback makes each change reported by RunStatus redraw the bar. It may run before
// BuildStatusBar has made the label, which UpdateStatusBar allows for. The timer is only wired
// here; SetTimerPeriod starts it.
QtWindow::QtWindow()
    : urlOpener_([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      status_([this] { UpdateStatusBar(); }) {
  setWindowTitle(QString::fromUtf8(WindowTitleUtf8()));
  // 764 × 344: the 320 of the designed client area plus 24 for the status bar. The window system
  // adds the frame outside this size.
  setFixedSize(kClientWidth, kClientHeight + kStatusBarHeight);
  BuildControls();
  BuildStatusBar();
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &QtWindow::OnTimerFired);
}

// The widgets are children of the window and Qt deletes them with it; widgets_ and the other
// widget pointers own nothing.
QtWindow::~QtWindow() = default;

// Makes one widget per layout row and files it in widgets_ under its control. The kind is not
// stored: the Window operations find it again with qobject_cast, so a new kind of widget needs a
// branch there too.
void QtWindow::BuildControls() {
  for (const ControlLayout& c : kFormLayout) {
    const QString text = QString::fromUtf8(c.utf8Text);
    const Control control = c.control;
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kLabel: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        widget = label;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(text, this);
        // Shows the start of a text that is longer than the box instead of its end.
        edit->setCursorPosition(0);
        widget = edit;
        break;
      }
      case ControlKind::kHyperlink: {
        auto* link = new HyperlinkLabel(text, this);
        // The README opens whether or not a form is attached; only the Dispatch after it depends
        // on the form. The opener is looked up at click time, so one set later with SetUrlOpener
        // takes effect.
        connect(link, &HyperlinkLabel::activated, this, [this, control] {
          urlOpener_(ReadmeUrl(QCoreApplication::applicationDirPath()));
          Dispatch(control);
        });
        widget = link;
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = new QCheckBox(text, this);
        box->setChecked(false);
        // `clicked` comes after the box has toggled itself and only for
        // the operator's clicks, never for setChecked from code.
        connect(box, &QCheckBox::clicked, this, [this, control] { Dispatch(control); });
        widget = box;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, control] { Dispatch(control); });
        widget = button;
        break;
      }
      // No widget is made, so the timer gets no entry in widgets_ and Widget() answers nullptr for
      // it.
      case ControlKind::kTimer:
        break;  // invisible while the program runs
    }
    if (widget != nullptr) {
      widget->setGeometry(c.left, c.top, c.width, c.height);
      widgets_[control] = widget;
    }
  }
}

void QtWindow::BuildStatusBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName("statusBar");
  bar->setFrameShape(QFrame::StyledPanel);
  bar->setFrameShadow(QFrame::Sunken);
  bar->setGeometry(0, kClientHeight, kClientWidth, kStatusBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 1, 2, 1);
  row->setSpacing(6);
  statusLabel_ = new QLabel(bar);
  statusLabel_->setTextFormat(Qt::PlainText);
  // With its width hint ignored, a long status text cannot squeeze the two fixed-width buttons;
  // the label takes whatever they leave.
  statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(statusLabel_, 1);
  stopButton_ = new QPushButton(QString::fromUtf8(kStopButtonUtf8), bar);
  stopButton_->setAutoDefault(false);
  stopButton_->setFixedWidth(kStopButtonWidth);
  stopButton_->setEnabled(false);
  row->addWidget(stopButton_);
  connect(stopButton_, &QPushButton::clicked, this, &QtWindow::Stop);
  failuresButton_ = new QPushButton(bar);
  failuresButton_->setAutoDefault(false);
  failuresButton_->setFixedWidth(kFailuresButtonWidth);
  row->addWidget(failuresButton_);
  connect(failuresButton_, &QPushButton::clicked, this, &QtWindow::ShowFailures);
  // Has to come last: it also writes to the failures button, while its early return tests only the
  // label.
  UpdateStatusBar();
}

// Redraws the whole bar from status_, the timer state and the form, so callers need not say what
// changed.
void QtWindow::UpdateStatusBar() {
  if (statusLabel_ == nullptr) return;  // a change before the bar exists
  statusText_ = status_.Line(timerPeriod_ > 0 ? nextRunAt_ : std::nullopt);
  const QString full = TextToQString(statusText_);
  // A long address would push the rest off the bar: the label shows what
  // fits, the tooltip the whole text.
  const int width = statusLabel_->width() > 1
                        ? statusLabel_->width()
                        : kClientWidth - kStopButtonWidth - kFailuresButtonWidth - 26;
  // Cutting in the middle keeps both ends of the line readable.
  statusLabel_->setText(statusLabel_->fontMetrics().elidedText(full, Qt::ElideMiddle, width));
  statusLabel_->setToolTip(full);
  const size_t failures = status_.Failures().size();
  failuresButton_->setText(QString::fromStdString(FailuresButtonCaptionUtf8(failures)));
  failuresButton_->setEnabled(failures > 0);
  // During a run an open list keeps its text, since refilling would drop the operator's selection;
  // it is refreshed by the first update after the run has ended.
  if (failuresDialog_ != nullptr && !status_.running()) FillFailures();
  UpdateStopButton();
}

// The state is worked out afresh from the form on each call. Whatever changes the answer of
// CanStop must therefore lead here, as AttachForm, SetDisabled and UpdateStatusBar do.
void QtWindow::UpdateStopButton() {
  if (stopButton_ == nullptr) return;
  stopButton_->setEnabled(form_ != nullptr && !closed_ && form_->CanStop());
}

bool QtWindow::StopRequested() const { return form_ != nullptr && form_->StopRequested(); }

void QtWindow::Stop() {
  if (form_ == nullptr || closed_ || !form_->CanStop()) return;
  form_->OnStop();
  // OnStop may leave no stop pending, and then there is nothing to note. The bar is redrawn in
  // either case, so the stop button follows the new state.
  if (form_->StopRequested()) status_.NoteStopRequested();
  UpdateStatusBar();
}

// The dialog is built on the first click and then reused. Closing it only hides it, so
// failuresDialog_ and failuresText_ stay valid for the window's lifetime.
void QtWindow::ShowFailures() {
  if (failuresDialog_ == nullptr) {
    failuresDialog_ = new QDialog(this);
    failuresDialog_->setWindowTitle(QString::fromUtf8(kFailuresTitleUtf8));
    failuresDialog_->resize(640, 320);
    auto* column = new QVBoxLayout(failuresDialog_);
    column->addWidget(new QLabel(QString::fromUtf8(kFailuresHintUtf8), failuresDialog_));
    failuresText_ = new QPlainTextEdit(failuresDialog_);
    failuresText_->setReadOnly(true);
    failuresText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Read-only keeps selection and copying by keyboard and mouse.
    failuresText_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                          Qt::TextSelectableByKeyboard);
    column->addWidget(failuresText_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* copy = new QPushButton(QString::fromUtf8(kCopyAllUtf8), failuresDialog_);
    // Buttons in a dialog are auto-default in Qt; with this one taken out, Enter falls to the
    // close button and not to copying.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this] {
      QGuiApplication::clipboard()->setText(failuresText_->toPlainText());
    });
    auto* close = new QPushButton(QString::fromUtf8(kCloseUtf8), failuresDialog_);
    connect(close, &QPushButton::clicked, failuresDialog_, &QDialog::close);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    column->addLayout(buttons);
  }
  // Filled on each opening, even during a run, when UpdateStatusBar leaves the list alone.
  FillFailures();
  // Not modal: a run (or the continuous mode) goes on while it is open.
  failuresDialog_->show();
  failuresDialog_->raise();
  failuresDialog_->activateWindow();
}

void QtWindow::FillFailures() {
  if (failuresText_ == nullptr) return;
  const Text list = status_.FailureListText();
  failuresText_->setPlainText(list.empty() ? QString::fromUtf8(kNoFailuresUtf8)
                                           : TextToQString(list));
}

QWidget* QtWindow::Widget(Control control) const {
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

// The common gate for clicks: without a form, or once the window has closed, they are dropped.
void QtWindow::Dispatch(Control control) {
  if (form_ != nullptr && !closed_) form_->OnClick(control);
}

// A control without a widget passes through the casts as nullptr and yields an empty Text.
// QAbstractButton covers push buttons and check boxes, QLabel the hyperlink labels as well.
Text QtWindow::GetControlText(Control control) {
  QWidget* w = Widget(control);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return QStringToText(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return QStringToText(button->text());
  if (auto* label = qobject_cast<QLabel*>(w)) return QStringToText(label->text());
  return Text();
}

// Writes edit boxes and labels only. Buttons and check boxes are left unchanged although
// GetControlText reads them; their text is set with SetCaption.
void QtWindow::SetControlText(Control control, const Text& text) {
  QWidget* w = Widget(control);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(TextToQString(text));
    edit->setCursorPosition(0);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(TextToQString(text));
  }
}

bool QtWindow::IsChecked(Control control) {
  auto* box = qobject_cast<QCheckBox*>(Widget(control));
  return box != nullptr && box->isChecked();
}

void QtWindow::SetChecked(Control control, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(Widget(control))) box->setChecked(checked);
}

// A control without a widget counts as enabled.
bool QtWindow::IsDisabled(Control control) {
  QWidget* w = Widget(control);
  return w != nullptr && !w->isEnabled();
}

void QtWindow::SetDisabled(Control control, bool disabled) {
  if (QWidget* w = Widget(control)) w->setEnabled(!disabled);
  // What there is to stop follows the two buttons.
  UpdateStopButton();
}

void QtWindow::SetCaption(Control control, const Text& caption) {
  if (auto* button = qobject_cast<QAbstractButton*>(Widget(control))) {
    button->setText(TextToQString(caption));
  }
}

void QtWindow::SetTimerPeriod(Control timer, int periodMs) {
  if (timer != Control::时钟1) return;
  if (periodMs < 0) periodMs = 0;
  // Setting the period already in force does not restart the countdown: with 5000 ms running,
  // another 5000 leaves the next tick where it was.
  if (periodMs == timerPeriod_) return;
  timer_.stop();
  // A stopped timer takes its pending tick with it.
  tickPending_ = false;
  // Must be set before NextTickTime, which adds it to the present time, and before
  // UpdateStatusBar, which shows a next run only while it is above 0.
  timerPeriod_ = periodMs;
  if (periodMs > 0) {
    timer_.start(periodMs);  // first event one period later
    nextRunAt_ = NextTickTime();
  } else {
    nextRunAt_.reset();
  }
  UpdateStatusBar();
}

// For display only: the tick itself comes from timer_, not from this wall-clock time.
std::time_t QtWindow::NextTickTime() const {
  const auto next = std::chrono::system_clock::now() + std::chrono::milliseconds(timerPeriod_);
  return std::chrono::system_clock::to_time_t(next);
}

void QtWindow::OnTimerFired() {
  // Moved on even when the tick below is dropped, as the timer keeps its rhythm regardless.
  nextRunAt_ = NextTickTime();
  UpdateStatusBar();
  // QTimer itself never fires twice for one overdue period; the flag keeps
  // a second tick from piling up behind one not yet delivered.
  if (tickPending_) return;
  tickPending_ = true;
  // Delivered as a posted event rather than from inside the timer's own
  // activation, so that while a tick's run processes events (or shows a
  // box) later ticks still reach the handler, which drops them while the
  // run is in progress.
  QMetaObject::invokeMethod(this, &QtWindow::DeliverTick, Qt::QueuedConnection);
}

void QtWindow::DeliverTick() {
  if (!tickPending_) return;
  // Cleared before OnTimer, which may process events for a long time; left set, it would block the
  // posting of later ticks until the run was over.
  tickPending_ = false;
  // The timer may have been stopped or the window closed between posting and delivery.
  if (closed_ || timerPeriod_ == 0 || form_ == nullptr) return;
  form_->OnTimer();
}

void QtWindow::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  // A second request while the question is open adds no second box.
  if (askingToClose_) {
    event->ignore();
    return;
  }
  askingToClose_ = true;
  // The question may run its own event loop, through which another close request can arrive here;
  // askingToClose_ turns that one away.
  const bool confirmed = form_ == nullptr || form_->OnCloseRequested();
  askingToClose_ = false;
  if (!confirmed) {
    event->ignore();  // Cancel: everything stays as it was, a run included
    return;
  }
  // Set only after consent. From here on IsClosed() is true, which ends a pause in
  // QtDesktop::SleepMs, and clicks and ticks no longer reach the form.
  closed_ = true;
  timer_.stop();
  tickPending_ = false;
  event->accept();
}

}  // namespace cr
