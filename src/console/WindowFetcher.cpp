#include "WindowFetcher.h"

#include "Confinement.h"
#include "ConsoleApplication.h"
#include "FetcherMessages.h"
#include "Messages.h"
#include "Modules.h"
#include "Quotes.h"
#include "Refresher.h"
#include "SystemReason.h"
#include "Translations.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using Translations::translate;

namespace {
// What a request from the window may take; anything longer is no request.
constexpr qsizetype MaxRequest = 64;

// Ends with its parent, whichever way that ends: no fetcher outlives its window.
bool endsWithParent(pid_t parent) {
  return prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0 && getppid() == parent;
}

// Writes all of bytes to a descriptor that blocks; false once the reader has gone.
bool writeAll(int fd, QByteArrayView bytes) {
  while (!bytes.isEmpty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::size_t(bytes.size()));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes = bytes.sliced(written);
  }
  return true;
}

// The fetch process: the console's refresher, with its client and cookies, asked over the
// channel from the fetcher. Its answers go out as the channel takes them, from the event loop.
class FetchProcess : public QObject {
public:
  FetchProcess(int channel, const WindowFetcherSettings &settings)
      : channel(channel), refresher(PortalToRead(settings.quotesHost), settings.transport),
        readable(channel, QSocketNotifier::Read), writable(channel, QSocketNotifier::Write) {
    // Loaded and readied now, so that the window's first click costs what any click costs.
    refresher.Prepare();
    writable.setEnabled(false);
    connect(&readable, &QSocketNotifier::activated, this, &FetchProcess::onReadable);
    connect(&writable, &QSocketNotifier::activated, this, &FetchProcess::onWritable);
    connect(&refresher, &Refresher::UsdFound, this,
            [this](const PageQuote &usd) { send(UsdFoundMessage(usd)); });
    connect(&refresher, &Refresher::Refreshed, this,
            [this](const QuotesOutcome &outcome) { send(RefreshDoneMessage(outcome)); });
  }

private:
  void onReadable() {
    std::array<char, 256> buffer{};
    const ssize_t got = ::read(channel, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      return;
    if (got <= 0) {
      QCoreApplication::exit(0);
      return;
    }
    requests.append(buffer.data(), got);
    for (qsizetype end; (end = requests.indexOf('\n')) >= 0;) {
      const QByteArray line = requests.left(end + 1);
      requests.remove(0, end + 1);
      // A refresh asked while one runs is the same refresh: its answer serves both.
      if (line == FetchRequest)
        refresher.RefreshOnce();
    }
    if (requests.size() > MaxRequest)
      requests.clear();
  }

  void send(const QByteArray &message) {
    unsent += message;
    onWritable();
  }

  void onWritable() {
    while (!unsent.isEmpty()) {
      const ssize_t written =
          ::send(channel, unsent.constData(), std::size_t(unsent.size()), MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR)
        continue;
      if (written < 0 && errno == EAGAIN)
        break;
      if (written <= 0) {
        QCoreApplication::exit(0);
        return;
      }
      unsent.remove(0, written);
    }
    writable.setEnabled(!unsent.isEmpty());
  }

  const int channel;
  Refresher refresher;
  QSocketNotifier readable;
  QSocketNotifier writable;
  QByteArray requests;
  QByteArray unsent;
};

[[noreturn]] void runFetchProcess(int channel, int argc, char **argv,
                                  const WindowFetcherSettings &settings) {
  if (fcntl(channel, F_SETFL, O_NONBLOCK) != 0)
    std::_Exit(EXIT_FAILURE);
  int exitCode = EXIT_FAILURE;
  {
    ConsoleApplication application(argc, argv);
    const FetchProcess process(channel, settings);
    exitCode = QCoreApplication::exec();
  }
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// The fetcher's side of one fetch process.
struct FetchChild {
  pid_t pid = -1;
  Descriptor channel;
  QByteArray partial; // the start of a line not yet relayed
};

std::optional<FetchChild> startFetchProcess(int window, int argc, char **argv,
                                            const WindowFetcherSettings &settings) {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    WriteErrorLine(
        translate("WindowFetcher", "cannot start a fetch process: %1").arg(SystemReason(errno)));
    return std::nullopt;
  }
  Descriptor ours(ends[0]);
  Descriptor theirs(ends[1]);
  const pid_t fetcher = getpid();
  const pid_t child = fork();
  if (child < 0) {
    WriteErrorLine(
        translate("WindowFetcher", "cannot start a fetch process: %1").arg(SystemReason(errno)));
    return std::nullopt;
  }
  if (child == 0) {
    ::close(window);
    ours.Reset();
    if (!endsWithParent(fetcher))
      std::_Exit(EXIT_FAILURE);
    runFetchProcess(theirs.get(), argc, argv, settings);
  }
  return FetchChild{child, std::move(ours), {}};
}

// How a fetch process ended, once its channel has: ended for good, if it had not yet.
FetchEnded reap(pid_t child) {
  ::kill(child, SIGKILL); // our own child, not yet waited for: its id is still its own
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return {.bySignal = true, .code = WTERMSIG(status)};
  return {.bySignal = false, .code = WEXITSTATUS(status)};
}

// Relays a fetch process's complete lines to the window as they come; the start of a line
// waits for its end, so that a process that ends in the middle of one sends the window nothing
// of it. A line too long for the channel goes on as it is, for the window to refuse.
bool relay(FetchChild &child, int window, QByteArrayView bytes) {
  child.partial.append(bytes);
  const qsizetype end = child.partial.lastIndexOf('\n');
  const qsizetype complete = end >= 0                                   ? end + 1
                             : child.partial.size() > MaxFetcherMessage ? child.partial.size()
                                                                        : 0;
  if (complete == 0)
    return true;
  const bool written = writeAll(window, QByteArrayView(child.partial).first(complete));
  child.partial.remove(0, complete);
  return written;
}

[[noreturn]] void runFetcher(Descriptor window, int argc, char **argv,
                             const WindowFetcherSettings &settings) {
  std::signal(SIGPIPE, SIG_IGN);
  // Its own descriptor of the transport, opened before it reads anything.
  OpenPackageModules({PackageModule::Transport});
  // No file anywhere, nothing run, no port bound, no other process read, no display or bus
  // reached (no local socket but the pairs it makes); TCP only where a refresh goes. The fetch
  // processes it starts are held by the same walls.
  // A refusal is said; a kernel that offers no confinement at all, the window says.
  const Confinement confinement =
      Confine({.writableFolder = {},
               .writableFolderRole = {},
               .tcpPorts = TcpPortsToReach(settings.quotesHost, settings.transport),
               .everyThread = false,
               .calls = {.internetSockets = true,
                         .localSockets = false,
                         .execute = false,
                         .writeFiles = false,
                         .listen = false,
                         .trace = false,
                         .everyThread = false}});
  if (confinement.refusal)
    WriteErrorLine(translate("Confinement", "cannot confine itself, going on without: %1")
                       .arg(*confinement.refusal));
  std::optional<FetchChild> child = startFetchProcess(window.get(), argc, argv, settings);
  QByteArray requests;
  for (;;) {
    std::array<pollfd, 2> watched{
        {{window.get(), POLLIN, 0}, {child ? child->channel.get() : -1, POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    std::array<char, 64 * 1024> buffer{};
    if (child && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(child->channel.get(), buffer.data(), buffer.size());
      if (got > 0) {
        if (!relay(*child, window.get(), QByteArrayView(buffer.data(), got)))
          break;
      } else if (got == 0 || errno != EINTR) {
        const FetchEnded ended = reap(child->pid);
        child.reset();
        if (!writeAll(window.get(), FetchEndedMessage(ended)))
          break;
      }
    }
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::read(window.get(), buffer.data(), buffer.size());
      if (got == 0 || (got < 0 && errno != EINTR))
        break; // the window has gone
      requests.append(buffer.data(), std::max<ssize_t>(got, 0));
      for (qsizetype end; (end = requests.indexOf('\n')) >= 0;) {
        const QByteArray line = requests.left(end + 1);
        requests.remove(0, end + 1);
        if (line == StopRequest && child) {
          const FetchEnded ended = reap(child->pid);
          child.reset();
          if (!writeAll(window.get(), FetchEndedMessage(ended)))
            break;
        } else if (line == FetchRequest) {
          if (!child)
            child = startFetchProcess(window.get(), argc, argv, settings);
          if (!child) {
            // No process to fetch with: the window hears it as one that ended at once.
            if (!writeAll(window.get(), FetchEndedMessage({.bySignal = false, .code = 1})))
              break;
          } else if (!writeAll(child->channel.get(), FetchRequest)) {
            continue; // the process has ended: its channel says so on the next turn
          }
        }
      }
      if (requests.size() > MaxRequest)
        requests.clear();
    }
  }
  if (child)
    reap(child->pid);
  std::_Exit(0);
}
} // namespace

namespace {
WindowFetcher noFetcher(QString why) {
  return {.channel = {}, .pid = -1, .exit = {}, .error = std::move(why)};
}
} // namespace

WindowFetcher StartWindowFetcher(int argc, char **argv, const WindowFetcherSettings &settings) {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
    return noFetcher(SystemReason(errno));
  Descriptor windowEnd(ends[0]);
  Descriptor fetcherEnd(ends[1]);
  const pid_t window = getpid();
  const pid_t child = fork();
  if (child < 0)
    return noFetcher(SystemReason(errno));
  if (child == 0) {
    windowEnd.Reset();
    if (!endsWithParent(window))
      std::_Exit(EXIT_FAILURE);
    runFetcher(std::move(fetcherEnd), argc, argv, settings);
  }
  fetcherEnd.Reset();
  if (fcntl(windowEnd.get(), F_SETFL, O_NONBLOCK) != 0)
    return noFetcher(SystemReason(errno));
  const int exit = int(syscall(SYS_pidfd_open, child, 0));
  return {.channel = std::move(windowEnd), .pid = child, .exit = Descriptor(exit), .error = {}};
}
