#pragma once

#include "EarlyExit.h"
#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFormat.h"
#include "WatchMessages.h"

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
  WatchWaits watchWaits;                     // shorter in tests alone
  bool platformNamed = false;                // -platform was given, for the window's Qt
  // The words for a failure's cause: where the portal is set, when none was and the built-in
  // one is read, where a private CA goes and what a port that is no TLS one may mean.
  FailureHints hints;
};

// Parses the program's arguments once, before any application object exists, and reads the
// portal from the settings file where --host names none. Qt's own options (-platform, -style,
// -reverse, …, with one dash or two) are taken and left to the window's application object,
// which reads them from argv itself. It ends nothing itself: --help, --help-all and --version
// are answered as an early exit with exit code 0, and arguments or settings that cannot be
// used are refused as one with exit code 2 and why.
OrEarlyExit<CommandLine> ReadCommandLine(int &argc, char **argv);
