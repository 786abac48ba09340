#include "CommandLine.h"
#include "ConsoleApplication.h"
#include "ConsoleRun.h"
#include "DescriptorLimit.h"
#include "Messages.h"
#include "Modules.h"
#include "SystemReason.h"
#include "Translations.h"
#include "WindowFetcher.h"
#include "WindowModule.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

namespace {
// A window needs somewhere to open: an X or Wayland display, or a platform named for Qt.
bool hasDisplay(const CommandLine &commandLine) {
  for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (!qEnvironmentVariableIsEmpty(variable))
      return true;
  return commandLine.platformNamed;
}

// An answer goes to stdout as Qt's parser writes one; one that reaches nobody (a closed stdout,
// a full disk, a reader gone) is a failure with its line, as a failed write of the quotes is. A
// refusal is the program's line on stderr.
int exitEarly(const EarlyExit &exit) {
  if (exit.exitCode != 0) {
    WriteErrorLine(exit.text);
    return exit.exitCode;
  }
  if (StandardOutputWasClosed()) {
    WriteErrorLine(Translations::translate("Main", "cannot write to stdout: it is closed"));
    return EXIT_FAILURE;
  }
  std::signal(SIGPIPE, SIG_IGN); // a reader gone is the write's EPIPE, told on its line
  if (std::fputs(qPrintable(exit.text), stdout) < 0 || std::fflush(stdout) != 0) {
    WriteErrorLine(
        Translations::translate("Main", "cannot write to stdout: %1").arg(SystemReason(errno)));
    return EXIT_FAILURE;
  }
  return exit.exitCode;
}

int runWindow(int &argc, char **argv, const CommandLine &commandLine, WindowFetcher fetcher) {
  const Loaded<QuotesWindowModule> module =
      LoadPackageModule<QuotesWindowModule>(PackageModule::Window);
  if (!module.table) {
    WriteErrorLine(Translations::translate("Main", "cannot open the window: %1").arg(module.error));
    return 1;
  }
  const QByteArray fetcherError = fetcher.error.toUtf8();
  const QByteArray unreachable = commandLine.hints.unreachable.toUtf8();
  const QByteArray certificate = commandLine.hints.certificate.toUtf8();
  const QByteArray notTls = commandLine.hints.notTls.toUtf8();
  // The window owns the fetcher's descriptors from here on.
  const QuotesWindowSettings settings{.fetcherChannel = fetcher.channel.Release(),
                                      .fetcherPid = int(fetcher.pid),
                                      .fetcherExit = fetcher.exit.Release(),
                                      .fetcherError = fetcherError.constData(),
                                      .unreachableHint = unreachable.constData(),
                                      .certificateHint = certificate.constData(),
                                      .notTlsHint = notTls.constData()};
  return module.table->windowMain(&argc, argv, &settings);
}

// libcurl's libraries bring GnuTLS (through OpenLDAP and librtmp), which the transport never
// uses: it speaks HTTP and HTTPS alone, over OpenSSL. Started at its load, GnuTLS would load
// p11-kit's modules and hold a mebibyte in every process that loads the transport. Set while
// the process has one thread, before any library reads its environment. A failure (no memory)
// is left unsaid: GnuTLS then starts as it always has, and costs only that memory.
void skipUnusedGnuTlsStart() {
  static_cast<void>(setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 1));
}
} // namespace

int main(int argc, char *argv[]) {
  skipUnusedGnuTlsStart();
  OpenClosedStandardDescriptors();
  InstallMessageHandler();
  FindExecutableFolder();
  const OrEarlyExit<CommandLine> read = ReadCommandLine(argc, argv);
  if (const EarlyExit *exit = std::get_if<EarlyExit>(&read))
    return exitEarly(*exit);
  const CommandLine &commandLine = std::get<CommandLine>(read);
  if (const std::optional<QString> refusal = MakeRoomForDescriptors()) {
    WriteErrorLine(*refusal);
    return EXIT_FAILURE;
  }
  if (commandLine.refresh) {
    const ConsoleApplication application(argc, argv);
    return RefreshSharedWatches();
  }
  if (commandLine.print) {
    // A watch that reads another's fetch may take over from it at any time, and load the
    // transport then.
    OpenPackageModules({PackageModule::Transport});
    ConsoleApplication application(argc, argv);
    return PrintQuotes({commandLine.quotesHost, commandLine.hints}, commandLine.transport,
                       commandLine.format, commandLine.watch, commandLine.watchWaits);
  }
  if (!hasDisplay(commandLine)) {
    WriteErrorLine(Translations::translate("Main", "there is no display to open the window on "
                                                   "(neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                                   "--print needs none"));
    return EXIT_FAILURE;
  }
  // The fetcher first, while the process has one thread; the window module after it, so that
  // the fetcher holds nothing of the window's.
  WindowFetcher fetcher =
      StartWindowFetcher(argc, argv, {commandLine.quotesHost, commandLine.transport});
  OpenPackageModules({PackageModule::Window});
  return runWindow(argc, argv, commandLine, std::move(fetcher));
}
