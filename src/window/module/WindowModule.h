#pragma once

#include "Modules.h"

#include <cstdint>

// The window module's entry table. The program loads the module only to open a window, so
// that a run without one maps no GUI library.

// What the program gives the window: its fetcher, split off at start, and the words for the
// causes of failures, UTF-8; an empty text is none.
struct QuotesWindowSettings {
  // The fetcher's channel (non-blocking) and process, and a pidfd readable once it has ended,
  // each -1 for none; the window owns the descriptors. Where there is no fetcher, why.
  int fetcherChannel;
  int fetcherPid;
  int fetcherExit;
  const char *fetcherError;
  // The words for a failure's cause: where the portal is set, for one that cannot be reached;
  // where a private CA goes; what a port that is no TLS one may mean.
  const char *unreachableHint;
  const char *certificateHint;
  const char *notTlsHint;
};

struct QuotesWindowModule {
  static constexpr std::uint32_t InterfaceVersion = 2;

  // Makes the window application, shows the main window with the fetcher the settings give it,
  // and runs the event loop until the window closes. argc and argv are the program's own,
  // which Qt takes its options from; the result is the exit code.
  int (*windowMain)(int *argc, char **argv, const QuotesWindowSettings *settings);
};
