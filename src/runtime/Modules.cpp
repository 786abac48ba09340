#include "Modules.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

ModuleEntry ResolveModuleEntry(const QString &fromExecutable, const char *entryName) {
  const QString executableDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  QLibrary module(QDir(executableDir).filePath(fromExecutable));
  // The module's own references bind within it and its libraries first, which spares the
  // dynamic linker a search of the executable's symbols for each of them. A sanitizer's
  // runtime must see every call, so a sanitized build binds as usual.
  if (!QUOTES_SANITIZED)
    module.setLoadHints(QLibrary::DeepBindHint);
  ModuleEntry resolved{module.resolve(entryName), {}};
  if (!resolved.entry)
    resolved.error = module.errorString();
  return resolved;
}
