#include "PrintQuotes.h"

#include "Quotes.h"

#include <QCoreApplication>

#include <cstdio>

int PrintQuotes(const QString &quotesHost) {
  TIdHTTP client;
  SetQuotesRequestProfile(client);
  QString usd;
  RefreshQuotes(
      client, quotesHost, [&usd](const QString &quote) { usd = quote; },
      [&usd](const QString &eur) {
        std::printf("USD: %s\nEUR: %s\n", qPrintable(usd), qPrintable(eur));
        QCoreApplication::exit(0);
      });
  return QCoreApplication::exec();
}
