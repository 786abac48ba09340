#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The processes a window splits off, found through /proc: each id read is checked to be a
// positive number and a child of the process it was read for before a test uses it, so that a
// test never signals a process it did not mean.

// The parent's process id as the kernel gives it in /proc/PID/stat; 0 where it cannot be read.
inline qint64 ParentOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray line = stat.readAll();
  // "PID (NAME) STATE PPID ...", the name as the process set it.
  const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return after.size() > 1 ? after[1].toLongLong() : 0;
}

// The one child of a process (its fetcher, a fetcher's fetch process); 0 while it has none or
// more than one.
inline qint64 OnlyChildOf(qint64 pid) {
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
  if (!children.open(QIODevice::ReadOnly))
    return 0;
  const QList<QByteArray> ids = children.readAll().trimmed().split(' ');
  bool number = false;
  const qint64 child = ids.size() == 1 ? ids.front().toLongLong(&number) : 0;
  return number && child > 0 && ParentOf(child) == pid ? child : 0;
}

// Whether a process has ended: gone from /proc, or a zombie yet to be waited for.
inline bool HasEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray line = stat.readAll();
  return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The value of a field of /proc/PID/status ("Seccomp"), or of a thread's, /proc/PID/task/TID.
inline QByteArray StatusField(const QString &status, const QByteArray &field) {
  QFile file(status);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  for (const QByteArray &line : file.readAll().split('\n'))
    if (line.startsWith(field + ':'))
      return line.mid(field.size() + 1).trimmed();
  return {};
}

// The sockets a process holds, by their inodes as /proc/PID/fd names them ("socket:[N]").
inline QList<QByteArray> SocketsOf(qint64 pid) {
  QList<QByteArray> sockets;
  const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
  for (int fd = 0; fd < 1024; ++fd) {
    const QByteArray target =
        QFile::encodeName(QFile::symLinkTarget(folder + u'/' + QString::number(fd)));
    if (target.contains("socket:["))
      sockets << target.mid(target.indexOf("socket:["));
  }
  return sockets;
}
