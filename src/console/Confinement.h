#pragma once

#include <QList>
#include <QString>

#include <optional>

// What the console path may still do once it has read its settings, before it reads anything
// from the network: a parser that went wrong on what a portal, a proxy or a peer sent can then
// write no file outside the watch's own folder, run no program, and reach no other TCP port.
struct ConfinementRules {
  QString writableFolder;  // the only place files may be made or written; empty: nowhere
  QList<quint16> tcpPorts; // the only TCP ports connections may reach
};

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

// Confines the calling process for good, with Landlock, as far as the running kernel's ABI
// goes: rights the kernel does not know are dropped, and a kernel without Landlock leaves the
// process as it was. Threads started before this call are not confined.
Confinement Confine(const ConfinementRules &rules);

// The console path's confinement: a refusal is named once on stderr and the run goes on, as it
// goes on where the kernel has no Landlock at all.
void ConfineConsole(const ConfinementRules &rules);
