#pragma once

#include <QString>

// One quote refresh without a window, for scripts and status bars: prints "USD: <quote>" and
// "EUR: <quote>" to stdout once both are in, control characters escaped, so that it is always
// exactly these two lines, and returns the exit code. Needs the console
// application object, which reports an error on stderr and makes the exit code 1; nothing is
// printed to stdout then, so half a result never passes for a whole one.
int PrintQuotes(const QString &quotesHost);
