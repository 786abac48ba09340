/*
 * Reads the process's soft limit of open files, lifts it to FewestDescriptors where needed, and
 * words the messages for when descriptors run short.
 */
#include "DescriptorLimit.h"

#include "Translations.h"

#include <cerrno>
#include <climits>

#include <sys/resource.h>

using Translations::translate;

namespace {
// INT_MAX stands for an unreadable limit and for one too large for an int, such as no limit at
// all.
int softLimit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(INT_MAX)
             ? int(limit.rlim_cur)
             : INT_MAX;
}

QString processLimit(int most) {
  return translate("Modules",
                   "the program may have only %n files open at once (ulimit -n), and "
                   "needs %1; raise that limit",
                   nullptr, most)
      .arg(FewestDescriptors);
}
} // namespace

std::optional<QString> MakeRoomForDescriptors() {
  rlimit limit{};
  // A limit that cannot be read counts as enough, so no error comes of it.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= rlim_t(FewestDescriptors))
    return std::nullopt;
  if (limit.rlim_max >= rlim_t(FewestDescriptors)) {
    // Only the soft limit changes: a soft 32 under a hard 4096 becomes 64.
    limit.rlim_cur = rlim_t(FewestDescriptors);
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
      return std::nullopt;
  }
  return processLimit(int(limit.rlim_cur));
}

QString DescriptorsShort(const QString &file, int error) {
  if (error == ENFILE)
    return translate("Modules", "%1: the system has as many files open as it allows "
                                "(fs.file-max); close some programs, or raise that limit")
        .arg(file);
  return QStringLiteral("%1: %2").arg(file, processLimit(softLimit()));
}
