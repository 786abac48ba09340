#pragma once

#include "Modules.h"

#include <cstdint>

// The window module's entry table. The program loads the module only to open a window, so
// that a run without one maps no GUI library.

// What the command line and the settings file give the window, UTF-8 (file names in the
// file system's encoding); an empty text is none.
struct QuotesWindowSettings {
  const char *quotesHost;     // as --host takes it
  const char *caCertificates; // a private CA bundle
  const char *proxy;          // scheme://HOST:PORT
  const char *proxyUserName;
  const char *proxyPassword;
  // The words for a failure's cause: where the portal is set, for one that cannot be reached;
  // where a private CA goes; what a port that is no TLS one may mean.
  const char *unreachableHint;
  const char *certificateHint;
  const char *notTlsHint;
};

struct QuotesWindowModule {
  static constexpr std::uint32_t InterfaceVersion = 2;

  // Makes the window application, shows the main window on the portal as the settings give it,
  // and runs the event loop until the window closes. argc and argv are the program's own,
  // which Qt takes its options from; the result is the exit code.
  int (*windowMain)(int *argc, char **argv, const QuotesWindowSettings *settings);
};
