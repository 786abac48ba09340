#pragma once

#include "PrintQuotes.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

// True for a host name, an IPv4 literal or a bracketed IPv6 literal, with an optional port
// from 1 to 65535: nothing that could add a scheme, a path, user info or another header.
bool IsValidQuotesHost(QStringView value);

struct CommandLine {
  QString quotesHost;
  bool print = false; // refreshes printed to stdout, no window
  QuotesFormat format = QuotesFormat::Plain;
  std::optional<std::chrono::seconds> watch; // none: one refresh
};

// The shortest --watch interval: a status bar needs no more, and a portal deserves no less.
inline constexpr std::chrono::seconds MinWatchInterval{1};

// Whether the arguments ask for a run without a window (--print and its options, --help,
// --version), which then needs no display and takes none of Qt's window options.
bool IsWindowlessRun(int argc, char *argv[]);

// Reads the program's arguments, as the application object leaves them once it has taken
// Qt's own, and the portal from the settings file where --host names none. Like
// QCommandLineParser::process(), it ends the process itself: after answering --help,
// --help-all or --version with exit code 0, and with exit code 2 after saying on stderr why
// the arguments or the settings cannot be used.
CommandLine ReadCommandLine(const QStringList &arguments);
