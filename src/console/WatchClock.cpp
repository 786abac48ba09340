#include "WatchClock.h"

#include <algorithm>
#include <climits>

SystemClock::SystemClock(QObject *parent) : WatchClock(parent) {
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &WatchClock::Woke);
}

// Qt's timer takes an int of milliseconds: a longer wait would turn negative.
void SystemClock::WakeAfter(std::chrono::milliseconds wait) {
  timer.start(std::clamp<qint64>(wait.count(), 0, INT_MAX));
}
