/*
 * Answers the portal's HTTP requests and logs each one on stderr. The constructor registers
 * handlers, and Listen() then opens the port and binds the HTTP server to it. A handler picks a
 * Reply according to path and method, and answer() alone writes it out. The two Currency members
 * are the state that changes: page() moves a quote before rendering it, so clients share one
 * running value. Page text is built as QString and encoded to windows-1251 last.
 */
#include "DemoPortalServer.h"

#include "ConnectionGuard.h"

#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <cstdio>

namespace {
using StatusCode = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

// Fixes four decimals, so 30.5412 gives 30,5412. With signed_, 0.0042 gives +0,0042; a negative
// number already carries its minus.
QString withDecimalComma(double value, bool signed_ = false) {
  QString text = QString::number(value, 'f', 4).replace(u'.', u',');
  return signed_ && value >= 0 ? u'+' + text : text;
}

// Only the presence of session= counts. The value is compared with nothing, since the server keeps
// no list of sessions.
bool hasSession(const QHttpServerRequest &request) {
  return request.value("Cookie").contains("session=");
}

QByteArray windows1251(const QString &text) {
  QStringEncoder encoder("windows-1251");
  // The encoder returns a lazy proxy; converting it to the QByteArray return type does the
  // encoding, while encoder still exists.
  return encoder(text);
}

bool isGetOrHead(const QHttpServerRequest &request) {
  return request.method() == Method::Get || request.method() == Method::Head;
}

const QByteArray html1251 = "text/html; charset=windows-1251";
} // namespace

// Opens no socket: nothing is served until Listen() succeeds. The routes accept every known method
// so that the handlers can answer 405 themselves; a route for GET alone would send a POST to the
// missing handler and its 404.
DemoPortalServer::DemoPortalServer(std::chrono::milliseconds headTimeout,
                                   std::chrono::milliseconds idleTimeout,
                                   std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent), headTimeout(headTimeout), idleTimeout(idleTimeout), tls(std::move(tls)) {
  // Qt 6.4's router takes callables only, so each forwards to its member.
  server.route(QStringLiteral("/"), Method::AnyKnown,
               [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                 serveIndex(request, std::move(responder));
               });
  server.route(
      QStringLiteral("/quotes/<arg>"), Method::AnyKnown,
      [this](const QString &file, const QHttpServerRequest &request,
             QHttpServerResponder &&responder) { servePage(file, request, std::move(responder)); });
  server.setMissingHandler(
      [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        serveMissing(request, std::move(responder));
      });
}

quint16 DemoPortalServer::Listen(quint16 port) {
  // The HTTP server owns the guard as its parent, and the guard gets its own copy of the TLS
  // configuration.
  auto *guard = new ConnectionGuard(headTimeout, idleTimeout, tls, &server);
  // As many connections may wait to be taken as it keeps open: a burst of clients on a busy
  // machine is not dropped, to connect only on the retry a second later.
  guard->setListenBacklogSize(ConnectionGuard::MaxConnections);
  if (!guard->listen(QHostAddress::LocalHost, port))
    return 0;
  // The guard must be listening before it is bound. The HTTP server then takes connections through
  // nextPendingConnection(), which attaches the watch.
  server.bind(guard); // says whether connections are pending already, which none can be
  // With port 0 the system chooses, so the real number is asked for here.
  return guard->serverPort();
}

void DemoPortalServer::serveIndex(const QHttpServerRequest &request,
                                  QHttpServerResponder &&responder) {
  if (!isGetOrHead(request))
    return answer(request, std::move(responder), notAllowed());
  answer(request, std::move(responder), {StatusCode::Ok, html1251, indexHtml()});
}

void DemoPortalServer::servePage(const QString &file, const QHttpServerRequest &request,
                                 QHttpServerResponder &&responder) {
  // Points at the member itself, not a copy, so that the change page() makes lasts until the next
  // request.
  Currency *currency = file == u"1.html" ? &usd : file == u"23.html" ? &eur : nullptr;
  if (!currency)
    return serveMissing(request, std::move(responder));
  if (!isGetOrHead(request))
    return answer(request, std::move(responder), notAllowed());
  answer(request, std::move(responder), page(*currency, request));
}

void DemoPortalServer::serveMissing(const QHttpServerRequest &request,
                                    QHttpServerResponder &&responder) {
  // An unknown method matches no route, so it arrives here even for a path that exists.
  if (request.method() == Method::Unknown)
    return answer(request, std::move(responder),
                  {StatusCode::NotImplemented, "text/plain; charset=utf-8",
                   "Only GET and HEAD are answered here.\n"});
  answer(request, std::move(responder),
         {StatusCode::NotFound, "text/plain; charset=utf-8",
          "Not found. This portal serves /, /quotes/1.html and /quotes/23.html.\n"});
}

DemoPortalServer::Reply DemoPortalServer::page(Currency &currency,
                                               const QHttpServerRequest &request) {
  // Never zero, so that every click shows a change.
  QRandomGenerator &random = *QRandomGenerator::global();
  // The draw of 0 to 199 becomes 0.0001 to 0.0200, so the smallest step still shows in four
  // decimals. A draw of 41 with a minus takes 30.5412 to 30.5370.
  const double change = (random.bounded(200) + 1) / 10000.0 * (random.bounded(2) ? 1 : -1);
  currency.quote += change;
  Reply reply{StatusCode::Ok, html1251, html(currency, change)};
  if (!hasSession(request))
    reply.headers.append({"Set-Cookie", "session=" + QByteArray::number(random.generate64(), 16) +
                                            "; Path=/; HttpOnly"});
  return reply;
}

// HTTP requires a 405 to name the permitted methods in Allow.
DemoPortalServer::Reply DemoPortalServer::notAllowed() {
  return {StatusCode::MethodNotAllowed,
          "text/plain; charset=utf-8",
          "Only GET and HEAD are answered here.\n",
          {{"Allow", "GET, HEAD"}}};
}

// Every answer goes out here: HEAD gets the head of what GET would get, and each request is
// logged on stderr.
void DemoPortalServer::answer(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                              const Reply &reply) {
  // The responder writes in call order, so the status line must precede the headers, and they the
  // body.
  responder.writeStatusLine(reply.status);
  responder.writeHeader("Content-Type", reply.contentType);
  // Counts encoded bytes of the full body, for HEAD too.
  responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
  for (const auto &[name, value] : reply.headers)
    responder.writeHeader(name, value);
  // The guard closes the connection once the reply is out.
  if (request.value("Connection").toLower().contains("close"))
    responder.writeHeader("Connection", "close");
  // writeBody() also ends the head, so HEAD writes an empty one.
  responder.writeBody(request.method() == Method::Head ? QByteArray() : reply.body);

  const QByteArray method =
      QByteArray(QMetaEnum::fromType<Method>().valueToKey(int(request.method()))).toUpper();
  // The percent-encoded path is plain ASCII, so Latin-1 loses nothing. The size logged for HEAD is
  // that of the body left out.
  std::fprintf(stderr, "%s \"%s %s\" %d %lld\n", qPrintable(request.remoteAddress().toString()),
               method.constData(), request.url().path(QUrl::FullyEncoded).toLatin1().constData(),
               int(reply.status), static_cast<long long>(reply.body.size()));
}

QByteArray DemoPortalServer::html(const Currency &currency, double change) {
  // All four values go into one arg() call, which substitutes in a single pass, so a percent sign
  // inside a value is not taken for a placeholder.
  return windows1251(
      QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n"
                     "<meta charset=\"windows-1251\">\n<title>%1 — Котировки</title>\n</head>\n"
                     "<body>\n<h1>%1</h1>\n<table class=\"b-quote\">\n"
                     "<tr><th>Валюта</th><th>Курс, руб.</th><th>Изменение</th></tr>\n"
                     "<tr><td>%2</td><td class=\"b-quote__value\"><span class=\"b-quote__sgn\">"
                     "</span>%3</td><td>%4</td></tr>\n</table>\n"
                     "<p>Демонстрационный портал котировок: курсы вымышлены.</p>\n"
                     "</body>\n</html>\n")
          .arg(currency.title, currency.code, withDecimalComma(currency.quote),
               withDecimalComma(change, true)));
}

// The links must match the file names servePage() compares.
QByteArray DemoPortalServer::indexHtml() {
  return windows1251(QStringLiteral(
      "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"windows-1251\">\n"
      "<title>Котировки</title>\n</head>\n<body>\n<h1>Котировки</h1>\n<ul>\n"
      "<li><a href=\"/quotes/1.html\">Курс доллара США</a></li>\n"
      "<li><a href=\"/quotes/23.html\">Курс евро</a></li>\n</ul>\n"
      "<p>Демонстрационный портал котировок: курсы вымышлены.</p>\n</body>\n</html>\n"));
}
