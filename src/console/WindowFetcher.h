#pragma once

#include "Descriptor.h"
#include "IdHTTP.h"

#include <QString>

#include <sys/types.h>

// The window's fetcher: the process that reads the network for a window, split off while the
// program has one thread, before the window's first. It is confined before it reads anything
// as the console is (no file written anywhere, nothing run, TCP only to the portal's, the
// proxy's and DNS's ports), holds no descriptor of the window's but its one channel, and
// answers each refresh the window asks for with the dollar quote, then the outcome
// (FetcherMessages.h). The refreshes run in a fetch process of its own, which holds the
// transport and the cookies for the window's whole life; where that process ends (the OOM
// killer, a user's kill, a fault), the fetcher says how, and the next refresh asked starts
// another. It ends when the window ends or closes its channel, and so does the fetch process.

struct WindowFetcherSettings {
  QString quotesHost;
  HttpTransport transport;
};

// The window's end of a fetcher split off, or why none could be.
struct WindowFetcher {
  Descriptor channel; // non-blocking, closed on exec
  pid_t pid = -1;
  Descriptor exit; // a pidfd, readable once the fetcher has ended; none on kernels before 5.3
  QString error;
};

// Splits the fetcher off. Called while the process has one thread; argc and argv are the
// program's, which the fetch process's application object takes. Returns in the window only.
WindowFetcher StartWindowFetcher(int argc, char **argv, const WindowFetcherSettings &settings);
