#include "PrintQuotes.h"

#include "Quotes.h"
#include "platform/ConsoleApplication.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {
// A full disk or a closed stdout is an error, not a success with nothing written.
void writeLines(const QByteArray &lines) {
  if (std::fwrite(lines.constData(), 1, std::size_t(lines.size()), stdout) !=
          std::size_t(lines.size()) ||
      std::fflush(stdout) != 0)
    throw std::runtime_error(std::string("cannot write the quotes: ") + std::strerror(errno));
}
} // namespace

int PrintQuotes(const QString &quotesHost) {
  TIdHTTP client;
  SetQuotesRequestProfile(client);
  QString usd;
  RefreshQuotes(
      client, quotesHost, [&usd](const QString &quote) { usd = quote; },
      [&usd](const QString &eur) {
        writeLines("USD: " + TerminalSafeText(usd) + "\nEUR: " + TerminalSafeText(eur) + '\n');
        QCoreApplication::exit(0);
      });
  return QCoreApplication::exec();
}
