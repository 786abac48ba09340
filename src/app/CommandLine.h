#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"

#include <QString>

#include <chrono>
#include <optional>

struct CommandLine {
  QString quotesHost;
  HttpTransport transport; // --cacert and --proxy, else cacert= and proxy= of the settings
  bool print = false;      // refreshes printed to stdout, no window
  bool refresh = false;    // ask the running watches to refresh now
  QuotesFormat format = QuotesFormat::Plain;
  std::optional<std::chrono::seconds> watch; // none: one refresh
  bool platformNamed = false;                // -platform was given, for the window's Qt
  // The words for a failure's cause: where the portal is set, when none was and the built-in
  // one is read, where a private CA goes and what a port that is no TLS one may mean.
  FailureHints hints;
};

// Parses the program's arguments once, before any application object exists, and reads the
// portal from the settings file where --host names none. Qt's own options (-platform, -style,
// -reverse, …, with one dash or two) are taken and left to the window's application object,
// which reads them from argv itself. Like QCommandLineParser::process(), it ends the process
// itself: after answering --help, --help-all or --version with exit code 0, and with exit
// code 2 after saying on stderr why the arguments or the settings cannot be used.
CommandLine ReadCommandLine(int &argc, char **argv);
