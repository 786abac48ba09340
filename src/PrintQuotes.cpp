/*
 * Runs refreshes of the two quotes and writes each outcome as one record, with Qt's event loop
 * driving it. refresh() starts the requests; the dollar quote waits in usd until the euro quote
 * arrives, then writeQuotes() formats both. Errors arrive through ShowException() instead. Both
 * paths lead to ended() unless the write itself fails, and ended() closes a single run but lets a
 * watch go on to its next timer tick.
 */
#include "PrintQuotes.h"

#include "Quotes.h"
#include "platform/ConsoleApplication.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

namespace {
QString now() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Compact JSON has no line breaks of its own, and one inside a string is escaped, so the newline
// added here is the record's only one.
QByteArray jsonLine(const QJsonObject &record) {
  return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

QuotesPrinter::QuotesPrinter(const QString &quotesHost, QuotesFormat format, std::FILE *out,
                             QObject *parent)
    : QObject(parent), quotesHost(quotesHost), pages(QuotesPagesOn(quotesHost)), format(format),
      out(out) {
  SetQuotesRequestProfile(client);
  connect(&timer, &QTimer::timeout, this, &QuotesPrinter::refresh);
}

void QuotesPrinter::PrintOnce() {
  refresh();
}

void QuotesPrinter::Watch(std::chrono::milliseconds interval) {
  // Set before the first refresh, since ended() reads it to tell whether to leave the event loop.
  watching = true;
  refresh();
  timer.start(interval);
}

void QuotesPrinter::refresh() {
  if (client.Busy())
    return; // the last one is still under way: refreshes never overlap
  // The handlers capture this, so the printer has to outlive its requests; PrintQuotes() keeps it
  // on the stack until exec() returns.
  RefreshQuotes(
      client, pages, [this](const QString &quote) { usd = quote; },
      [this](const QString &eur) { writeQuotes(eur); });
}

// Waybar shows text and tooltip as Pango markup, which a quote must never become.
void QuotesPrinter::writeQuotes(const QString &eur) {
  QByteArray record;
  switch (format) {
  case QuotesFormat::Plain:
    record = "USD: " + TerminalSafeText(usd) + "\nEUR: " + TerminalSafeText(eur) + '\n';
    break;
  case QuotesFormat::Json:
    record = jsonLine({{QStringLiteral("usd"), usd},
                       {QStringLiteral("eur"), eur},
                       {QStringLiteral("host"), quotesHost},
                       {QStringLiteral("fetched_at"), now()}});
    break;
  case QuotesFormat::Waybar:
    // Escaping comes after the quotes are filled in, so a '<' from a page becomes "&lt;" in the
    // record. Filling both in with one arg() call keeps a "%2" within the dollar quote from being
    // replaced by the euro quote.
    record = jsonLine(
        {{QStringLiteral("text"), QStringLiteral("USD %1  EUR %2").arg(usd, eur).toHtmlEscaped()},
         {QStringLiteral("tooltip"),
          QStringLiteral("%1\nfetched at %2").arg(quotesHost, now()).toHtmlEscaped()},
         {QStringLiteral("class"), QStringLiteral("ok")}});
    break;
  }
  if (write(record))
    ended(0);
}

void QuotesPrinter::ShowException(const QString &message) {
  QByteArray record;
  switch (format) {
  case QuotesFormat::Plain:
    WriteErrorLine(message); // stderr, so that stdout holds quotes only
    return ended(1);
  case QuotesFormat::Json:
    record = jsonLine({{QStringLiteral("error"), ErrorReportText(message)},
                       {QStringLiteral("host"), quotesHost},
                       {QStringLiteral("at"), now()}});
    break;
  case QuotesFormat::Waybar:
    record =
        jsonLine({{QStringLiteral("text"), QStringLiteral("USD ?  EUR ?")},
                  {QStringLiteral("tooltip"), QStringLiteral("%1\n%2 at %3")
                                                  .arg(ErrorReportText(message), quotesHost, now())
                                                  .toHtmlEscaped()},
                  {QStringLiteral("class"), QStringLiteral("error")}});
    break;
  }
  if (write(record))
    ended(1);
}

// Each record goes out whole and at once, so that a status bar shows it now. A full disk or a
// closed stdout ends the run, watch or not: there is nowhere left to say anything.
bool QuotesPrinter::write(const QByteArray &record) {
  // fwrite() may only fill the buffer, so a full disk can show up first in fflush(); both have to
  // succeed.
  if (std::fwrite(record.constData(), 1, std::size_t(record.size()), out) ==
          std::size_t(record.size()) &&
      std::fflush(out) == 0)
    return true;
  WriteErrorLine(QStringLiteral("cannot write the quotes: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
  // exit() only asks the loop to end, so the timer is stopped as well and starts no further
  // refresh.
  timer.stop();
  watching = false;
  QCoreApplication::exit(1);
  return false;
}

void QuotesPrinter::ended(int exitCode) {
  ++refreshes;
  // In a watch the exit code is dropped: a failed refresh doesn't end the run, and a later tick
  // tries again.
  if (!watching)
    QCoreApplication::exit(exitCode);
}

int PrintQuotes(const QString &quotesHost, QuotesFormat format,
                std::optional<std::chrono::seconds> watch) {
  QuotesPrinter printer(quotesHost, format);
  if (watch) {
    // A watch has no end of its own, so it is the one that turns termination signals into a normal
    // quit.
    TConsoleApplication::QuitOnTerminationSignals();
    printer.Watch(*watch);
  } else
    printer.PrintOnce();
  return QCoreApplication::exec();
}
