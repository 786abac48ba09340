#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The package's own modules (the window, the transport), each mapped only by a process that
// needs it. A package upgrade renames new files over the running program and its modules, so
// a process finds its folder once, at start, and opens then each module it may need later: a
// module it loads an hour on is the one of its own build, whatever has been renamed over it.
// Nothing is ever looked up relative to the working folder.

enum class PackageModule { Window = 1, Transport = 2 };

// What a module says of itself before anything of it is mapped: an ELF note of the package's
// own ("quotes", of the module's kind as its type) with the interface version of its entry
// table and the identity of its build. The program reads it from the held file, and maps and
// runs the module only when both are its own.
template <std::size_t IdentityRoom> struct QuotesModuleNote {
  std::uint32_t ownerSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char owner[8];
  std::uint32_t interfaceVersion;
  char buildIdentity[IdentityRoom];
};
constexpr std::size_t QuotesNoteRoom(std::size_t size) {
  return (size + 3) / 4 * 4;
}

// The note of a module of `module`'s kind, whose entry table is of interface `version`, in the
// build of `identity` (a string literal); `name` names it in its source. Read-only, and aligned
// as notes are.
#define QUOTES_MODULE_NOTE(name, module, version, identity)                                        \
  [[gnu::used, gnu::section(".note.quotes." #name)]] alignas(4)                                    \
      const QuotesModuleNote<QuotesNoteRoom(sizeof(identity))>                                     \
          name {                                                                                   \
    7, sizeof(std::uint32_t) + QuotesNoteRoom(sizeof(identity)), std::uint32_t(module), "quotes",  \
        version, identity                                                                          \
  }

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

// The module's entry table, its note checked to be of this build and of the interface asked
// for and its file whole before any of it is mapped, or why it cannot be had, in the user's
// words with what to do about it. The table stays valid for the life of the process; a failed
// load is tried again by the next call.
struct LoadedModule {
  const void *entry = nullptr;
  QString error;
};
LoadedModule LoadPackageModule(PackageModule module, std::uint32_t interfaceVersion);

// The same for an entry table of a known type, which names its interface version.
template <typename Table> struct Loaded {
  const Table *table = nullptr;
  QString error;
};
template <typename Table> Loaded<Table> LoadPackageModule(PackageModule module) {
  const LoadedModule loaded = LoadPackageModule(module, Table::InterfaceVersion);
  return {static_cast<const Table *>(loaded.entry), loaded.error};
}
