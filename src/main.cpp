#include "CommandLine.h"
#include "PrintQuotes.h"
#include "Unit1.h"
#include "platform/Application.h"
#include "platform/ConsoleApplication.h"

int main(int argc, char *argv[]) {
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.print) {
    TConsoleApplication application(argc, argv);
    return PrintQuotes(commandLine.quotesHost);
  }

  TApplication application(argc, argv);
  TForm1 form(commandLine.quotesHost);
  Form1 = &form;
  form.show();
  return application.exec();
}
