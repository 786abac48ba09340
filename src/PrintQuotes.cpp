#include "PrintQuotes.h"

#include "Unit1.h"

#include <QCoreApplication>

#include <cstdio>

int PrintQuotes(const std::string &quotesHost) {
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
