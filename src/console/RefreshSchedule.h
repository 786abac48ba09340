#pragma once

#include "HttpError.h"
#include "QuotesRecords.h"

#include <chrono>
#include <optional>

// What a schedule has counted so far, for a watcher that goes on from another's.
struct ScheduleCounts {
  int failures = 0;     // in a row
  int quickRetries = 0; // of those, the quick ones at start
  bool fetched = false; // a refresh has succeeded

  // Past a few dozen failures every wait is the longest, so the count stops there; quick
  // retries double from a second up to an interval, a day at most.
  static constexpr int MaxFailures = 1'000'000;
  static constexpr int MaxQuickRetries = 18;
};

// When a watch refreshes next: the interval after a good refresh; after failures longer and
// longer, as a portal in trouble deserves, or as long as it asked; while nothing has been
// fetched, a connection failure is first retried soon, for a network that is coming up, and
// then, as it goes on, less and less often like any other.
class RefreshSchedule {
public:
  explicit RefreshSchedule(std::chrono::milliseconds interval, ScheduleCounts counts = {})
      : interval(interval), counts(counts) {}

  // The longest wait after failures: ten intervals, and no more than 15 minutes unless the
  // interval itself is longer.
  std::chrono::milliseconds Cap() const;
  // The longest wait it ever makes, a Retry-After hold and the spread included: how far ahead a
  // next refresh can be due.
  std::chrono::milliseconds LongestWait() const;

  // The wait before the next refresh, after one that ended as said. jitter, from -1 to 1,
  // spreads the waits after failures by up to a tenth, so that many bars do not retry in step.
  std::chrono::milliseconds After(const std::optional<HttpError> &error, bool missingQuote,
                                  double jitter);

  const ScheduleCounts &Counted() const { return counts; }

private:
  const std::chrono::milliseconds interval;
  ScheduleCounts counts;
};

// Where a watch stands after a refresh: what its schedule has counted, the last good quotes and
// when the next refresh is due, on the clock since boot. A watcher that takes over from another
// goes on from there.
struct WatchState {
  ScheduleCounts counts;
  std::optional<FetchedQuotes> lastGood;
  std::optional<std::chrono::milliseconds> nextDue;
};
