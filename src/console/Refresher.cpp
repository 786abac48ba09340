/*
 * Runs refreshes one at a time and turns each outcome into a record and, in a watch, into the next
 * wake-up. Control goes round: refresh() starts the page reads, refreshed() computes the wait and
 * arms the clock, and onWoke() starts the next. Whatever leads to refresh() checks the refreshing
 * flag first, since refresh() itself does not.
 */
#include "Refresher.h"

#include "ErrorReport.h"
#include "Translations.h"

#include <QRandomGenerator>

#include <algorithm>
#include <tuple>

using namespace std::chrono_literals;

using Translations::translate;

Refresher::Refresher(const PortalToRead &portal, const HttpTransport &transport, WatchClock *clock,
                     QObject *parent)
    : QObject(parent), portal(portal), pages(QuotesPagesOn(portal.host)),
      clock(clock ? clock : new SystemClock(this)) {
  SetQuotesRequestProfile(client);
  client.Transport = transport;
  // The member, not the parameter of the same name, which may be null.
  connect(this->clock, &WatchClock::Woke, this, &Refresher::onWoke);
}

void Refresher::Prepare() {
  std::ignore = client.LoadTransport();
}

void Refresher::RefreshOnce() {
  if (!refreshing)
    refresh();
}

void Refresher::Watch(std::chrono::milliseconds interval, const WatchState &from) {
  watching = true;
  // Set even while a refresh is under way, because refreshed() dereferences the schedule as soon
  // as watching is true.
  schedule.emplace(interval, from.counts);
  lastGood = from.lastGood;
  if (refreshing)
    return; // the refresh under way schedules the next
  // A due time from another watch is data: never further ahead than this schedule could wait.
  const auto due =
      from.nextDue ? std::min(*from.nextDue - clock->SinceBoot(), schedule->LongestWait()) : 0ms;
  // No due time, or one already past, refreshes at once: due at 100 s with the clock at 103 s
  // gives -3 s.
  if (due <= 0ms)
    return refresh();
  nextDue = clock->SinceBoot() + due;
  clock->WakeAfter(due);
}

void Refresher::StopWatching() {
  watching = false;
  clock->Cancel();
}

Refresher::Asked Refresher::RefreshNow() {
  if (refreshing)
    return {.taken = true, .nextDue = {}};
  // The schedule is read only when watching, which Watch() sets together with it. After
  // StopWatching() nextDue keeps its old value, so it is withheld here.
  if (!watching || schedule->Counted().failures > 0)
    return {.taken = false, .nextDue = watching ? nextDue : std::nullopt};
  refresh();
  return {.taken = true, .nextDue = {}};
}

void Refresher::onWoke() {
  // A wake-up that comes early is armed again for the rest: due at 60 s, woken at 58 s, it waits 2
  // s more.
  if (watching && !refreshing && nextDue && *nextDue <= clock->SinceBoot())
    refresh();
  else if (watching && !refreshing && nextDue)
    clock->WakeAfter(*nextDue - clock->SinceBoot());
}

void Refresher::refresh() {
  // A refresh asked for ahead of time would otherwise leave the old wake-up armed.
  clock->Cancel();
  refreshing = true;
  RefreshQuotes(client, pages,
                {.usdFound = [this](const PageQuote &usd) { Q_EMIT UsdFound(usd); },
                 .done = [this](const QuotesOutcome &outcome) { refreshed(outcome); }});
}

void Refresher::refreshed(const QuotesOutcome &outcome) {
  // Cleared before the signal below, so that a listener can start another refresh from it.
  refreshing = false;
  const std::optional<QString> missing = outcome.MissingQuote();
  RefreshRecord record{
      .host = portal.host, .at = clock->Now(), .quotes = {}, .error = {}, .lastGood = {}};
  if (outcome.error || missing) {
    // The dollar page is read first, so a dollar quote in hand means that the euro page failed.
    record.error = outcome.error ? errorText(*outcome.error, outcome.usd.has_value())
                                 : ErrorReportText(*missing);
    record.lastGood = lastGood;
  } else {
    lastGood = FetchedQuotes{outcome.usd->text, outcome.eur->text, record.at, clock->SinceBoot()};
    record.quotes = lastGood;
  }
  if (watching) {
    // Maps a draw from [0, 1) to [-1, 1): 0.75 becomes 0.5.
    const double jitter = QRandomGenerator::global()->generateDouble() * 2 - 1;
    const std::chrono::milliseconds wait =
        schedule->After(outcome.error, missing.has_value(), jitter);
    nextDue = clock->SinceBoot() + wait;
    clock->WakeAfter(wait);
  }
  Q_EMIT Refreshed(outcome, record,
                   {.counts = schedule ? schedule->Counted() : ScheduleCounts{},
                    .lastGood = lastGood,
                    .nextDue = watching ? nextDue : std::nullopt});
}

// Which page failed, and why, with a hint where one leads the user out. A redirect is not
// followed, but a script is told where it points, and, for a portal that has moved to HTTPS on
// the same host, what to give --host.
QString Refresher::errorText(const HttpError &error, bool euroPage) const {
  // A status line is shown as the portal sent it, whatever its first letter.
  const QString told = ErrorMessage(error, portal.hints);
  const QString why = error.kind == HttpError::Kind::Protocol ? told : PartAfterColon(told);
  const QString message =
      ErrorReportText(euroPage ? translate("PrintQuotes", "the euro page: %1").arg(why)
                               : translate("PrintQuotes", "the dollar page: %1").arg(why));
  if (error.location.isEmpty())
    return message;
  const QUrl usdPage = pages.usd.Url();
  // A relative location takes the page's own scheme and host, so it never passes for a move to
  // HTTPS.
  const QUrl target = usdPage.resolved(QUrl(error.location));
  if (usdPage.scheme() == u"http" && target.scheme() == u"https" &&
      target.host() == usdPage.host()) {
    QUrl portal;
    portal.setScheme(QStringLiteral("https"));
    portal.setHost(target.host());
    portal.setPort(target.port());
    return ErrorReportText(translate("PrintQuotes", "%1 It points to %2; use --host %3")
                               .arg(message, error.location, portal.toString()));
  }
  return ErrorReportText(
      translate("PrintQuotes", "%1 It points to %2").arg(message, error.location));
}
