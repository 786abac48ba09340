#include "PrintQuotes.h"

#include "ConsoleApplication.h"
#include "ErrorReport.h"
#include "Messages.h"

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

QByteArray jsonLine(const QJsonObject &record) {
  return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// One writer per format, each for both ends of a refresh. Plain has no error record: its
// errors go to stderr, so that stdout holds quotes only.
QByteArray plainRecord(const QuotesOutcome &outcome) {
  return "USD: " + TerminalSafeText(*outcome.usd) + "\nEUR: " + TerminalSafeText(*outcome.eur) +
         '\n';
}

QByteArray jsonRecord(const QuotesOutcome &outcome, const QString &host) {
  if (!outcome.ok())
    return jsonLine({{QStringLiteral("error"), ErrorReportText(outcome.error->message)},
                     {QStringLiteral("host"), host},
                     {QStringLiteral("at"), now()}});
  return jsonLine({{QStringLiteral("usd"), *outcome.usd},
                   {QStringLiteral("eur"), *outcome.eur},
                   {QStringLiteral("host"), host},
                   {QStringLiteral("fetched_at"), now()}});
}

// Waybar shows text and tooltip as Pango markup, which a quote must never become.
QByteArray waybarRecord(const QuotesOutcome &outcome, const QString &host) {
  if (!outcome.ok())
    return jsonLine(
        {{QStringLiteral("text"), QStringLiteral("USD ?  EUR ?")},
         {QStringLiteral("tooltip"), QStringLiteral("%1\n%2 at %3")
                                         .arg(ErrorReportText(outcome.error->message), host, now())
                                         .toHtmlEscaped()},
         {QStringLiteral("class"), QStringLiteral("error")}});
  return jsonLine(
      {{QStringLiteral("text"),
        QStringLiteral("USD %1  EUR %2").arg(*outcome.usd, *outcome.eur).toHtmlEscaped()},
       {QStringLiteral("tooltip"),
        QStringLiteral("%1\nfetched at %2").arg(host, now()).toHtmlEscaped()},
       {QStringLiteral("class"), QStringLiteral("ok")}});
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
  watching = true;
  refresh();
  timer.start(interval);
}

void QuotesPrinter::refresh() {
  if (refreshing)
    return; // the last one is still under way: refreshes never overlap
  refreshing = true;
  RefreshQuotes(client, pages, {.usdFound = {}, .done = [this](const QuotesOutcome &outcome) {
                                  refreshed(outcome);
                                }});
}

void QuotesPrinter::refreshed(const QuotesOutcome &outcome) {
  refreshing = false;
  ++refreshes;
  if (format == QuotesFormat::Plain && !outcome.ok())
    WriteErrorLine(ErrorReportText(outcome.error->message));
  else if (!write(record(outcome)))
    return;
  if (!watching)
    QCoreApplication::exit(outcome.ok() ? 0 : 1);
}

QByteArray QuotesPrinter::record(const QuotesOutcome &outcome) const {
  switch (format) {
  case QuotesFormat::Plain:
    return plainRecord(outcome);
  case QuotesFormat::Json:
    return jsonRecord(outcome, quotesHost);
  case QuotesFormat::Waybar:
    return waybarRecord(outcome, quotesHost);
  }
  return {};
}

// Each record goes out whole and at once, so that a status bar shows it now. A full disk or a
// closed stdout ends the run, watch or not: there is nowhere left to say anything.
bool QuotesPrinter::write(const QByteArray &record) {
  if (std::fwrite(record.constData(), 1, std::size_t(record.size()), out) ==
          std::size_t(record.size()) &&
      std::fflush(out) == 0)
    return true;
  WriteErrorLine(ErrorReportText(QStringLiteral("cannot write the quotes: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))));
  timer.stop();
  watching = false;
  QCoreApplication::exit(1);
  return false;
}

int PrintQuotes(const QString &quotesHost, QuotesFormat format,
                std::optional<std::chrono::seconds> watch) {
  QuotesPrinter printer(quotesHost, format);
  if (watch) {
    TConsoleApplication::QuitOnTerminationSignals();
    printer.Watch(*watch);
  } else
    printer.PrintOnce();
  return QCoreApplication::exec();
}
