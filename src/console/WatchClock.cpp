#include "WatchClock.h"

#include "Messages.h"
#include "SystemReason.h"
#include "Translations.h"

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/timerfd.h>

SystemClock::SystemClock(QObject *parent)
    : WatchClock(parent), timer(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!timer.Valid()) {
    WriteErrorLine(Translations::translate("WatchClock", "the watch's waits do not count the "
                                                         "time the machine sleeps: %1")
                       .arg(QStringLiteral("timerfd_create: ") + SystemReason(errno)));
    standIn.setSingleShot(true);
    connect(&standIn, &QTimer::timeout, this, &WatchClock::Woke);
    return;
  }
  expired.emplace(timer.get(), QSocketNotifier::Read);
  connect(&*expired, &QSocketNotifier::activated, this, &SystemClock::onExpired);
}

std::chrono::milliseconds TimeSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now); // cannot fail for a clock the kernel has
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

void SystemClock::WakeAfter(std::chrono::milliseconds wait) {
  if (!timer.Valid()) // Qt's timer takes an int of milliseconds
    return standIn.start(int(std::clamp<qint64>(wait.count(), 0, INT_MAX)));
  // A zero time would disarm the timer: the shortest wait is a nanosecond.
  const auto nanoseconds = std::max<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds(1));
  itimerspec spec{};
  spec.it_value.tv_sec =
      time_t(std::chrono::duration_cast<std::chrono::seconds>(nanoseconds).count());
  spec.it_value.tv_nsec = long((nanoseconds % std::chrono::seconds(1)).count());
  setTimer(spec);
}

void SystemClock::Cancel() {
  if (!timer.Valid())
    return standIn.stop();
  setTimer({}); // all zero: disarmed
}

void SystemClock::setTimer(const itimerspec &spec) {
  if (timerfd_settime(timer.get(), 0, &spec, nullptr) != 0)
    WriteErrorLine(QStringLiteral("timerfd_settime: %1").arg(SystemReason(errno)));
}

// What the timer counted is read off, so that it is quiet until it is armed again; nothing to
// read is a wait cancelled just before.
void SystemClock::onExpired() {
  std::uint64_t expirations = 0;
  if (::read(timer.get(), &expirations, sizeof expirations) == sizeof expirations)
    Q_EMIT Woke();
}
