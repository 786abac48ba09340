#include "Modules.h"

#include "BuildIdentity.h"
#include "Descriptor.h"
#include "DescriptorLimit.h"
#include "ModuleImage.h"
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
#include <gnu/lib-names.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

using Translations::translate;

namespace {
struct ModuleFile {
  const char *fileName;
  const char *entryName;
  Descriptor file;             // opened at start
  QString openError;           // why it could not be opened then
  const void *entry = nullptr; // once loaded and checked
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

// What to say of a file that could not be opened or read: the cause, and the remedy that fits it.
QString cannotRead(const QString &path, int error) {
  if (error == EMFILE || error == ENFILE)
    return DescriptorsShort(path, error);
  return reinstall(QStringLiteral("%1: %2").arg(path, SystemReason(error)));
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
  if (!file.Valid() || fstat(file.get(), &status) != 0) {
    module.openError = cannotRead(path, errno);
  } else if (!S_ISREG(status.st_mode)) {
    module.openError = reinstall(translate("Modules", "%1 is not a regular file").arg(path));
  } else {
    module.file = std::move(file);
    module.openError.clear();
  }
}

// Every allocator function the process calls is the C library's own: none is preloaded
// (jemalloc, tcmalloc) nor linked into the program (a sanitizer's runtime).
bool allocatorIsTheCLibrarys() {
  void *library = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
  if (!library)
    return false;
  bool own = true;
  for (const char *name : {"malloc", "free", "calloc", "realloc", "reallocarray", "aligned_alloc",
                           "posix_memalign", "memalign", "valloc", "pvalloc", "malloc_usable_size"})
    own = own && dlsym(RTLD_DEFAULT, name) == dlsym(library, name);
  dlclose(library); // the reference taken above; the C library stays
  return own;
}

// Each module is linked to have every one of its own symbols bound at the load (-z now), so that
// a missing one fails the load instead of the process an hour later; the libraries it brings
// (libcurl, the TLS library, Qt Network) bind their functions as they first call them, as they
// do in any program, which spares binding thousands that a download never calls. Bound deep,
// the module's references and those of its libraries bind within them first, which spares the
// dynamic linker a search of the program's scope for each; what it takes from the program, it
// finds there. But an allocator that stands first in the program's scope would be found by the
// program and not by libcurl, which would then allocate from the C library's and free into the
// other: the module is bound deep only where the C library's allocator is the process's.
int loadFlags() {
  static const bool deep = allocatorIsTheCLibrarys();
  return RTLD_LAZY | RTLD_LOCAL | (deep ? RTLD_DEEPBIND : 0);
}

QString refusal(const QString &path, const ModuleImage &image) {
  switch (image.state) {
  case ModuleImage::State::Ours:
    break;
  case ModuleImage::State::Unreadable:
    return cannotRead(path, image.error);
  case ModuleImage::State::NotAModule:
    return reinstall(translate("Modules", "%1 is not a module of quotes").arg(path));
  case ModuleImage::State::Damaged:
    return reinstall(translate("Modules", "%1 is damaged: %2").arg(path, image.damage));
  case ModuleImage::State::OtherBuild:
    return translate("Modules", "%1 is of another build of quotes than the running program; "
                                "restart the program")
        .arg(path);
  }
  return {};
}

LoadedModule load(ModuleFile &module, PackageModule kind, std::uint32_t interfaceVersion) {
  const QString path = QDir::cleanPath(pathOf(module));
  // Nothing of the file is mapped before it is known to be this build's module, and whole.
  const ModuleImage image =
      CheckModuleImage(module.file.get(), kind, interfaceVersion, QUOTES_BUILD_IDENTITY);
  if (image.state != ModuleImage::State::Ours)
    return {nullptr, refusal(path, image)};
  // The dynamic linker opens the held file again, and then each library the module needs.
  if (Descriptor spare(fcntl(module.file.get(), F_DUPFD_CLOEXEC, 0)); !spare.Valid())
    return {nullptr, cannotRead(path, errno)};
  // The descriptor opened at start names the file as it was then, whatever is at its path now.
  const QByteArray held = "/proc/self/fd/" + QByteArray::number(module.file.get());
  void *handle = dlopen(held.constData(), loadFlags());
  if (!handle) {
    QByteArray reason = dlerror();
    if (reason.startsWith(held + ": "))
      reason.remove(0, held.size() + 2);
    return {nullptr, reinstall(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(reason)))};
  }
  const void *entry = dlsym(handle, module.entryName);
  if (!entry) {
    // Nothing of it stays mapped.
    dlclose(handle);
    return {nullptr, reinstall(translate("Modules", "%1 is not a module of quotes").arg(path))};
  }
  module.entry = entry;
  return {entry, {}};
}
} // namespace

const ExecutableFolder &FindExecutableFolder() {
  static const ExecutableFolder folder = [] {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0 || std::size_t(length) >= target.size())
      return ExecutableFolder{
          {},
          translate("Modules", "cannot tell which folder the program runs from: /proc/self/exe "
                               "cannot be read (%1); the program needs /proc to find its files")
              .arg(length < 0 ? SystemReason(errno) : SystemReason(ENAMETOOLONG))};
    // A dynamically linked program the kernel started has its interpreter's address here; none
    // means the dynamic loader was the program the kernel started.
    return ExecutableFolderOf(QByteArray(target.data(), length), getauxval(AT_BASE) == 0);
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
  return load(file, module, interfaceVersion);
}
