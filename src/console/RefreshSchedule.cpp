/*
 * Turns the outcome of each refresh into the wait before the next. A success clears the counts and
 * gives the plain interval; a failure advances them, then picks a quick retry or a doubling
 * backoff held to Cap(). The counts carry over between calls, so After() must run once per
 * refresh.
 */
#include "RefreshSchedule.h"

#include <algorithm>

using namespace std::chrono_literals;

std::chrono::milliseconds RefreshSchedule::Cap() const {
  return std::max(interval, std::min(10 * interval, std::chrono::milliseconds(15min)));
}

std::chrono::milliseconds RefreshSchedule::LongestWait() const {
  return std::max(Cap(), std::chrono::milliseconds(15min)) * 11 / 10;
}

std::chrono::milliseconds RefreshSchedule::After(const std::optional<HttpError> &error,
                                                 bool missingQuote, double jitter) {
  if (!error && !missingQuote) {
    counts = {.failures = 0, .quickRetries = 0, .fetched = true};
    return interval;
  }
  counts.failures = std::min(counts.failures + 1, ScheduleCounts::MaxFailures);
  // Only an unbroken run of connection failures from the start is retried quickly. At an interval
  // of 60 s the waits are 1, 2, 4, 8, 16 and 32 s; the seventh, 64 s, is too long, and with the
  // six quick ones taken off, the backoff starts at 60 s, then 120 s.
  if (!counts.fetched && error && error->kind == HttpError::Kind::Transport &&
      counts.failures == counts.quickRetries + 1 &&
      counts.quickRetries < ScheduleCounts::MaxQuickRetries) {
    const auto quick = std::chrono::milliseconds(1s) * (1LL << std::min(counts.failures - 1, 20));
    if (quick < interval) {
      ++counts.quickRetries;
      return quick;
    }
  }
  const auto doubled = interval * (1LL << std::min(counts.failures - 1 - counts.quickRetries, 20));
  const auto backoff = std::chrono::milliseconds(qint64(
      double(std::min<std::chrono::milliseconds>(doubled, Cap()).count()) * (1.0 + 0.1 * jitter)));
  if (error && error->retryAfter)
    return std::max(backoff,
                    std::min<std::chrono::milliseconds>(
                        *error->retryAfter, std::max(Cap(), std::chrono::milliseconds(15min))));
  return backoff;
}
