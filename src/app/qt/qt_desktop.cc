// The desktop services of the Qt front end: modal message boxes, blocking
// pauses, pending-event dispatch, the program's directory, and the choice
// of a font that shows the form's Chinese texts.
#include <chrono>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>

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

}  // namespace

void QtDesktop::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void QtDesktop::ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int QtDesktop::ShowMessage(const Text& text, int flags, const Text& caption,
                           bool ownedByMainWindow) {
  const ButtonSet set = ButtonsFor(flags);
  QMessageBox box(ownedByMainWindow ? mainWindow_ : nullptr);
  box.setWindowTitle(TextToQString(caption));
  box.setText(TextToQString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(set.buttons);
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
