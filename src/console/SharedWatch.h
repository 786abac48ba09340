#pragma once

#include "Descriptor.h"
#include "IdHTTP.h"
#include "MeetingPlace.h"
#include "RecordWriter.h"
#include "Refresher.h"
#include "WatchClient.h"
#include "WatchServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

#include <unistd.h>

// One fetch for all of a user's watches of one portal: the --watch processes of one user that
// read the same portal the same way (host, CA, proxy and interval) meet at a local socket in
// $XDG_RUNTIME_DIR/quotes. The one that holds the meeting's lock is the fetcher: it refreshes
// on its schedule and sends each refresh's record, with where its schedule stands, to the
// others, which write it in their own format and cost no wake-up in between. When the fetcher
// ends, however it ends, one of them takes the lock (the kernel lets it go with the process)
// and goes on with the schedule where it stood; the others attach to it.
//
// An attached watch knows when the next record is due. A fetcher that has sent none a few
// seconds after it was due is asked whether it is there, which it answers at once even while
// a slow portal keeps its fetch waiting; one that does not answer is taken for stopped (Ctrl-Z,
// a bar hidden): the watch says so once and stands in, fetching on its own with the schedule
// where it stood, until the fetcher answers again and the watch writes its records again.
//
// The lock settles who fetches, so no process ever removes a socket another one listens on:
// only the lock's holder unlinks and binds. Both sides check the other's user id, the folder
// must be the user's own and no one else's to read, and every message is bounded and checked;
// anything else, and the watch fetches on its own, saying so once.
//
// This is the election between the two sides, the serving one (WatchServer) and the attached
// one (WatchClient); what each does with its peer is written at its head. The watch's role
// changes only so:
//
//   role        | when                                          | becomes     | and
//   ------------+-----------------------------------------------+-------------+-----------------
//   Looking     | it takes the lock and listens                 | Serving     | fetches
//   Looking     | it attaches to the fetcher                    | Attached    | expects a record
//   Looking     | no fetcher answers, attempt after attempt     | Alone       | says why
//   Attached    | the fetcher is silent when asked              | StandingIn  | says so, fetches
//   StandingIn  | a record comes from the fetcher               | Attached    | stops fetching
//   StandingIn  | it takes the lock and listens                 | Serving     | keeps its schedule
//   Attached    | the fetcher goes                              | Looking     | takes over or
//               |                                               |             | attaches again
//   Serving     | it can listen no more                         | Alone       | lets the lock go
//   any         | the fetcher is refused, or the lock or server | Alone       | says why
//               | cannot be had                                 |             |
class SharedWatch : public QObject {
  Q_OBJECT

public:
  // The refresher fetches when this watch does; the writer writes the records, fetched or
  // received. Both are the watch's own.
  SharedWatch(Refresher &refresher, RecordWriter &writer, std::chrono::milliseconds interval,
              const PortalToRead &portal, const HttpTransport &transport,
              QObject *parent = nullptr);
  ~SharedWatch() override;

  // In the place found, or alone where none was.
  void Start(const MeetingPlace &place);
  // SIGUSR1: the fetcher refreshes now; an attached watch asks the fetcher to.
  void RefreshNow();
  // The user its fetcher and its peers must be: this process's own, unless a test, which
  // cannot be another user, names another to see both checks refuse.
  void ExpectUser(uid_t expected) {
    client.ExpectUser(expected);
    server.ExpectUser(expected);
  }

private:
  // What this watch is to the others.
  enum class Role {
    Looking,    // for the lock, or for a fetcher to attach to
    Serving,    // holds the lock: fetches, and sends each record to those attached
    Attached,   // writes the fetcher's records
    StandingIn, // attached to a fetcher that stopped answering: fetches until it answers
    Alone,      // fetches on its own, shared with no other
  };

  void fetch();
  void fetchAlone(const QString &why);
  bool tryToFetch();
  void attach();
  void onAttached();
  void onUnreachable();
  void onRecord(const WatchMessage &message, const QByteArray &line);
  void onBusy();
  void onSilent();
  void onFetcherGone();
  void onRefreshed(const QuotesOutcome &outcome, const RefreshRecord &record,
                   const WatchState &state);
  QByteArray answerRefresh();

  Refresher &refresher;
  RecordWriter &writer;
  const std::chrono::milliseconds interval;
  const PortalToRead portal;
  const QByteArray key;
  QString socketPath;
  Descriptor lock;

  // The fetcher's side, which serves whatever the role: a watch that stands in keeps its own
  // refreshes there, and one that is attached the fetcher's, should it take over.
  WatchServer server;

  Role role = Role::Looking;

  // The attached side.
  WatchClient client;
  std::optional<WatchState> fetcherState;
  QByteArray lastShown; // the fetcher's latest record, as it came
  QTimer retry;
  int attempts = 0;
  int drops = 0; // of this watch by a fetcher, before a record came
  bool recordSinceAttached = false;
};
