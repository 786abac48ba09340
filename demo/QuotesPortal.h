#pragma once

#include <QHttpServer>
#include <QObject>

class QHttpServerRequest;
class QHttpServerResponse;

// A demo quotes portal, so that the program has something to read out of the box. It serves
// a dollar page at /quotes/1.html and a euro page at /quotes/23.html as a news portal would:
// windows-1251 HTML around a table whose quote cell carries the program's markers, a session
// cookie on the first visit, and keep-alive. Every request moves the quote a little.
class QuotesPortal : public QObject {
  Q_OBJECT

public:
  explicit QuotesPortal(QObject *parent = nullptr);

  // Listens on 127.0.0.1 only, on port or on a free one; returns the port, 0 on failure.
  quint16 Listen(quint16 port = 0);

private:
  struct Currency {
    QString code;
    QString title;
    double quote;
  };

  QHttpServerResponse page(const QString &file, const QHttpServerRequest &request);
  static QByteArray html(const Currency &currency, double change);

  QHttpServer server;
  Currency usd{QStringLiteral("USD"), QStringLiteral("Курс доллара США"), 30.5412};
  Currency eur{QStringLiteral("EUR"), QStringLiteral("Курс евро"), 33.1027};
};
