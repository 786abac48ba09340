#pragma once

#include "IdHTTP.h"

#include <QByteArray>
#include <QString>

#include <chrono>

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

// Whether the other end of a local socket is the user given (the process's own, but in tests).
bool SameUser(const QLocalSocket &socket, uid_t user);
