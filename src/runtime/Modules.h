#pragma once

#include <QString>
#include <QtGlobal>

// The package's own modules (the window, the transport), each loaded only by a process that
// needs it, from where the package installs it relative to the executable: in the build tree
// too, which mirrors the installed layout.

// The module's entry point, or why it cannot be had. A module once loaded stays loaded.
struct ModuleEntry {
  QFunctionPointer entry = nullptr;
  QString error;
};
ModuleEntry ResolveModuleEntry(const QString &fromExecutable, const char *entryName);
