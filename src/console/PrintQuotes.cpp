#include "PrintQuotes.h"

#include "ConsoleApplication.h"
#include "ErrorReport.h"
#include "Messages.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// i3blocks marks a block urgent when its command exits with this code.
constexpr int I3blocksUrgent = 33;
} // namespace

std::chrono::milliseconds RefreshSchedule::Cap() const {
  return std::max(interval, std::min(10 * interval, std::chrono::milliseconds(15min)));
}

std::chrono::milliseconds RefreshSchedule::After(const std::optional<HttpError> &error,
                                                 bool missingQuote, double jitter) {
  if (!error && !missingQuote) {
    failures = 0;
    fetched = true;
    return interval;
  }
  ++failures;
  if (!fetched && error && error->kind == HttpError::Kind::Transport)
    return std::min(interval, std::chrono::milliseconds(1s) * (1 << std::min(failures - 1, 20)));
  const auto doubled = interval * (1LL << std::min(failures - 1, 20));
  const auto backoff = std::chrono::milliseconds(qint64(
      double(std::min<std::chrono::milliseconds>(doubled, Cap()).count()) * (1.0 + 0.1 * jitter)));
  if (error && error->retryAfter)
    return std::max(backoff,
                    std::min<std::chrono::milliseconds>(
                        *error->retryAfter, std::max(Cap(), std::chrono::milliseconds(15min))));
  return backoff;
}

QuotesPrinter::QuotesPrinter(const QString &quotesHost, QuotesFormat format, std::FILE *out,
                             const HttpTransport &transport, WatchClock *clock, QObject *parent)
    : QObject(parent), quotesHost(quotesHost), pages(QuotesPagesOn(quotesHost)), format(format),
      out(out), clock(clock ? clock : new SystemClock(this)) {
  SetQuotesRequestProfile(client);
  client.Transport = transport;
  connect(this->clock, &WatchClock::Woke, this, &QuotesPrinter::refresh);
}

void QuotesPrinter::PrintOnce() {
  refresh();
}

void QuotesPrinter::Watch(std::chrono::milliseconds interval) {
  schedule.emplace(interval);
  refresh();
}

void QuotesPrinter::RefreshNow() {
  if (!refreshing)
    refresh();
}

void QuotesPrinter::refresh() {
  clock->Cancel();
  refreshing = true;
  RefreshQuotes(client, pages, {.usdFound = {}, .done = [this](const QuotesOutcome &outcome) {
                                  refreshed(outcome);
                                }});
}

// A page without its quote is an error here, unlike in the window: a script or a bar must not
// take an empty box for a quote.
void QuotesPrinter::refreshed(const QuotesOutcome &outcome) {
  refreshing = false;
  ++refreshes;
  const std::optional<QString> missing = outcome.MissingQuote();
  RefreshRecord record{
      .host = quotesHost, .at = clock->Now(), .quotes = {}, .error = {}, .lastGood = {}};
  if (outcome.error || missing) {
    record.error = outcome.error ? errorText(*outcome.error) : ErrorReportText(*missing);
    record.lastGood = lastGood;
  } else {
    lastGood = FetchedQuotes{outcome.usd->text, outcome.eur->text, record.at};
    record.quotes = lastGood;
  }
  const bool failed = !record.quotes;
  if (format == QuotesFormat::Plain && failed)
    WriteErrorLine(record.error); // stderr, so that stdout holds quotes only
  else if (!write(RecordOf(format, record)))
    return;
  if (!schedule) {
    QCoreApplication::exit(!failed ? 0 : format == QuotesFormat::I3blocks ? I3blocksUrgent : 1);
    return;
  }
  const double jitter = QRandomGenerator::global()->generateDouble() * 2 - 1;
  clock->WakeAfter(schedule->After(outcome.error, missing.has_value(), jitter));
}

// A redirect is not followed, but a script is told where it points, and, for a portal that
// has moved to HTTPS on the same host, what to give --host.
QString QuotesPrinter::errorText(const HttpError &error) const {
  if (error.location.isEmpty())
    return ErrorReportText(error.message);
  QString text =
      ErrorReportText(error.message) + QStringLiteral(" It points to %1").arg(error.location);
  const QUrl page = pages.usd.Url();
  const QUrl target = page.resolved(QUrl(error.location));
  if (page.scheme() == u"http" && target.scheme() == u"https" && target.host() == page.host()) {
    QUrl portal;
    portal.setScheme(QStringLiteral("https"));
    portal.setHost(target.host());
    portal.setPort(target.port());
    text += QStringLiteral("; use --host %1").arg(portal.toString());
  }
  return ErrorReportText(text);
}

// Each record goes out whole and at once, so that a status bar shows it now. The write may
// block on a pipe that nobody reads; SIGINT and SIGTERM interrupt it and end the run. A full
// disk or a closed stdout ends it too: there is nowhere left to say anything. (A pipe whose
// reader has gone ends it with SIGPIPE, as it ends other Unix tools.)
bool QuotesPrinter::write(const QByteArray &record) {
  const int fd = fileno(out);
  if (fd == STDOUT_FILENO && StandardOutputWasClosed())
    return cannotWrite(QStringLiteral("standard output is closed"));
  for (qsizetype written = 0; written < record.size();) {
    if (WatchSignals::TerminationRequested()) {
      QCoreApplication::exit(0);
      return false;
    }
    const ssize_t wrote =
        ::write(fd, record.constData() + written, std::size_t(record.size() - written));
    if (wrote >= 0)
      written += wrote;
    else if (errno != EINTR)
      return cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
  }
  return true;
}

// There is nowhere left to say anything: the run ends, watch or not.
bool QuotesPrinter::cannotWrite(const QString &why) {
  WriteErrorLine(ErrorReportText(QStringLiteral("cannot write the quotes: %1").arg(why)));
  clock->Cancel();
  schedule.reset();
  QCoreApplication::exit(1);
  return false;
}

int PrintQuotes(const QString &quotesHost, const HttpTransport &transport, QuotesFormat format,
                std::optional<std::chrono::seconds> watch) {
  QuotesPrinter printer(quotesHost, format, stdout, transport);
  if (!watch) {
    printer.PrintOnce();
    return QCoreApplication::exec();
  }
  const WatchSignals watchSignals;
  QObject::connect(&watchSignals, &WatchSignals::Terminate, [] { QCoreApplication::exit(0); });
  QObject::connect(&watchSignals, &WatchSignals::RefreshNow, &printer, &QuotesPrinter::RefreshNow);
  printer.Watch(*watch);
  return QCoreApplication::exec();
}
