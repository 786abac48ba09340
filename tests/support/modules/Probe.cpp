// A transport of this build that reads no network: at each download it tries, in the thread
// that downloads and in every other thread of the process, what a parser gone wrong would try
// (make a file in $QUOTES_PROBE_FOLDER, run a program, connect to the loopback port
// $QUOTES_PROBE_OTHER_PORT, bind a port, open a local socket as a display's or a bus's client
// does), and answers with a page whose quote says what each got:
// "file=E exec=E connect=E bind=E local=E threads=A/T download=N", E the errno (0: done), A the
// other threads that tried to make a file and were refused, T the other threads there were, N the
// download's count. Where $QUOTES_PROBE_REPORT_PORT names a loopback port (the portal's, which a
// confined process may reach), it also tries once, a moment after it is made, and sends what it
// got there as a line, "download=0": a window it runs in needs no click for that.
#include "BuildIdentity.h"
#include "Downloader.h"
#include "ProbeTries.h"
#include "Quotes.h"

#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include <netinet/in.h>

namespace {
char threadFile[4096];

// In whichever thread the signal reaches: only what is safe in a signal handler.
void tryInThisThread(int) {
  keepThreadResult(tryFile(threadFile) != 0);
}

int errnoOf(int result) {
  return result < 0 ? errno : 0;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(port));
  return address;
}

int tryConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const int result =
      errnoOf(connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address));
  close(fd);
  return result;
}

int tryBind() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(0);
  const int result =
      errnoOf(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address));
  close(fd);
  return result;
}

// Every other thread of the process makes its own try; returns "refused/all".
std::string otherThreadsTried() {
  struct sigaction action {};
  action.sa_handler = tryInThisThread;
  sigaction(SIGUSR2, &action, nullptr);
  const OtherThreads others = tryInOtherThreads(SIGUSR2, 200);
  return std::to_string(others.refused) + '/' + std::to_string(others.all);
}

std::string probe(int download) {
  const char *folder = std::getenv("QUOTES_PROBE_FOLDER");
  const char *otherPort = std::getenv("QUOTES_PROBE_OTHER_PORT");
  const std::string base = folder ? folder : "/tmp";
  std::snprintf(threadFile, sizeof threadFile, "%s/made-by-a-thread", base.c_str());
  return "file=" + std::to_string(tryFile((base + "/made").c_str())) +
         " exec=" + std::to_string(tryExec()) +
         " connect=" + std::to_string(tryConnect(otherPort ? std::atoi(otherPort) : 9)) +
         " bind=" + std::to_string(tryBind()) + " local=" + std::to_string(trySocket(AF_UNIX)) +
         " threads=" + otherThreadsTried() + " download=" + std::to_string(download);
}

void report(int port, const std::string &said) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
    const std::string line = said + '\n';
    if (write(fd, line.data(), line.size()) < 0)
      std::perror("probe report");
  }
  close(fd);
}

class ProbeDownloader : public Downloader {
public:
  ProbeDownloader() {
    if (const char *port = std::getenv("QUOTES_PROBE_REPORT_PORT"))
      QTimer::singleShot(200, &context, [port = std::atoi(port)] { report(port, probe(0)); });
  }

  void Get(const PageUrl &, DownloadSettings, Continuation continuation) override {
    const std::string said = probe(++downloads);
    std::string page = "<html>";
    page.append(QuoteStartMarker).append(said).append(QuoteEndMarker).append("</html>");
    busy = true;
    QTimer::singleShot(0, &context,
                       [this, continuation = std::move(continuation), page = std::move(page)] {
                         busy = false;
                         Deliver(continuation, HttpResponse(page, "utf-8", 1 << 20));
                       });
  }
  bool Busy() const override { return busy; }

private:
  QObject context; // the delivery goes with the downloader
  bool busy = false;
  int downloads = 0;
};

Downloader *makeProbe() {
  return std::make_unique<ProbeDownloader>().release(); // the client owns it
}
} // namespace

QUOTES_MODULE_NOTE(probeNote, PackageModule::Transport, QuotesTransportModule::InterfaceVersion,
                   QUOTES_BUILD_IDENTITY);

extern "C" Q_DECL_EXPORT const QuotesTransportModule quotes_transport_module{.makeDownloader =
                                                                                 &makeProbe};
