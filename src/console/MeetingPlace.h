#pragma once

#include "Descriptor.h"
#include "IdHTTP.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

class QLocalSocket;

// Where the watches of one user meet: $XDG_RUNTIME_DIR/quotes, made if need be, a folder of the
// user's alone; or why they cannot.
struct MeetingPlace {
  QString folder; // empty: none
  QString why;
};
MeetingPlace FindMeetingPlace();

// What the watches of one portal, read one way and written in one language, have in common, as
// a name for their socket and their lock: nothing of it can be read back from the name, a
// proxy's password included. The records travel worded, so that an attached watch writes them
// as they came; bars of another language share a fetch of their own.
QByteArray WatchKey(const QString &host, const HttpTransport &transport,
                    std::chrono::milliseconds interval, const QString &language);

// Where the watches of one key meet in the place's folder: the socket the one that fetches
// serves, and the lock beside it that settles which one that is.
struct Meeting {
  QString socket;
  QString lock;
};
Meeting MeetingIn(const QString &folder, const QByteArray &key);

// A meeting's lock: a regular file of the user's own, never reached through a symbolic link,
// held with flock, which the kernel lets go with the process however it ends. It is held, or
// tried again, for as long as the object lives.
class MeetingLock {
public:
  // Opens the lock at path; why it is not the watch's own lock, when it is not.
  std::optional<QString> Open(const QString &path);
  // Takes the lock if no other process holds it: held here, or held by another (false); why it
  // cannot be had, for any other failure.
  struct Taking {
    bool held = false;
    std::optional<QString> why;
  };
  Taking Take();
  // Lets the lock go, to the next watch that takes it; this one takes it no more.
  void Release() { lock.Reset(); }

private:
  QString path;
  Descriptor lock;
};

// Whether the other end of a local socket is the user given (the process's own, but in tests).
bool SameUser(const QLocalSocket &socket, uid_t user);
