/*
 * Turns a small key=value file into optional settings, or into an early exit that says why it
 * cannot be used. Read settles the path, has the bytes fetched through one descriptor and hands
 * them to TakeLines, which fills the fields and reports doubtful lines through a callback. Trouble
 * with the file itself ends in a refusal, while trouble in a line costs only a warning. A field
 * still unset at the end means that its key was not given.
 */
#include "SettingsFile.h"

#include "Messages.h"
#include "SystemReason.h"
#include "Translations.h"

#include <QDir>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SettingsFile::Path() {
  const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An unset variable reads as an empty string, which is no absolute path, so this one test covers
  // both cases.
  const QString base =
      QDir::isAbsolutePath(configHome) ? configHome : QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/quotes/quotes.conf");
}

using Translations::translate;

namespace {
EarlyExit refusal(const QString &path, const QString &why) {
  // One arg call fills both places, so a %2 inside the path is left as it is.
  return {translate("SettingsFile", "cannot use the settings file %1: %2").arg(path, why), 2};
}

// The file's bytes, or none when there is no file; and whether others may read it.
OrEarlyExit<std::optional<QByteArray>> readRegularFile(const QString &path,
                                                       bool &readableByOthers) {
  const QByteArray name = QFile::encodeName(path);
  // Non-blocking, so that a FIFO put in its place cannot hold the start.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return refusal(path, SystemReason(errno));
  }
  struct stat status {};
  // Asked of the open descriptor, so the type is that of the very file read below, even if the
  // path is replaced meanwhile.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = errno;
    close(fd);
    return refusal(path, S_ISREG(status.st_mode)
                             ? SystemReason(error)
                             : translate("SettingsFile", "it is not a regular file"));
  }
  readableByOthers = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // One byte more than allowed: a file of 65536 bytes ends with that size and passes, while a
  // longer one fills the buffer to 65537 and is refused without being read further.
  QByteArray bytes(SettingsFile::MaxSize + 1, Qt::Uninitialized);
  qsizetype size = 0;
  while (size < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + size, std::size_t(bytes.size() - size));
    if (got == 0)
      break;
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // Saved first, as close may change errno.
      const int error = errno;
      close(fd);
      return refusal(path, SystemReason(error));
    }
    size += got;
  }
  close(fd);
  if (constexpr int largest = SettingsFile::MaxSize; size > largest)
    return refusal(
        path, translate("SettingsFile", "it is larger than %1").arg(Translations::size(largest)));
  bytes.truncate(size);
  // An empty file gives an empty array here, not the nullopt of a missing one.
  return std::optional(bytes);
}

QString unquoted(const QString &value) {
  // The length test keeps a lone quote mark from counting as both ends, which would ask sliced for
  // -1 characters. Just the outer pair goes, and there are no escapes.
  if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
    return value.sliced(1, value.size() - 2);
  return value;
}
} // namespace

QString ExcerptOf(const QString &value) {
  if (value.size() <= 80)
    return value;
  return translate("SettingsFile", "%1… (%n characters)", nullptr, int(value.size()))
      .arg(value.left(80));
}

OrEarlyExit<SettingsFile> SettingsFile::Read() {
  SettingsFile settings{Path(), std::nullopt, std::nullopt, std::nullopt, false};
  std::optional<QByteArray> bytes;
  if (std::optional<EarlyExit> refused =
          Take(readRegularFile(settings.path, settings.readableByOthers), bytes))
    return *refused;
  if (!bytes)
    return settings;
  settings.TakeLines(*bytes, [&settings](int line, const QString &what) {
    WriteErrorLine(QStringLiteral("%1:%2: %3").arg(settings.path, QString::number(line), what));
  });
  return settings;
}

void SettingsFile::TakeLines(const QByteArray &bytes,
                             const std::function<void(int, const QString &)> &warn) {
  QString section;
  QSet<QString> warned;
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = int(i + 1);
    // Trimming also takes the carriage return of a CRLF file.
    const QString line = QString::fromUtf8(lines[i]).trimmed();
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
      continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      section = line.sliced(1, line.size() - 2).trimmed();
      // Keys under [General] are read as if they stood under no section.
      if (section.compare(u"General", Qt::CaseInsensitive) == 0)
        section.clear();
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) {
      warn(number, translate("SettingsFile", "\"%1\" is no key=value line; it is ignored")
                       .arg(ExcerptOf(line)));
      continue;
    }
    // The first = splits the line, so proxy=a=b gives the key proxy and the value a=b.
    const QString key = line.left(equals).trimmed();
    const QString value = unquoted(line.mid(equals + 1).trimmed());
    std::optional<QString> SettingsFile::*field = key == u"host"     ? &SettingsFile::host
                                                  : key == u"cacert" ? &SettingsFile::cacert
                                                  : key == u"proxy"  ? &SettingsFile::proxy
                                                                     : nullptr;
    if (!field || !section.isEmpty()) {
      // A newline joins section and key, and neither can contain one after the split, so two
      // different pairs never share an entry.
      if (!warned.contains(section + u'\n' + key)) {
        warned.insert(section + u'\n' + key);
        warn(number, section.isEmpty()
                         ? translate("SettingsFile", "the key \"%1\" is unknown and ignored (the "
                                                     "program reads host=, cacert= and proxy=)")
                               .arg(ExcerptOf(key))
                         : translate("SettingsFile",
                                     "the key \"%1\" under [%2] is unknown and ignored (the "
                                     "program reads host=, cacert= and proxy=)")
                               .arg(ExcerptOf(key), ExcerptOf(section)));
      }
      continue;
    }
    if (this->*field)
      warn(number, translate("SettingsFile", "%1= is given again; the last one counts").arg(key));
    // An empty value is stored as an empty string, which keeps "proxy=" apart from no proxy line.
    this->*field = value;
  }
}
