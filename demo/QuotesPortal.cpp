/*
 * Answers GET requests under /quotes/ with a small HTML quote table built on the spot. The route
 * hands the file name to page(), which picks a currency, shifts its stored quote and passes both
 * to html() for the text and its encoding. The quotes live in the portal object between requests,
 * so one reader's request changes what the next reader sees.
 */
#include "QuotesPortal.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QRandomGenerator>
#include <QStringEncoder>

namespace {
// A negative number brings its own minus, so only the plus is added here: 0.015 with signed_ gives
// "+0,0150", and -0.0042 gives "-0,0042".
QString withDecimalComma(double value, bool signed_ = false) {
  QString text = QString::number(value, 'f', 4).replace(u'.', u',');
  return signed_ && value >= 0 ? u'+' + text : text;
}

bool hasSession(const QHttpServerRequest &request) {
  return request.value("Cookie").contains("session=");
}
} // namespace

QuotesPortal::QuotesPortal(QObject *parent) : QObject(parent) {
  server.route(QStringLiteral("/quotes/<arg>"), QHttpServerRequest::Method::Get,
               [this](const QString &file, const QHttpServerRequest &request) {
                 return page(file, request);
               });
}

quint16 QuotesPortal::Listen(quint16 port) {
  return server.listen(QHostAddress::LocalHost, port);
}

QHttpServerResponse QuotesPortal::page(const QString &file, const QHttpServerRequest &request) {
  Currency *currency = file == u"1.html" ? &usd : file == u"23.html" ? &eur : nullptr;
  if (!currency)
    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);

  // Never zero, so that every click shows a change.
  QRandomGenerator &random = *QRandomGenerator::global();
  // bounded(200) yields 0 to 199, so the step runs from 0.0001 to 0.0200 either way, the smallest
  // still visible in four decimals; a draw of 149 gives 0.0150.
  const double change = (random.bounded(200) + 1) / 10000.0 * (random.bounded(2) ? 1 : -1);
  currency->quote += change;
  QHttpServerResponse response("text/html; charset=windows-1251", html(*currency, change));
  if (!hasSession(request))
    response.addHeader("Set-Cookie", "session=" + QByteArray::number(random.generate64(), 16) +
                                         "; Path=/; HttpOnly");
  return response;
}

QByteArray QuotesPortal::html(const Currency &currency, double change) {
  const QString page =
      QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n"
                     "<meta charset=\"windows-1251\">\n<title>%1 — Котировки</title>\n</head>\n"
                     "<body>\n<h1>%1</h1>\n<table class=\"b-quote\">\n"
                     "<tr><th>Валюта</th><th>Курс, руб.</th><th>Изменение</th></tr>\n"
                     "<tr><td>%2</td><td class=\"b-quote__value\"><span class=\"b-quote__sgn\">"
                     "</span>%3</td><td>%4</td></tr>\n</table>\n"
                     "<p>Демонстрационный портал котировок: курсы вымышлены.</p>\n"
                     "</body>\n</html>\n")
          .arg(currency.title, currency.code, withDecimalComma(currency.quote),
               withDecimalComma(change, true));
  // The bytes must match the charset named in both the Content-Type header and the meta tag, or
  // the Cyrillic text turns unreadable.
  QStringEncoder windows1251("windows-1251");
  return windows1251(page);
}
