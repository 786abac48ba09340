#pragma once

#include <QtGlobal>

#include <optional>

// How confinement speaks to Landlock, apart so that its tables can be tested against every ABI
// on any kernel.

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
