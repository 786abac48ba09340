#pragma once

#include <QString>
#include <QStringView>

// True for a host name, an IPv4 literal or a bracketed IPv6 literal, with an optional port
// from 1 to 65535: nothing that could add a scheme, a path, user info or another header.
bool IsValidQuotesHost(QStringView value);

struct CommandLine {
  QString quotesHost;
  bool print = false; // one refresh printed to stdout, no window
};

// Reads the program's arguments; it needs no application object, so that --help and --print
// work without a display. Like QCommandLineParser::process(), it ends the process itself:
// after answering --help or --version with exit code 0, and with exit code 2 after saying on
// stderr why the arguments cannot be used.
CommandLine ReadCommandLine(int argc, char *argv[]);
