#include "WindowModule.h"

#include "Application.h"
#include "Unit1.h"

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
  return application.exec();
}
