// The floor for an attached watch: an empty Qt console program that connects to a local socket,
// waits for its first line and writes it out, which is all an attached watch must do before
// its first record; then it stays until its stdin ends, so that its memory can be read.
#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

#include <unistd.h>

int main(int argc, char *argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_reader SOCKET\n");
    return 2;
  }
  QLocalSocket socket;
  QObject::connect(&socket, &QLocalSocket::readyRead, [&socket] {
    if (!socket.canReadLine())
      return;
    const QByteArray line = socket.readLine();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
    char rest[256];
    while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    QCoreApplication::quit();
  });
  QObject::connect(&socket, &QLocalSocket::errorOccurred, [] { QCoreApplication::exit(1); });
  socket.connectToServer(QString::fromLocal8Bit(argv[1]));
  return application.exec();
}
