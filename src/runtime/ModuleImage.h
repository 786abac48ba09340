#pragma once

#include "Modules.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// What a module's file says of itself, and whether it is whole, read with pread from the held
// descriptor before any of it is mapped: the dynamic linker maps each loadable segment where
// the program headers place it and runs the module's initialisers, and a segment that reaches
// beyond the file's end is a page that kills the process (SIGBUS) the first time it is touched.
struct ModuleImage {
  enum class State {
    Ours,       // whole, and its note names this build and the interface asked for
    Unreadable, // reading it failed: error
    NotAModule, // no shared library of this machine, or none with a note of the kind asked for
    Damaged,    // its headers are not sane, or it is cut short: damage says how
    OtherBuild, // its note names another build or another interface version
  };
  State state = State::NotAModule;
  int error = 0;
  QString damage; // in the user's words, to follow "<path> is damaged: "
};
ModuleImage CheckModuleImage(int file, PackageModule module, std::uint32_t interfaceVersion,
                             const char *buildIdentity);

// The executable's folder as the kernel names the executable (the target of /proc/self/exe), or
// why it cannot be told. startedByLoader: the kernel ran no interpreter for the program, so the
// dynamic loader itself was started with the program as its argument, and the kernel names the
// loader.
ExecutableFolder ExecutableFolderOf(const QByteArray &executable, bool startedByLoader);
