#include "WindowModule.h"

#include "Application.h"
#include "BuildIdentity.h"
#include "Confinement.h"
#include "Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace {
// Once the window's first frame is drawn, its platform connection, fonts and theme are in
// place: on the loop's next idle turn (or at the first input, if that comes first) the window
// loads and readies its transport and its busy cursor, so that its first click costs what any
// click costs, and confines itself before any click reads the network. Loaded first, the
// transport reads its libraries and the TLS library's settings as any start does; confined, it
// may reach the portal and the proxy.
class FirstFrameThenConfined : public QObject {
public:
  FirstFrameThenConfined(TForm1 *form, ConfinementRules rules)
      : QObject(form), form(form), rules(std::move(rules)) {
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
    std::ignore = form->IdHTTP1->LoadTransport(); // a failure is said by the click's download
    // The busy cursor a click shows is read from the cursor theme the first time it is set:
    // read now, so that the first click costs what any click costs.
    form->setCursor(Qt::BusyCursor);
    form->unsetCursor();
    ConfineOrSaySo(rules);
  }

  TForm1 *const form;
  const ConfinementRules rules;
  bool framed = false;
  bool settled = false;
};

int windowMain(int *argc, char **argv, const QuotesWindowSettings *settings) {
  WindowApplication application(*argc, argv);
  TForm1 form(QString::fromUtf8(settings->quotesHost),
              {.unreachable = QString::fromUtf8(settings->unreachableHint),
               .certificate = QString::fromUtf8(settings->certificateHint),
               .notTls = QString::fromUtf8(settings->notTlsHint)});
  form.IdHTTP1->Transport = {settings->caCertificates, settings->proxy, settings->proxyUserName,
                             settings->proxyPassword};
  Form1 = &form;
  // Files nowhere; the window's own connections are open by now.
  new FirstFrameThenConfined(
      &form, {.writableFolder = {},
              .tcpPorts =
                  TcpPortsToReach(QString::fromUtf8(settings->quotesHost), form.IdHTTP1->Transport),
              .everyThread = true});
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
