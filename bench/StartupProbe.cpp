// Linked into the start-up benchmark's programs: when the first widget has painted, it writes
// the time of that paint (CLOCK_MONOTONIC, in nanoseconds) and, a quarter second later, the idle
// resident memory to the descriptor that QUOTES_BENCH_REPORT_FD names, then ends the program.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
long long nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly))
    return -1;
  return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

class FirstPaint : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && !paintedAt) {
      paintedAt = nowNs();
      QTimer::singleShot(250, this, [this] {
        const char *fd = std::getenv("QUOTES_BENCH_REPORT_FD");
        if (FILE *report = fd ? fdopen(std::atoi(fd), "w") : nullptr) {
          std::fprintf(report, "%lld %lld\n", paintedAt, residentBytes());
          std::fclose(report);
        }
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

private:
  long long paintedAt = 0;
};

void watchForFirstPaint() {
  QCoreApplication::instance()->installEventFilter(new FirstPaint(QCoreApplication::instance()));
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForFirstPaint)
