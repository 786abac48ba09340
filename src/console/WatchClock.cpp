#include "WatchClock.h"

SystemClock::SystemClock(QObject *parent) : WatchClock(parent) {
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &WatchClock::Woke);
}
