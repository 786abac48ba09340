#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <optional>
#include <utility>

class QHttpServerRequest;

// A demo quotes portal, so that the program has something to read out of the box. It serves
// a dollar page at /quotes/1.html and a euro page at /quotes/23.html as a news portal would:
// windows-1251 HTML around a table whose quote cell carries the program's markers, a session
// cookie on the first visit, and keep-alive. Every request for a page moves its quote a
// little. / is a small index of the two pages; HEAD is answered like GET without the body,
// other known methods with 405, unknown ones with 501, other paths with a short 404; each
// request is logged on stderr. It is a service like any other: its connections are watched
// and bounded (see ConnectionGuard).
class DemoPortalServer : public QObject {
  Q_OBJECT

public:
  // With a TLS configuration it serves HTTPS.
  explicit DemoPortalServer(std::chrono::milliseconds headTimeout = std::chrono::seconds(10),
                            std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                            std::optional<QSslConfiguration> tls = std::nullopt,
                            QObject *parent = nullptr);

  // Listens on 127.0.0.1 only, on port or on a free one; returns the port, 0 on failure.
  quint16 Listen(quint16 port = 0);

private:
  struct Currency {
    QString code;
    QString title;
    double quote;
  };
  struct Reply {
    QHttpServerResponder::StatusCode status;
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers{};
  };

  void serveIndex(const QHttpServerRequest &request, QHttpServerResponder &&responder);
  void servePage(const QString &file, const QHttpServerRequest &request,
                 QHttpServerResponder &&responder);
  void serveMissing(const QHttpServerRequest &request, QHttpServerResponder &&responder);
  Reply page(Currency &currency, const QHttpServerRequest &request);
  static QByteArray html(const Currency &currency, double change);
  static QByteArray indexHtml();
  static Reply notAllowed();
  static void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                     const Reply &reply);

  const std::chrono::milliseconds headTimeout;
  const std::chrono::milliseconds idleTimeout;
  const std::optional<QSslConfiguration> tls;
  QHttpServer server;
  Currency usd{QStringLiteral("USD"), QStringLiteral("Курс доллара США"), 30.5412};
  Currency eur{QStringLiteral("EUR"), QStringLiteral("Курс евро"), 33.1027};
};
