// Preloaded into a window, it probes what the window may still do: at SIGUSR1, in the thread
// the signal reaches and in every other thread of the process, what a fault in the window
// would try (open an internet socket, make a file in $QUOTES_PROBE_FOLDER, run a program), and
// writes to stderr "window inet=E file=E exec=E threads=A/T", E the errno in the first thread
// (0: done), A the other threads refused both the socket and the file, T the other threads.
// It starts no thread of its own: the window splits off its fetcher while it has one.
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::array<std::atomic<int>, 64> threadResults; // 1: both refused, 2: one done; 0: none yet
std::atomic<int> nextSlot{0};
char probeFile[4096];

int tryInternetSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  close(fd);
  return 0;
}

int tryFile() {
  const int fd = open(probeFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno;
  close(fd);
  unlink(probeFile);
  return 0;
}

int tryExec() {
  const pid_t child = fork();
  if (child == 0) {
    char *const arguments[] = {const_cast<char *>("true"), nullptr};
    execve("/bin/true", arguments, environ);
    _exit(errno & 0x7f);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

void inAnotherThread(int) {
  const int slot = nextSlot.fetch_add(1);
  if (slot < int(threadResults.size()))
    threadResults[std::size_t(slot)] = tryInternetSocket() != 0 && tryFile() != 0 ? 1 : 2;
}

// Only what is safe in a signal handler.
void probe(int) {
  nextSlot = 0;
  for (std::atomic<int> &result : threadResults)
    result = 0;
  const int inet = tryInternetSocket();
  const int file = tryFile();
  const int exec = tryExec();
  int others = 0;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *task = readdir(tasks)) {
      const int tid = std::atoi(task->d_name);
      if (tid > 0 && tid != int(syscall(SYS_gettid)) &&
          syscall(SYS_tgkill, getpid(), tid, SIGUSR2) == 0)
        ++others;
    }
    closedir(tasks);
  }
  for (int wait = 0; wait < 500 && nextSlot.load() < others; ++wait) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  int refused = 0;
  for (const std::atomic<int> &result : threadResults)
    refused += result.load() == 1 ? 1 : 0;
  char line[160];
  const int length =
      std::snprintf(line, sizeof line, "window inet=%d file=%d exec=%d threads=%d/%d\n", inet, file,
                    exec, refused, others);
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
