// cache-rebuilder-gui: the desktop window. Start-up order: the GUI
// framework, the program's code page (936) and its HTTP port, the program's
// directory made the current one, the window and its handlers, the
// window-created step (only-today mode, settings loaded), then the event
// loop until the window has been closed.
#include <QApplication>
#include <QDir>

#include <memory>

#include "form/main_form.h"
#include "app/qt/qt_window.h"
#include "http/port.h"
#include "system/codepage.h"
#include "system/desktop.h"
#include "system/heap.h"

int main(int argc, char** argv) {
  cr::MergeFreedBlocksAtOnce();
  QApplication app(argc, argv);
  cr::UseChineseFont();
  const unsigned codePage = cr::kCodePageGbk;
  // Every run of the window goes through one port, as the cache-delete
  // calls' cookies are kept from one run to the next.
  const std::unique_ptr<cr::HttpPort> port = cr::NewSystemPort(codePage);
  QDir::setCurrent(QCoreApplication::applicationDirPath());

  cr::QtDesktop desktop;
  cr::QtWindow window;
  desktop.SetMainWindow(&window);
  cr::MainForm form(window, window.RunContextForForm(&desktop, codePage, port.get()));
  window.AttachForm(&form);
  window.NoteSettingsLoad(form.OnCreated());
  window.show();
  return app.exec();
}
