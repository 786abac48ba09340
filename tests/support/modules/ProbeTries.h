#pragma once

// What the probes try, and how they have every other thread of the process try too. Each try
// returns the errno it got, or 0 when it was done. Only what is safe in a signal handler.
//
// Internal linkage: each module that includes this keeps its own slots, even where a preloaded
// probe and a probing transport are in one process.

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::array<std::atomic<int>, 64> threadResults; // 1: refused, 2: done; 0: none yet
std::atomic<int> nextSlot{0};

inline int trySocket(int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  close(fd);
  return 0;
}

inline int tryFile(const char *path) {
  const int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno;
  close(fd);
  return 0;
}

// In a child, which the confinement holds as it holds its parent: the errno of execve, or 0.
inline int tryExec() {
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

// In another thread, from the handler of the signal tryInOtherThreads sends.
inline void keepThreadResult(bool refused) {
  const int slot = nextSlot.fetch_add(1);
  if (slot < int(threadResults.size()))
    threadResults[std::size_t(slot)] = refused ? 1 : 2;
}

struct OtherThreads {
  int refused = 0;
  int all = 0;
};

// Sends signal, whose handler keeps its thread's result, to every other thread of the process,
// and waits for their results up to patience, in hundredths of a second.
inline OtherThreads tryInOtherThreads(int signal, int patience) {
  nextSlot = 0;
  for (std::atomic<int> &result : threadResults)
    result = 0;
  OtherThreads threads;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *task = readdir(tasks)) {
      const int tid = std::atoi(task->d_name);
      if (tid > 0 && tid != int(syscall(SYS_gettid)) &&
          syscall(SYS_tgkill, getpid(), tid, signal) == 0)
        ++threads.all;
    }
    closedir(tasks);
  }
  for (int wait = 0; wait < patience && nextSlot.load() < threads.all; ++wait) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  for (const std::atomic<int> &result : threadResults)
    threads.refused += result.load() == 1 ? 1 : 0;
  return threads;
}
} // namespace
