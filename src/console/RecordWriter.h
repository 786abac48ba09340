#pragma once

#include "Descriptor.h"
#include "QuotesFormat.h"
#include "QuotesRecords.h"
#include "WatchClock.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

// Writes the records of refreshes to a stream in a format. An error is a line on stderr in plain
// and line, a record in the others; a record that shows stale quotes with their age is written
// again each time that age changes. Whatever the portal sent, a record has no control character
// in it but its line ends, and is valid UTF-8. A record is written as the stream takes it, from
// the event loop: a reader that stops reading never blocks the loop, and a signal that ends the
// run ends it at once.
class RecordWriter : public QObject {
  Q_OBJECT

public:
  // Without a clock, it takes the system's.
  explicit RecordWriter(QuotesFormat format, std::FILE *out = stdout, WatchClock *clock = nullptr,
                        QObject *parent = nullptr);

  // Writes the record of a refresh, this run's own or another watcher's, its ages as of now.
  void Show(const RefreshRecord &record);
  // Writes the run's one record and is done once it is written: exit code 0 for quotes, 1 for
  // an error (33 in i3blocks, which marks the block urgent for it).
  void ShowLast(const RefreshRecord &record);
  // Bytes of records not yet taken by the stream.
  qsizetype Unwritten() const { return inFlight.size() + next.size(); }

Q_SIGNALS:
  // The run is over, with this exit code: its one record written, its reader gone (0), or its
  // stream unwritable (1). Said once; what ends the process is for the run to decide.
  void Done(int exitCode);

private:
  // Each is false once the run has ended for want of a stream to write to.
  // again: the stale record once more, with its age as of now; its error is said once.
  bool show(const RefreshRecord &record, bool again = false);
  void showStaleAgain();
  bool write(const QByteArray &record);
  bool writeSome();
  void onHangUp();
  void doneOnceWritten(int code);
  void done(int code);
  bool cannotWrite(const QString &why);

  const QuotesFormat format;
  const int out;
  QSocketNotifier writable;
  // A pipe's reader that goes away, seen as its error while the watch waits.
  Descriptor hangUpWatch;
  std::optional<QSocketNotifier> hangUp;
  QByteArray inFlight;         // the record being written
  QByteArray next;             // the newest record, once inFlight is out
  std::optional<int> exitCode; // once the run is over and what is left is written
  // The last record written while it shows stale quotes with their age, in a format that shows
  // it: written again, on the clock that counts sleep, each time the age it shows changes, so
  // that a bar never shows an age older than one step however long the watch holds off.
  std::optional<RefreshRecord> stale;
  WatchClock *const clock;
  bool saidDone = false;
};
