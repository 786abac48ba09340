#pragma once

#include "IdHTTP.h"
#include "QuotesFormat.h"
#include "Refresher.h"

#include <QList>

#include <chrono>
#include <optional>

// The console's runs, each confined before it reads the network.

// The --print run: one refresh, or one on the watch's schedule until SIGINT or SIGTERM. Returns
// the exit code.
int PrintQuotes(const PortalToRead &portal, const HttpTransport &transport, QuotesFormat format,
                std::optional<std::chrono::seconds> watch);

// Asks every fetcher of this user to refresh now: --refresh. Returns the exit code: 0 once one
// took it or said when it refreshes instead, 1 with a message when none runs or answers.
int RefreshSharedWatches();
