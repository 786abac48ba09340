#include "WindowModule.h"

#include "Application.h"
#include "BuildIdentity.h"
#include "Confinement.h"
#include "FetcherLink.h"
#include "Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
// Once the window's first frame is drawn, its platform connection, fonts and theme are in
// place: on the loop's next idle turn (or at the first input, if that comes first) the window
// readies its busy cursor, so that its first click costs what any click costs, and gives up
// what it no longer needs, in every thread: no internet socket, no program run, no file opened
// for writing or made. Its fetcher reads the network for it.
class FirstFrameThenConfined : public QObject {
public:
  explicit FirstFrameThenConfined(TForm1 *form) : QObject(form), form(form) {
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
    case QEvent::Paint:
      if (watched == form && !framed) {
        framed = true;
        QTimer::singleShot(0, this, &FirstFrameThenConfined::settle);
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Shortcut:
      settle();
      break;
    default:
      break;
    }
    return false;
  }

private:
  void settle() {
    if (settled)
      return;
    settled = true;
    qApp->removeEventFilter(this);
    // The busy cursor a click shows is read from the cursor theme the first time it is set:
    // read now, so that the first click costs what any click costs.
    form->setCursor(Qt::BusyCursor);
    form->unsetCursor();
    ConfineOrSaySo({.writableFolder = {},
                    .writableFolderRole = {},
                    .tcpPorts = {},
                    .everyThread = true,
                    .calls = {.internetSockets = false,
                              .localSockets = true,
                              .execute = false,
                              .writeFiles = false,
                              .listen = true,
                              .trace = true,
                              .everyThread = true}});
  }

  TForm1 *const form;
  bool framed = false;
  bool settled = false;
};

int windowMain(int *argc, char **argv, const QuotesWindowSettings *settings) {
  WindowApplication application(*argc, argv);
  TForm1 form(std::make_unique<FetcherLink>(
                  Descriptor(settings->fetcherChannel), pid_t(settings->fetcherPid),
                  Descriptor(settings->fetcherExit), QString::fromUtf8(settings->fetcherError)),
              {.unreachable = QString::fromUtf8(settings->unreachableHint),
               .certificate = QString::fromUtf8(settings->certificateHint),
               .notTls = QString::fromUtf8(settings->notTlsHint)});
  Form1 = &form;
  new FirstFrameThenConfined(&form);
  form.show();
  const int exitCode = application.exec();
  // Qt 6.4's Wayland platform can hang for good tearing its display down: an event thread told
  // to stop just after it has prepared to read exits with that read pending, and the other one
  // then waits for it in wl_display_read_events while the display's destructor waits for that
  // thread. Once the loop has ended a Wayland window has nothing left to do (the window has
  // nothing to save, and Qt hands no clipboard over on Wayland), so the process ends here and
  // the compositor sees its connection close as at any exit. On X11 the teardown hands the
  // clipboard to a clipboard manager, and runs.
  if (QGuiApplication::platformName().startsWith(u"wayland")) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}
} // namespace

QUOTES_MODULE_NOTE(windowNote, PackageModule::Window, QuotesWindowModule::InterfaceVersion,
                   QUOTES_BUILD_IDENTITY);

extern "C" Q_DECL_EXPORT const QuotesWindowModule quotes_window_module{.windowMain = &windowMain};
