#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>

// Where a watch takes the time from and how it waits for the next refresh: the system's clock
// and a Qt timer in the program, a clock of their own in tests, so that a wait of minutes is
// tested in no time at all.
class WatchClock : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  virtual QDateTime Now() const = 0;
  // Wakes once, with Woke(), when the wait is over; a new wait replaces the one pending.
  virtual void WakeAfter(std::chrono::milliseconds wait) = 0;
  virtual void Cancel() = 0;

Q_SIGNALS:
  void Woke();
};

class SystemClock : public WatchClock {
  Q_OBJECT

public:
  explicit SystemClock(QObject *parent = nullptr);

  QDateTime Now() const override { return QDateTime::currentDateTime(); }
  void WakeAfter(std::chrono::milliseconds wait) override;
  void Cancel() override { timer.stop(); }

private:
  QTimer timer;
};
