// The desktop services of the Qt front end: modal message boxes, pauses
// that keep the window answering, paced pending-event dispatch, the
// program's directory, and the choice of a font that shows the form's
// Chinese texts.
#include <time.h>

#include <algorithm>
#include <chrono>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>

#include "app/qt/qt_window.h"

namespace cr {

namespace {

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape;
};

ButtonSet ButtonsFor(int flags) {
  switch (flags & 0xF) {
    case 1: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case 2: return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
                    QMessageBox::Abort};
    case 3: return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    QMessageBox::Cancel};
    case 4: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    case 5: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::Ok};
  }
}

// The buttons' captions, in Chinese as the rest of the form and as the
// system's own boxes read on a Chinese Windows.
const char* ButtonCaptionUtf8(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return "确定";
    case QMessageBox::Cancel: return "取消";
    case QMessageBox::Abort: return "中止";
    case QMessageBox::Retry: return "重试";
    case QMessageBox::Ignore: return "忽略";
    case QMessageBox::Yes: return "是";
    case QMessageBox::No: return "否";
    default: return nullptr;
  }
}

int ButtonCode(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return kButtonOk;
    case QMessageBox::Cancel: return kButtonCancel;
    case QMessageBox::Abort: return kButtonAbort;
    case QMessageBox::Retry: return kButtonRetry;
    case QMessageBox::Ignore: return kButtonIgnore;
    case QMessageBox::Yes: return kButtonYes;
    case QMessageBox::No: return kButtonNo;
    default: return kButtonCancel;
  }
}

// Milliseconds on a monotonic clock that is cheap to read, for the pacing
// of ProcessEvents, which a tight loop calls once per sitemap line: the
// coarse clock costs a fraction of the precise one, and its resolution (a
// few milliseconds) is as fine as the pacing needs.
long long PacingClockMs() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void QtDesktop::SleepMs(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  DispatchPending();
  // Each slice waits on the event queue, so input is handled as it comes;
  // the slice timer only bounds the wait. The time left is rounded up, so
  // the last slice never asks for 0 ms and spins on the clock.
  while (!PauseOver()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    bool sliceOver = false;
    QTimer slice;
    slice.setSingleShot(true);
    slice.setTimerType(Qt::PreciseTimer);
    QObject::connect(&slice, &QTimer::timeout, [&sliceOver] { sliceOver = true; });
    slice.start(static_cast<int>(std::min<long long>(left.count(), kPauseSliceMs)));
    while (!sliceOver && !PauseOver()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    lastDispatchMs_ = PacingClockMs();
  }
}

void QtDesktop::ProcessEvents() {
  if (PacingClockMs() - lastDispatchMs_ < kEventPacingMs) return;
  DispatchPending();
}

void QtDesktop::DispatchPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  lastDispatchMs_ = PacingClockMs();
}

bool QtDesktop::PauseOver() const {
  return mainWindow_ != nullptr && (mainWindow_->IsClosed() || mainWindow_->StopRequested());
}

int QtDesktop::ShowMessage(const Text& text, int flags, const Text& caption,
                           bool ownedByMainWindow) {
  const ButtonSet set = ButtonsFor(flags);
  QMessageBox box(ownedByMainWindow ? mainWindow_.data() : nullptr);
  box.setWindowTitle(TextToQString(caption));
  box.setText(TextToQString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(set.buttons);
  for (QAbstractButton* button : box.buttons()) {
    if (const char* caption = ButtonCaptionUtf8(box.standardButton(button))) {
      button->setText(QString::fromUtf8(caption));
    }
  }
  box.setEscapeButton(set.escape);
  box.exec();
  // Escape and the title bar's close button both land on the escape button.
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return ButtonCode(set.escape);
  return ButtonCode(box.standardButton(clicked));
}

Text QtDesktop::ProgramDirectory() {
  // The path's own bytes, as the file functions take them.
  return Text(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
}

void UseChineseFont() {
  static const char* const kFamilies[] = {
      "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
      "Microsoft YaHei",     "SimSun",           "AR PL UMing CN",
  };
  const QStringList installed = QFontDatabase::families();
  QFont font = QApplication::font();
  for (const char* family : kFamilies) {
    if (installed.contains(QString::fromUtf8(family))) {
      font.setFamily(QString::fromUtf8(family));
      break;
    }
  }
  // The designed boxes are sized for 12-pixel glyphs.
  font.setPixelSize(12);
  QApplication::setFont(font);
}

}  // namespace cr
