#pragma once

#include <QList>
#include <QString>

#include <optional>

struct HttpTransport;

// What a front-end may still do once it is ready, before it reads anything from the network:
// a parser that went wrong on what a portal, a proxy or a peer sent can then write no file
// outside the one folder named, run no program, and reach no other TCP port. The console and
// the window are confined by the same rules; each says its folder and its moment.
struct ConfinementRules {
  QString writableFolder;  // the only place files may be made or written; empty: nowhere
  QList<quint16> tcpPorts; // the only TCP ports connections may reach
  // The process has threads of its own already (a window's platform layer): it is confined
  // only where the kernel confines all of them at once, and otherwise not at all, never half.
  bool everyThread = false;
};

// The TCP ports a refresh of the portal may reach: the portal's, the proxy's, and DNS's for a
// resolver that falls back to TCP.
QList<quint16> TcpPortsToReach(const QString &quotesHost, const HttpTransport &transport);

// How far the kernel let the process confine itself.
struct Confinement {
  int abi = 0;                    // the Landlock ABI that applies; 0: the kernel has no Landlock
  std::optional<QString> refusal; // why the kernel refused a confinement it offers
};

// The rights over files that confinement handles on a kernel of this Landlock ABI: only those
// the ABI knows, since a kernel refuses a ruleset that names a right it does not.
quint64 FileRightsOf(int abi);
// Whether the error of asking the kernel for its Landlock ABI means that it has none (not built
// in, or turned off at boot), which is no refusal: the program runs as it always has.
bool MeansNoLandlock(int error);

// How landlock_restrict_self is asked to confine the process, or none where it would not hold
// for every thread the rules need: from ABI 8 on, every thread of the process at once; before
// it, the calling thread alone (and the threads it starts later), which is the whole process
// only while it has one thread.
std::optional<unsigned> RestrictSelfFlags(int abi, int threads, bool everyThread);

// Confines the process for good, with Landlock, as far as the running kernel's ABI goes: rights
// the kernel does not know are dropped, and a kernel without Landlock leaves the process as it
// was, as does one that cannot confine every thread the rules need.
Confinement Confine(const ConfinementRules &rules);

// A refusal is named once on stderr and the run goes on, as it goes on where the kernel has no
// Landlock at all: the confinement is a second wall behind the program's own checks of what it
// reads, and a bar or a window that stopped for want of it would show nothing at all.
void ConfineOrSaySo(const ConfinementRules &rules);
