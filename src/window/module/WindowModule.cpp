#include "WindowModule.h"

#include "Application.h"
#include "Unit1.h"

extern "C" Q_DECL_EXPORT int QuotesWindowMain(int *argc, char **argv, const char *quotesHost,
                                              const char *caCertificates, const char *proxy) {
  WindowApplication application(*argc, argv);
  TForm1 form(QString::fromUtf8(quotesHost));
  form.IdHTTP1->Transport = {caCertificates, proxy};
  Form1 = &form;
  form.show();
  return application.exec();
}
