#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesRecords.h"
#include "RefreshSchedule.h"
#include "WatchClock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// The portal a refresher reads, and the front-end's words for the causes of its failures.
struct PortalToRead {
  PortalToRead(QString host, FailureHints hints = {})
      : host(std::move(host)), hints(std::move(hints)) {}
  QString host;
  FailureHints hints;
};

// Refreshes the quotes of one portal, once or on a schedule, on one connection with its
// cookies and never two at once, and says how each refresh ended: as the rules found it, and as
// the record a script or a bar is shown, with the last good quotes beside an error. A page
// without its quote is an error in the record, unlike in the window: a script or a bar must not
// take an empty box for a quote. What is done with a record is for whoever listens.
class Refresher : public QObject {
  Q_OBJECT

public:
  // Without a clock, it takes the system's.
  explicit Refresher(const PortalToRead &portal, const HttpTransport &transport = {},
                     WatchClock *clock = nullptr, QObject *parent = nullptr);

  // Loads and readies the transport now instead of at the first refresh, so that the first
  // costs what any costs; a failure is said by the refresh that needs it.
  void Prepare();
  // One refresh, with no schedule after it.
  void RefreshOnce();
  // Refreshes now and then on its schedule until it is stopped; from a state another watcher
  // left, the next refresh comes when it was due.
  void Watch(std::chrono::milliseconds interval, const WatchState &from = {});
  // Stops refreshing on its own, for a watcher that shows another's refreshes; a refresh under
  // way still ends as usual.
  void StopWatching();
  bool Watching() const { return watching; }

  // What a refresh asked for now comes to: taken (one under way takes it in, or one starts),
  // or held off by the schedule (a backoff, a Retry-After, which one request, or a hundred,
  // must not cut short), with when the next refresh is due instead, if one is.
  struct Asked {
    bool taken = false;
    std::optional<std::chrono::milliseconds> nextDue;
  };
  Asked RefreshNow();

  // The clock its due times and its records' times are read on.
  const WatchClock &Clock() const { return *clock; }

Q_SIGNALS:
  // The dollar quote, as soon as it is found, before the euro page is asked for.
  void UsdFound(const PageQuote &usd);
  // A refresh has ended, whichever way: as the rules found it, as its record, and where the
  // schedule stands now (no next due time outside a watch).
  void Refreshed(const QuotesOutcome &outcome, const RefreshRecord &record,
                 const WatchState &state);

private:
  void refresh();
  void refreshed(const QuotesOutcome &outcome);
  void onWoke();
  QString errorText(const HttpError &error, bool euroPage) const;

  TIdHTTP client;
  const PortalToRead portal;
  const QuotesPages pages;
  WatchClock *const clock;
  std::optional<RefreshSchedule> schedule; // once watching
  std::optional<FetchedQuotes> lastGood;
  std::optional<std::chrono::milliseconds> nextDue; // on the clock since boot
  bool refreshing = false;
  bool watching = false;
};
