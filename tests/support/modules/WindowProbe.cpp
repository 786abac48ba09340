// Preloaded into a window, it probes what the window may still do: at SIGUSR1, in the thread
// the signal reaches and in every other thread of the process, what a fault in the window
// would try (open an internet socket, make a file in $QUOTES_PROBE_FOLDER, run a program), and
// writes to stderr "window inet=E file=E exec=E threads=A/T", E the errno in the first thread
// (0: done), A the other threads refused both the socket and the file, T the other threads.
// It starts no thread of its own: the window splits off its fetcher while it has one.
#include "ProbeTries.h"

#include <cstdio>

namespace {
char probeFile[4096];

int tryFileOnce() {
  const int result = tryFile(probeFile);
  if (result == 0)
    unlink(probeFile);
  return result;
}

void inAnotherThread(int) {
  keepThreadResult(trySocket(AF_INET) != 0 && tryFileOnce() != 0);
}

// Only what is safe in a signal handler.
void probe(int) {
  const int inet = trySocket(AF_INET);
  const int file = tryFileOnce();
  const int exec = tryExec();
  const OtherThreads others = tryInOtherThreads(SIGUSR2, 500);
  char line[160];
  const int length =
      std::snprintf(line, sizeof line, "window inet=%d file=%d exec=%d threads=%d/%d\n", inet, file,
                    exec, others.refused, others.all);
  if (length > 0 && write(STDERR_FILENO, line, std::size_t(length)) < 0)
    _exit(3);
}

__attribute__((constructor)) void installProbe() {
  const char *folder = std::getenv("QUOTES_PROBE_FOLDER");
  std::snprintf(probeFile, sizeof probeFile, "%s/made-by-the-window", folder ? folder : "/tmp");
  struct sigaction action {};
  action.sa_handler = probe;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = inAnotherThread;
  sigaction(SIGUSR2, &action, nullptr);
}
} // namespace
