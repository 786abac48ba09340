#include "Modules.h"

#include "BuildIdentity.h"
#include "Descriptor.h"
#include "SystemReason.h"
#include "Translations.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Translations::translate;

namespace {
struct ModuleFile {
  const char *fileName;
  const char *entryName;
  Descriptor file;                             // opened at start
  QString openError;                           // why it could not be opened then
  const QuotesModuleIdentity *entry = nullptr; // once loaded and checked
};

struct Modules {
  std::array<ModuleFile, 2> files{{{"quotes-window.so", "quotes_window_module", {}, {}},
                                   {"quotes-transport.so", "quotes_transport_module", {}, {}}}};

  ModuleFile &of(PackageModule module) { return files[module == PackageModule::Window ? 0 : 1]; }
};

Modules &modules() {
  static Modules modules;
  return modules;
}

QString reinstall(const QString &problem) {
  return translate("Modules", "%1; reinstalling the quotes package restores it").arg(problem);
}

QString pathOf(const ModuleFile &module) {
  return FindExecutableFolder().path + u'/' + QStringLiteral(QUOTES_MODULE_FOLDER) + u'/' +
         QLatin1StringView(module.fileName);
}

// Opened without waiting (a FIFO in a module's place would otherwise hold the open until a
// writer came) and taken only as a regular file.
void open(ModuleFile &module) {
  const ExecutableFolder &folder = FindExecutableFolder();
  if (folder.path.isEmpty()) {
    module.openError = folder.error;
    return;
  }
  const QString path = QDir::cleanPath(pathOf(module));
  Descriptor file(
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!file.Valid()) {
    module.openError = reinstall(QStringLiteral("%1: %2").arg(path, SystemReason(errno)));
  } else if (fstat(file.get(), &status) != 0) {
    module.openError = reinstall(QStringLiteral("%1: %2").arg(path, SystemReason(errno)));
  } else if (!S_ISREG(status.st_mode)) {
    module.openError = reinstall(translate("Modules", "%1 is not a regular file").arg(path));
  } else {
    module.file = std::move(file);
    module.openError.clear();
  }
}

// The module's references bind within it and its libraries first, which spares the dynamic
// linker a search of the executable's symbols for each of them; what it takes from the
// program, it finds there. Every symbol is bound at the load, so that a missing one fails the
// load instead of the process an hour later. A sanitizer's runtime must see every call, so a
// sanitized build binds as usual.
int loadFlags() {
  return RTLD_NOW | RTLD_LOCAL | (QUOTES_SANITIZED ? 0 : RTLD_DEEPBIND);
}

LoadedModule load(ModuleFile &module, std::uint32_t interfaceVersion) {
  const QString path = QDir::cleanPath(pathOf(module));
  // The descriptor opened at start names the file as it was then, whatever is at its path now.
  const QByteArray held = "/proc/self/fd/" + QByteArray::number(module.file.get());
  void *handle = dlopen(held.constData(), loadFlags());
  if (!handle) {
    QByteArray reason = dlerror();
    if (reason.startsWith(held + ": "))
      reason.remove(0, held.size() + 2);
    return {nullptr, reinstall(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(reason)))};
  }
  const auto *entry = static_cast<const QuotesModuleIdentity *>(dlsym(handle, module.entryName));
  if (!entry || entry->interfaceVersion != interfaceVersion || !entry->buildIdentity ||
      std::strcmp(entry->buildIdentity, BuildIdentity()) != 0) {
    // Nothing of it is called, and nothing of it stays mapped.
    dlclose(handle);
    if (!entry)
      return {nullptr, reinstall(translate("Modules", "%1 is not a module of quotes").arg(path))};
    return {nullptr, translate("Modules", "%1 is of another build of quotes than the running "
                                          "program; restart the program")
                         .arg(path)};
  }
  module.entry = entry;
  return {entry, {}};
}
} // namespace

const char *BuildIdentity() {
  return QUOTES_BUILD_IDENTITY;
}

const ExecutableFolder &FindExecutableFolder() {
  static const ExecutableFolder folder = [] {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0 || std::size_t(length) >= target.size())
      return ExecutableFolder{
          {},
          translate("Modules", "cannot tell which folder the program runs from: %1")
              .arg(length < 0 ? SystemReason(errno) : SystemReason(ENAMETOOLONG))};
    const QString executable = QFile::decodeName(QByteArray(target.data(), length));
    // The kernel names a file that was renamed over or removed with " (deleted)" after it.
    if (!executable.startsWith(u'/') || executable.endsWith(u" (deleted)"))
      return ExecutableFolder{
          {},
          translate("Modules", "cannot tell which folder the program runs from: the kernel "
                               "names no file for it (%1)")
              .arg(executable)};
    return ExecutableFolder{executable.left(executable.lastIndexOf(u'/')), {}};
  }();
  return folder;
}

void OpenPackageModules(std::initializer_list<PackageModule> named) {
  for (const PackageModule module : named)
    if (ModuleFile &file = modules().of(module); !file.file.Valid())
      open(file);
}

LoadedModule LoadPackageModule(PackageModule module, std::uint32_t interfaceVersion) {
  ModuleFile &file = modules().of(module);
  if (file.entry)
    return {file.entry, {}};
  if (!file.file.Valid())
    open(file);
  if (!file.file.Valid())
    return {nullptr, file.openError};
  return load(file, interfaceVersion);
}
