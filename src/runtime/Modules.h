#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

// The package's own modules (the window, the transport), each mapped only by a process that
// needs it. A package upgrade renames new files over the running program and its modules, so
// a process finds its folder once, at start, and opens then each module it may need later: a
// module it loads an hour on is the one of its own build, whatever has been renamed over it.
// Nothing is ever looked up relative to the working folder.

extern "C" {
// What every module's entry table starts with, laid out the same in every build: the program
// reads it before anything else of the module and calls into the module only when both fields
// are its own.
struct QuotesModuleIdentity {
  std::uint32_t interfaceVersion; // of the module's entry table
  const char *buildIdentity;      // of the build the module is part of
};
}

// The identity of this build, which its modules carry too.
const char *BuildIdentity();

enum class PackageModule { Window, Transport };

// The folder the executable was started from, absolute, read the first time it is asked for:
// first thing at start. Later an upgrade may have renamed another file over the executable,
// after which the kernel no longer names a folder for it.
struct ExecutableFolder {
  QString path;  // empty where it cannot be told
  QString error; // why, in the user's words
};
const ExecutableFolder &FindExecutableFolder();

// Opens each module named, once, at start. A module that cannot be opened then is looked for
// again when it is loaded: a package being installed may bring it a moment later.
void OpenPackageModules(std::initializer_list<PackageModule> modules);

// The module's entry table, checked to be of this build and of the interface asked for, or
// why it cannot be had, in the user's words with what to do about it. The table stays valid
// for the life of the process; a failed load is tried again by the next call.
struct LoadedModule {
  const QuotesModuleIdentity *entry = nullptr;
  QString error;
};
LoadedModule LoadPackageModule(PackageModule module, std::uint32_t interfaceVersion);

// The same for an entry table of a known type, which starts with its identity and names its
// interface version.
template <typename Table> struct Loaded {
  const Table *table = nullptr;
  QString error;
};
template <typename Table> Loaded<Table> LoadPackageModule(PackageModule module) {
  const LoadedModule loaded = LoadPackageModule(module, Table::InterfaceVersion);
  return {reinterpret_cast<const Table *>(loaded.entry), loaded.error};
}
