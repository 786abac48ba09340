#pragma once

#include "SystemCallWall.h"

#include <QList>
#include <QString>

#include <optional>

// What a process may still do once it is ready, before it reads anything it must not trust: a
// parser that went wrong on what it read can then write no file outside the one folder named,
// run no program, and reach no other TCP port. The callers say what they need and when.
struct ConfinementRules {
  QString writableFolder; // the only place files may be made or written; empty: nowhere
  // What the folder is, in the caller's words, for a refusal that names it.
  QString writableFolderRole;
  QList<quint16> tcpPorts; // the only TCP ports connections may reach
  // The process has threads of its own already (a window's platform layer): it is confined
  // only where the kernel confines all of them at once, and otherwise not at all, never half.
  bool everyThread = false;
  // The system calls walled off beside Landlock, on every kernel with seccomp.
  SystemCallRules calls;
};

// How far the kernel let the process confine itself.
struct Confinement {
  int abi = 0;                    // the Landlock ABI that applies; 0: the kernel has no Landlock
  bool landlocked = false;        // Landlock rules the process now
  bool walled = false;            // a seccomp wall does
  std::optional<QString> refusal; // why the kernel refused a confinement it offers
};

// Confines the process for good, with Landlock as far as the running kernel's ABI goes (rights
// the kernel does not know are dropped), then with the system-call wall. A kernel without
// either leaves the process as it was, as does one that cannot confine every thread the rules
// need.
Confinement Confine(const ConfinementRules &rules);

// A refusal is named once on stderr and the run goes on, as it goes on where the kernel has no
// Landlock: the confinement is a second wall behind the program's own checks of what it reads,
// and a bar or a window that stopped for want of it would show nothing at all. A process left
// with no confinement at all says that once.
void ConfineOrSaySo(const ConfinementRules &rules);
