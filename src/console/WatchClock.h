#pragma once

#include "Descriptor.h"

#include <QDateTime>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <optional>

#include <sys/timerfd.h>

// The time since the machine started, the time it slept included (CLOCK_BOOTTIME).
std::chrono::milliseconds TimeSinceBoot();

// Where a watch takes the time from and how it waits for the next refresh: the system's clocks
// in the program, a clock of their own in tests, so that a wait of minutes is tested in no time
// at all.
class WatchClock : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // The wall clock's time: when a record was fetched.
  virtual QDateTime Now() const = 0;
  // The time since the machine started, the time it slept included: what waits and due times
  // count in, so that setting the wall clock moves none of them, and a refresh that fell due
  // while the machine slept happens when it wakes. The same for every process of the machine.
  virtual std::chrono::milliseconds SinceBoot() const = 0;
  // Wakes once, with Woke(), when the wait is over; a new wait replaces the one pending.
  virtual void WakeAfter(std::chrono::milliseconds wait) = 0;
  virtual void Cancel() = 0;

Q_SIGNALS:
  void Woke();
};

// The wall clock and CLOCK_BOOTTIME, waited on with a timerfd on that clock: Qt's own timers
// stop while the machine sleeps, and one stands in only where no timerfd can be made.
class SystemClock : public WatchClock {
  Q_OBJECT

public:
  explicit SystemClock(QObject *parent = nullptr);

  // In UTC: every record says its times in UTC or converts them for the eye where it shows
  // them, and a local time would have glibc look at /etc/localtime again at every use.
  QDateTime Now() const override { return QDateTime::currentDateTimeUtc(); }
  std::chrono::milliseconds SinceBoot() const override { return TimeSinceBoot(); }
  void WakeAfter(std::chrono::milliseconds wait) override;
  void Cancel() override;

private:
  void setTimer(const itimerspec &spec);
  void onExpired();

  Descriptor timer;
  std::optional<QSocketNotifier> expired;
  QTimer standIn;
};
