#include "CommandLine.h"
#include "Unit1.h"
#include "platform/Application.h"

int main(int argc, char *argv[]) {
  TApplication application(argc, argv);
  const CommandLine commandLine = ReadCommandLine(application.arguments());

  TForm1 form(commandLine.quotesHost);
  Form1 = &form;
  form.show();
  return application.exec();
}
