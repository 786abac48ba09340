#pragma once

// The program and its modules as the package installs them, in a folder of a test's own, and a
// display for its window.
#include "ProgramSupport.h"

#include <QStandardPaths>

#include <cstdio>

// The program and its modules in a folder of the test's, laid out as the package installs them,
// so that they can be upgraded under a running program as dpkg upgrades them.
class Installed {
public:
  Installed() {
    ok = root.isValid() && QDir().mkpath(QFileInfo(Program()).path()) &&
         QDir().mkpath(QFileInfo(Module("quotes-transport.so")).path()) &&
         QFile::copy(QStringLiteral(QUOTES_BINARY), Program());
    for (const char *module : {"quotes-transport.so", "quotes-window.so"})
      ok = ok && QFile::copy(QStringLiteral(QUOTES_MODULE_DIR "/") + QLatin1StringView(module),
                             Module(module));
  }

  QString Program() const {
    return root.filePath(QStringLiteral(QUOTES_INSTALLED_BINDIR "/quotes"));
  }
  QString Module(const char *name) const {
    return root.filePath(QStringLiteral(QUOTES_INSTALLED_MODULE_DIR "/") + QLatin1StringView(name));
  }
  // As dpkg unpacks a file over one in use: the new one written beside it, then renamed over it.
  static bool Replace(const QString &installed, const QString &with) {
    const QString beside = installed + QStringLiteral(".dpkg-new");
    return QFile::copy(with, beside) && std::rename(QFile::encodeName(beside).constData(),
                                                    QFile::encodeName(installed).constData()) == 0;
  }
  // The upgrade: a new program, and modules of another build in place of the ones it started
  // with, which a process that loaded them now would refuse.
  bool Upgrade() const {
    return Replace(Program(), QStringLiteral(QUOTES_BINARY)) &&
           Replace(Module("quotes-transport.so"), QStringLiteral(QUOTES_OTHER_BUILD)) &&
           Replace(Module("quotes-window.so"), QStringLiteral(QUOTES_OTHER_BUILD));
  }

  bool ok = false;

private:
  QTemporaryDir root;
};

// A display for a window: Xvfb, on the first free display number, for as long as it lives.
class VirtualDisplay {
public:
  // overTcp: reached over TCP on loopback alone, as ssh -X gives a display.
  explicit VirtualDisplay(bool overTcp = false) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
      return;
    // -noreset: a server that resets itself when its last client leaves (xdotool's, xclip's)
    // refuses the clients that connect while it does.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-noreset")};
    arguments += overTcp ? QStringList{QStringLiteral("-listen"), QStringLiteral("tcp"),
                                       QStringLiteral("-nolisten"), QStringLiteral("unix")}
                         : QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp")};
    server.start(xvfb, arguments);
    if (server.waitForStarted() && WaitUntil([&] { return server.canReadLine(); }, 30'000))
      display = (overTcp ? QStringLiteral("127.0.0.1:") : QStringLiteral(":")) +
                QString::fromLatin1(server.readLine().trimmed());
  }
  ~VirtualDisplay() {
    server.terminate();
    if (!server.waitForFinished(30'000))
      server.kill();
  }
  QProcessEnvironment Environment(QProcessEnvironment environment) const {
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
  }
  // xdotool or xclip on this display.
  Run Tool(const QString &tool, const QStringList &arguments) const {
    return run(tool, arguments, Environment(QProcessEnvironment::systemEnvironment()));
  }

  QString display; // empty: no display
private:
  QProcess server;
};
