#pragma once

// The window module's one entry point. The program loads the module only to open a window, so
// that a run without one maps no GUI library: the entry makes the window application, shows
// the main window on the portal (as --host takes it, UTF-8), reached with a private CA bundle
// and through a proxy where those are not empty, and runs the event loop until the window
// closes. argc and argv are the program's own, which Qt takes its options from; the result is
// the exit code.
extern "C" int QuotesWindowMain(int *argc, char **argv, const char *quotesHost,
                                const char *caCertificates, const char *proxy);

using QuotesWindowMainFunction = decltype(&QuotesWindowMain);
inline constexpr char QuotesWindowMainName[] = "QuotesWindowMain";
