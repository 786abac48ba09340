#pragma once

#include <QString>

#include <optional>

// What a process may no longer ask of the kernel, ruled with seccomp: a call denied fails with
// an error, as the program's own checks expect a refused call to, and never ends the process.
// It holds on every kernel with seccomp (Linux 3.17 and later for every thread at once), where
// Landlock may not: a window's threads on a kernel without Landlock's TSYNC, a kernel without
// Landlock's network rules.
struct SystemCallRules {
  bool internetSockets = true; // may open AF_INET and AF_INET6 sockets
  // May open local (AF_UNIX) sockets: a display's, a session bus's. A pair of connected ones
  // (socketpair) stays.
  bool localSockets = true;
  bool execute = true;      // may run programs
  bool writeFiles = true;   // may open files for writing, create, rename or remove them
  bool listen = true;       // may bind and listen
  bool trace = true;        // may trace or read other processes
  bool everyThread = false; // the wall holds every thread of the process, or none of them
};

struct SystemCallWall {
  bool raised = false;            // false: the kernel has no seccomp, or a refusal stopped it
  std::optional<QString> refusal; // why the kernel refused a wall it offers
};

// Raises the wall for good. Calls that would pass around it are denied too (io_uring, which
// no filter sees into; another architecture's calls).
SystemCallWall RaiseSystemCallWall(const SystemCallRules &rules);
