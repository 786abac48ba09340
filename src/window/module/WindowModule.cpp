#include "WindowModule.h"

#include "Application.h"
#include "Unit1.h"

#include <cstdio>
#include <cstdlib>

extern "C" Q_DECL_EXPORT int QuotesWindowMain(int *argc, char **argv,
                                              const QuotesWindowSettings *settings) {
  WindowApplication application(*argc, argv);
  TForm1 form(QString::fromUtf8(settings->quotesHost),
              {QString::fromUtf8(settings->unreachableHint),
               QString::fromUtf8(settings->certificateHint),
               QString::fromUtf8(settings->notTlsHint)});
  form.IdHTTP1->Transport = {settings->caCertificates, settings->proxy, settings->proxyUserName,
                             settings->proxyPassword};
  Form1 = &form;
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
