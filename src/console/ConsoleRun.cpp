#include "ConsoleRun.h"

#include "Confinement.h"
#include "ConsoleApplication.h"
#include "MeetingPlace.h"
#include "Messages.h"
#include "QuotesRecords.h"
#include "SharedWatch.h"
#include "Translations.h"
#include "WatchClient.h"
#include "WatchMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <csignal>

#include <unistd.h>

using namespace std::chrono_literals;

using Translations::translate;

namespace {
// What a console run never asks of the kernel: to run a program, to trace another process;
// and, unless it serves a watch's peers on its socket, to bind or listen.
SystemCallRules ConsoleCalls(bool serves) {
  return {.internetSockets = true,
          .localSockets = true,
          .execute = false,
          .writeFiles = true,
          .listen = serves,
          .trace = false,
          .everyThread = false};
}

// How long --refresh waits for the watches' answers, all of them together.
constexpr auto RefreshDeadline = 5s;

// Asks every fetcher at once to refresh, each through the client side of the watch's protocol,
// and is done once each has answered, refused or gone, or at the deadline, which a watch that
// never answers must not stretch: a bar's click ends. The latest record comes first to every
// client that connects; then the answer.
class WatchesAsked : public QObject {
public:
  WatchesAsked(const QStringList &sockets, const WatchClock &clock) {
    for (const QString &socket : sockets) {
      auto *client = new WatchClient(clock, {}, MaxWatchInterval, {}, this);
      pending.append(client);
      connect(client, &WatchClient::Attached, this, [this, client] {
        ours.append(client);
        client->AskToRefresh();
      });
      connect(client, &WatchClient::RefreshAnswered, this,
              [this, client](std::optional<std::chrono::milliseconds> until) {
                if (!until)
                  ++taken;
                else
                  heldOffUntil = heldOffUntil ? std::min(*heldOffUntil, *until) : *until;
                settle(client, true);
              });
      // Not there, another user's, or no watch at all: none of this user's to ask.
      connect(client, &WatchClient::Unreachable, this, [this, client] { settle(client); });
      connect(client, &WatchClient::Refused, this, [this, client] { settle(client); });
      connect(client, &WatchClient::Gone, this, [this, client] { settle(client); });
      client->Connect(socket);
    }
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
      for (WatchClient *client : QList(pending))
        settle(client);
    });
    deadline.start(RefreshDeadline);
  }
  bool Done() const { return pending.isEmpty(); }

  int taken = 0;
  int silent = 0; // of this user's, but unanswered
  std::optional<std::chrono::milliseconds> heldOffUntil;

private:
  // Done with a client: one of this user's that did not answer is silent.
  void settle(WatchClient *client, bool answered = false) {
    if (!pending.removeOne(client))
      return;
    client->disconnect(this);
    if (!answered && ours.contains(client))
      ++silent;
    if (pending.isEmpty())
      QCoreApplication::exit(0);
  }

  QList<WatchClient *> pending; // children
  QList<WatchClient *> ours;    // of this user's: they attached
  QTimer deadline;
};
} // namespace

int RefreshSharedWatches() {
  const MeetingPlace place = FindMeetingPlace();
  if (place.folder.isEmpty()) {
    WriteErrorLine(translate("SharedWatch", "no watch to refresh: %1").arg(place.why));
    return 1;
  }
  // It only asks: it makes no file, connects to no TCP port and runs nothing.
  ConfineOrSaySo({.writableFolder = {},
                  .writableFolderRole = {},
                  .tcpPorts = {},
                  .everyThread = false,
                  .calls = ConsoleCalls(false)});
  const QDir folder(place.folder);
  QStringList sockets;
  for (const QString &name :
       folder.entryList({QStringLiteral("watch-*.sock")}, QDir::System | QDir::NoSymLinks))
    sockets << folder.filePath(name);
  const SystemClock clock;
  const WatchesAsked asked(sockets, clock);
  if (!asked.Done())
    QCoreApplication::exec();
  if (asked.taken > 0)
    return 0;
  if (asked.heldOffUntil) {
    const QDateTime now = QDateTime::currentDateTime();
    WriteErrorLine(translate("SharedWatch", "the watch holds off a failing portal and refreshes %1")
                       .arg(MomentInWords(
                           now.addMSecs((*asked.heldOffUntil - TimeSinceBoot()).count()), now)));
    return 0;
  }
  if (asked.silent > 0) {
    constexpr int seconds = std::chrono::seconds(RefreshDeadline).count();
    WriteErrorLine(translate("SharedWatch",
                             "a watch of yours did not answer within %n seconds (is it stopped?)",
                             nullptr, seconds));
    return 1;
  }
  WriteErrorLine(translate("SharedWatch", "no watch of yours is running to refresh (quotes "
                                          "--print --watch SECONDS starts one)"));
  return 1;
}

int PrintQuotes(const PortalToRead &portal, const HttpTransport &transport, QuotesFormat format,
                std::optional<std::chrono::seconds> watch, const WatchWaits &waits) {
  // A reader that has gone is the write's EPIPE, which the writer tells as the run's end, not
  // a signal that ends the process before it can say how.
  std::signal(SIGPIPE, SIG_IGN);
  Refresher refresher(portal, transport);
  RecordWriter writer(format, stdout);
  QObject::connect(&writer, &RecordWriter::Done, &QCoreApplication::exit);
  const QList<quint16> ports = TcpPortsToReach(portal.host, transport);
  if (!watch) {
    QObject::connect(&refresher, &Refresher::Refreshed, &writer,
                     [&writer](const QuotesOutcome &, const RefreshRecord &record,
                               const WatchState &) { writer.ShowLast(record); });
    writer.WriteOneRecord();
    ConfineOrSaySo({.writableFolder = {},
                    .writableFolderRole = {},
                    .tcpPorts = ports,
                    .everyThread = false,
                    .calls = ConsoleCalls(false)});
    refresher.RefreshOnce();
    return QCoreApplication::exec();
  }
  const WatchSignals watchSignals;
  SharedWatch shared(refresher, writer, *watch, portal, transport, waits);
  QObject::connect(&watchSignals, &WatchSignals::Terminate, [] { QCoreApplication::exit(0); });
  QObject::connect(&watchSignals, &WatchSignals::RefreshNow, &shared, &SharedWatch::RefreshNow);
  const MeetingPlace place = FindMeetingPlace();
  // The watch serves its peers on a socket in its folder: it binds and listens there.
  ConfineOrSaySo({.writableFolder = place.folder,
                  .writableFolderRole = translate("Confinement", "the watch's folder"),
                  .tcpPorts = ports,
                  .everyThread = false,
                  .calls = ConsoleCalls(true)});
  shared.Start(place);
  return QCoreApplication::exec();
}
