/*
 * Finds the user's private folder under XDG_RUNTIME_DIR, derives from a watch's settings the name
 * its socket and lock share there, and takes that lock. FindMeetingPlace() gives the folder,
 * WatchKey() the name, and MeetingIn() joins them into paths; a MeetingLock needs a successful
 * Open() before Take(). SameUser() stands apart and checks who is at the other end of a connected
 * socket.
 */
#include "MeetingPlace.h"

#include "SystemReason.h"
#include "Translations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using Translations::translate;

namespace {
// Whether what stands at path is a folder of this user's own that nobody else can enter.
std::optional<QString> ownPrivateFolder(const QString &path) {
  struct stat status {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
  if (lstat(QFile::encodeName(path).constData(), &status) != 0)
    return QStringLiteral("%1: %2").arg(path, SystemReason(errno));
  // Any group or other bit refuses the folder: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
  // does not.
  if (!S_ISDIR(status.st_mode) || status.st_uid != getuid() || (status.st_mode & 077) != 0)
    return translate("SharedWatch", "%1 is not a folder of yours alone (mode 0700)").arg(path);
  return std::nullopt;
}
} // namespace

MeetingPlace FindMeetingPlace() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
    return {{}, translate("SharedWatch", "XDG_RUNTIME_DIR is not set (outside a desktop session)")};
  if (const std::optional<QString> why = ownPrivateFolder(runtime))
    return {{}, *why};
  const QString folder = QDir(runtime).filePath(QStringLiteral("quotes"));
  // EEXIST is no failure, but what exists may be anything, hence the check that follows.
  if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
    return {{}, QStringLiteral("%1: %2").arg(folder, SystemReason(errno))};
  if (const std::optional<QString> why = ownPrivateFolder(folder))
    return {{}, *why};
  return {folder, {}};
}

QByteArray WatchKey(const QString &host, const HttpTransport &transport,
                    std::chrono::milliseconds interval, const QString &language) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The length prefix keeps neighbouring parts apart: "ab", "c" hash as 2:ab1:c, but "a", "bc" as
  // 1:a2:bc.
  for (const QByteArray &part : {host.toUtf8(), QByteArray::fromStdString(transport.CaCertificates),
                                 QByteArray::fromStdString(transport.Proxy),
                                 QByteArray::fromStdString(transport.ProxyUserName),
                                 QByteArray::fromStdString(transport.ProxyPassword),
                                 QByteArray::number(interval.count()), language.toUtf8()})
    hash.addData(QByteArray::number(part.size()) + ':' + part);
  // RefreshSharedWatches() finds sockets by the pattern watch-*.sock, so the prefix must match it.
  return "watch-" + hash.result().toHex().left(24);
}

Meeting MeetingIn(const QString &folder, const QByteArray &key) {
  const QDir place(folder);
  return {.socket = place.filePath(QString::fromLatin1(key + ".sock")),
          .lock = place.filePath(QString::fromLatin1(key + ".lock"))};
}

std::optional<QString> MeetingLock::Open(const QString &at) {
  path = at;
  // O_CLOEXEC matters to the lock: a program that inherited the descriptor would keep the flock
  // held.
  lock.Reset(::open(QFile::encodeName(path).constData(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat status {};
  // fstat judges the file actually opened, whatever the path names by now.
  if (!lock.Valid() || fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != getuid()) {
    lock.Reset();
    return translate("SharedWatch", "%1 is not the watch's own lock").arg(path);
  }
  return std::nullopt;
}

// Only EWOULDBLOCK means that another holds it.
MeetingLock::Taking MeetingLock::Take() {
  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
    return {.held = true, .why = {}};
  // Saved first, since building the message may change errno.
  const int error = errno;
  if (error == EWOULDBLOCK)
    return {.held = false, .why = {}};
  return {.held = false,
          .why = translate("SharedWatch", "cannot lock %1: %2").arg(path, SystemReason(error))};
}

bool SameUser(const QLocalSocket &socket, uid_t user) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // Without a connection the descriptor is -1, getsockopt fails and the answer is false.
  return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == user;
}
