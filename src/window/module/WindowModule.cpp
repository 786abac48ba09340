#include "WindowModule.h"

#include "Application.h"
#include "Unit1.h"

extern "C" Q_DECL_EXPORT int QuotesWindowMain(int *argc, char **argv, const char *quotesHost) {
  TApplication application(*argc, argv);
  TForm1 form(QString::fromUtf8(quotesHost));
  Form1 = &form;
  form.show();
  return application.exec();
}
