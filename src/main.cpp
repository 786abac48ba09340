/*
 * Runs either without a window, where PrintQuotes' result is the exit code, or with the form shown
 * and the event loop running until it exits.
 */
#include "CommandLine.h"
#include "PrintQuotes.h"
#include "Unit1.h"
#include "platform/Application.h"
#include "platform/ConsoleApplication.h"

int main(int argc, char *argv[]) {
  if (IsWindowlessRun(argc, argv)) {
    TConsoleApplication application(argc, argv);
    // The application object must exist first, because QCoreApplication::arguments() reads from
    // it.
    const CommandLine commandLine = ReadCommandLine(QCoreApplication::arguments());
    return PrintQuotes(commandLine.quotesHost, commandLine.format, commandLine.watch);
  }

  // Qt takes its own options (-style, -platform, -reverse, …) out of the arguments first.
  TApplication application(argc, argv);
  const CommandLine commandLine = ReadCommandLine(QCoreApplication::arguments());
  TForm1 form(commandLine.quotesHost);
  Form1 = &form;
  form.show();
  return application.exec();
}
