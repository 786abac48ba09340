#pragma once

#include "ErrorReport.h"

#include <QCoreApplication>
#include <QObject>

// The application object of a run without a window: an error that escapes a command is
// reported on stderr and ends the event loop with exit code 1.
class ConsoleApplication : public BackstopApplication<QCoreApplication> {
  Q_OBJECT

public:
  using BackstopApplication::BackstopApplication;

  void ShowException(const QString &message) override;
};

// The signals a long run answers, brought to the event loop: SIGINT and SIGTERM ask it to end,
// SIGUSR1 to refresh now. Their handler only notes the signal and writes a byte to a socket
// the loop watches, as Qt's documentation shows for Unix signals. One per process, made with
// the application object.
class WatchSignals : public QObject {
  Q_OBJECT

public:
  explicit WatchSignals(QObject *parent = nullptr);
  ~WatchSignals() override;

Q_SIGNALS:
  void Terminate();
  void RefreshNow();

private:
  void onSignal();
};
