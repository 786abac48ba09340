#pragma once

// What stands in for a shared watch's fetcher in a test: a server at the meeting's socket that
// says what the test scripts, and the fetcher's record as the program writes it, or as a
// fetcher that lies would.
#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <utility>

// A fetcher's record of a refresh that found usd as both quotes, ended at `at`, with the next
// refresh due at `next` milliseconds on the clock since boot (or whatever a lie puts there), and
// the failures and quick retries its schedule has counted.
inline QByteArray FetcherMessage(const QString &usd, const QDateTime &at, const QJsonValue &next,
                                 int failures = 0, int quick = 0) {
  const QString time = at.toUTC().toString(Qt::ISODateWithMs);
  return QJsonDocument(QJsonObject{{QStringLiteral("at"), time},
                                   {QStringLiteral("next"), next},
                                   {QStringLiteral("failures"), failures},
                                   {QStringLiteral("quick"), quick},
                                   {QStringLiteral("fetched"), true},
                                   {QStringLiteral("quotes"),
                                    QJsonObject{{QStringLiteral("usd"), usd},
                                                {QStringLiteral("eur"), usd},
                                                {QStringLiteral("fetched_at"), time}}}})
             .toJson(QJsonDocument::Compact) +
         '\n';
}

// A fetcher scripted in the test, listening at a path: it greets each watch that attaches with
// what the test gives, sends what it is told to all of them, and keeps what they send.
class ScriptedFetcher : public QObject {
public:
  ScriptedFetcher(const QString &path, QByteArray greeting) : greeting(std::move(greeting)) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    listening = server.listen(path);
    connect(&server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *watch = server.nextPendingConnection()) {
        watches.append(watch);
        watch->write(this->greeting);
        connect(watch, &QLocalSocket::readyRead, this,
                [this, watch] { received += watch->readAll(); });
      }
    });
  }
  void Send(const QByteArray &bytes) {
    for (QLocalSocket *watch : std::as_const(watches))
      watch->write(bytes);
  }

  bool listening = false;
  QList<QLocalSocket *> watches; // the server's children, in the order they attached
  QByteArray received;           // from every watch, as it came

private:
  QLocalServer server;
  QByteArray greeting;
};
