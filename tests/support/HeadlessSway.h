#pragma once

#include "ProgramSupport.h"

#include <QStandardPaths>

#include <unistd.h>

// sway on its headless backend, as a compositor a test can run: as nobody when the test runs as
// root (sway refuses to run as root), with a runtime folder of its own that holds its Wayland
// and IPC sockets.
class HeadlessSway {
public:
  HeadlessSway() {
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    swaymsg = QStandardPaths::findExecutable(QStringLiteral("swaymsg"));
    if (sway.isEmpty() || swaymsg.isEmpty() || !runtime.isValid())
      return;
    const QByteArray folder = QFile::encodeName(runtime.path());
    if (geteuid() == 0 && chown(folder.constData(), 65534, 65534) != 0)
      return;
    QFile config(runtime.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("output HEADLESS-1 resolution 800x600\n") < 0)
      return;
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    compositor.setProcessEnvironment(environment);
    QStringList command = {sway, QStringLiteral("-c"), config.fileName()};
    if (geteuid() == 0)
      command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")} +
                command;
    compositor.start(geteuid() == 0 ? QStringLiteral("setpriv") : command.takeFirst(), command);
    started =
        compositor.waitForStarted() &&
        WaitUntil([this] { return QFile::exists(display()) && !ipcSocket().isEmpty(); }, 30'000);
  }
  ~HeadlessSway() {
    compositor.terminate();
    if (!compositor.waitForFinished(30'000))
      compositor.kill();
    compositor.waitForFinished();
  }

  bool started = false;

  // The environment of a program that opens its window on this compositor: the display by its
  // path, and a runtime folder of the program's own user.
  QProcessEnvironment ClientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), clientRuntime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
  }
  // How many windows of an application are open.
  int WindowsOf(const QString &appId) const {
    const Run tree = command({QStringLiteral("-t"), QStringLiteral("get_tree")});
    return int(tree.out.count("\"app_id\": \"" + appId.toUtf8() + '"'));
  }
  // Closes every window of an application, as a user does.
  bool Close(const QString &appId) const {
    return command({QStringLiteral("[app_id=\"%1\"] kill").arg(appId)}).exitCode == 0;
  }

private:
  QString display() const { return runtime.filePath(QStringLiteral("wayland-1")); }
  QString ipcSocket() const {
    const QStringList sockets =
        QDir(runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    return sockets.isEmpty() ? QString() : runtime.filePath(sockets.first());
  }
  Run command(const QStringList &arguments) const {
    return run(swaymsg, QStringList{QStringLiteral("-s"), ipcSocket()} + arguments,
               QProcessEnvironment::systemEnvironment());
  }

  QTemporaryDir runtime;
  QTemporaryDir clientRuntime;
  QString swaymsg;
  QProcess compositor;
};
