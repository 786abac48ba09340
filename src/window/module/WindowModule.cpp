#include "WindowModule.h"

#include "Application.h"
#include "BuildIdentity.h"
#include "Unit1.h"

#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {
// Once the window's first frame is drawn, on the loop's next idle turn: the transport, which
// the first click would otherwise load, so that the first click costs what any click costs and
// the start costs no more than before.
class AfterFirstFrame : public QObject {
public:
  explicit AfterFirstFrame(TForm1 *form) : QObject(form), form(form) {
    form->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == form && event->type() == QEvent::Paint) {
      form->removeEventFilter(this);
      QTimer::singleShot(0, form, [form = form] { form->IdHTTP1->LoadTransport(); });
    }
    return false;
  }

private:
  TForm1 *const form;
};

int windowMain(int *argc, char **argv, const QuotesWindowSettings *settings) {
  WindowApplication application(*argc, argv);
  TForm1 form(QString::fromUtf8(settings->quotesHost),
              {QString::fromUtf8(settings->unreachableHint),
               QString::fromUtf8(settings->certificateHint),
               QString::fromUtf8(settings->notTlsHint)});
  form.IdHTTP1->Transport = {settings->caCertificates, settings->proxy, settings->proxyUserName,
                             settings->proxyPassword};
  Form1 = &form;
  new AfterFirstFrame(&form);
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

extern "C" Q_DECL_EXPORT const QuotesWindowModule quotes_window_module{
    .identity = {.interfaceVersion = QuotesWindowModule::InterfaceVersion,
                 .buildIdentity = QUOTES_BUILD_IDENTITY},
    .windowMain = &windowMain};
