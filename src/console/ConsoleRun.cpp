#include "ConsoleRun.h"

#include "Confinement.h"
#include "ConsoleApplication.h"
#include "MeetingPlace.h"
#include "Messages.h"
#include "QuotesRecords.h"
#include "SharedWatch.h"
#include "Translations.h"
#include "WatchMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLocale>

#include <algorithm>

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

enum class RefreshAnswer { None, Taken, HeldOff, Silent };

// Asks one fetcher, within what is left of the deadline. The latest record comes first, to
// every watch that attaches; then the answer, the held-off one with when the watch refreshes.
RefreshAnswer askToRefresh(const QString &socketPath, const QDeadlineTimer &deadline,
                           std::chrono::milliseconds &next) {
  QLocalSocket fetcher;
  fetcher.connectToServer(socketPath);
  if (!fetcher.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000))) ||
      !SameUser(fetcher, getuid()))
    return RefreshAnswer::None;
  fetcher.write(RefreshRequest);
  while (!deadline.hasExpired() &&
         (fetcher.canReadLine() || fetcher.waitForReadyRead(int(deadline.remainingTime())))) {
    while (fetcher.canReadLine()) {
      const QByteArray line = fetcher.readLine(MaxWatchMessage + 1);
      if (line == RefreshTaken)
        return RefreshAnswer::Taken;
      if (const std::optional<std::chrono::milliseconds> due = HeldOffUntil(
              line, TimeSinceBoot() + RefreshSchedule(MaxWatchInterval).LongestWait())) {
        next = *due;
        return RefreshAnswer::HeldOff;
      }
    }
    if (fetcher.bytesAvailable() > MaxWatchMessage)
      return RefreshAnswer::Silent;
  }
  return RefreshAnswer::Silent;
}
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
  // One deadline for all: a watch that never answers must not hang a bar's click.
  const QDeadlineTimer deadline(RefreshDeadline);
  int taken = 0;
  int silent = 0;
  std::optional<std::chrono::milliseconds> heldOffUntil;
  for (const QString &name :
       folder.entryList({QStringLiteral("watch-*.sock")}, QDir::System | QDir::NoSymLinks)) {
    std::chrono::milliseconds next{};
    switch (askToRefresh(folder.filePath(name), deadline, next)) {
    case RefreshAnswer::Taken:
      ++taken;
      break;
    case RefreshAnswer::HeldOff:
      heldOffUntil = heldOffUntil ? std::min(*heldOffUntil, next) : next;
      break;
    case RefreshAnswer::Silent:
      ++silent;
      break;
    case RefreshAnswer::None:
      break;
    }
  }
  if (taken > 0)
    return 0;
  if (heldOffUntil) {
    const QDateTime now = QDateTime::currentDateTime();
    WriteErrorLine(
        translate("SharedWatch", "the watch holds off a failing portal and refreshes %1")
            .arg(MomentInWords(now.addMSecs((*heldOffUntil - TimeSinceBoot()).count()), now)));
    return 0;
  }
  if (silent > 0) {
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
                std::optional<std::chrono::seconds> watch) {
  Refresher refresher(portal, transport);
  RecordWriter writer(format, stdout);
  QObject::connect(&writer, &RecordWriter::Done, &QCoreApplication::exit);
  const QList<quint16> ports = TcpPortsToReach(portal.host, transport);
  if (!watch) {
    QObject::connect(&refresher, &Refresher::Refreshed, &writer,
                     [&writer](const QuotesOutcome &, const RefreshRecord &record,
                               const WatchState &) { writer.ShowLast(record); });
    ConfineOrSaySo({.writableFolder = {},
                    .writableFolderRole = {},
                    .tcpPorts = ports,
                    .everyThread = false,
                    .calls = ConsoleCalls(false)});
    refresher.RefreshOnce();
    return QCoreApplication::exec();
  }
  const WatchSignals watchSignals;
  SharedWatch shared(refresher, writer, *watch, portal, transport);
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
