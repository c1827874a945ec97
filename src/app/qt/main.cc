// cache-rebuilder-gui: the desktop window. Start-up order: the GUI
// framework, code page 936, the program's directory made the current one,
// the window and its handlers, the window-created step (only-today mode,
// settings loaded), then the event loop until the window has been closed.
#include <QApplication>
#include <QDir>

#include "form/main_form.h"
#include "app/qt/qt_window.h"
#include "system/codepage.h"
#include "system/desktop.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  cr::UseChineseFont();
  cr::ActiveCodePage = 936;
  QDir::setCurrent(QCoreApplication::applicationDirPath());

  cr::QtDesktop desktop;
  cr::QtWindow window;
  desktop.SetMainWindow(&window);
  cr::MainForm form(window, window.RunContextForForm(&desktop));
  window.AttachForm(&form);
  window.NoteSettingsLoad(form.OnCreated());
  window.show();
  return app.exec();
}
