#include "QuotesRecords.h"

#include "ErrorReport.h"
#include "Messages.h"
#include "Translations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <climits>

using Translations::translate;

namespace {
QString utc(const QDateTime &time) {
  return time.toUTC().toString(Qt::ISODate);
}

// Qt escapes C0 controls in JSON but writes DEL and the C1 controls as they are, and U+009B is
// a one-byte CSI to a terminal: they are escaped too, as every other format escapes them. In
// UTF-8 they are 0x7F and 0xC2 0x80-0x9F, which only a string can hold.
QByteArray jsonLine(const QJsonObject &record) {
  const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
  QByteArray line;
  line.reserve(json.size() + 1);
  for (qsizetype i = 0; i < json.size(); ++i) {
    const auto byte = uchar(json[i]);
    const auto next = i + 1 < json.size() ? uchar(json[i + 1]) : 0;
    if (byte == 0x7f) {
      line += "\\u007f";
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      line += "\\u00" + QByteArray::number(next, 16);
      ++i;
    } else {
      line += char(byte);
    }
  }
  return line + '\n';
}

// Text for a status bar's Pango markup: no control character, no lone surrogate, no markup.
QString pango(QStringView text) {
  return DisplaySafeText(text).toHtmlEscaped();
}

QString bothQuotes(const FetchedQuotes &quotes) {
  return QStringLiteral("USD %1  EUR %2").arg(quotes.usd, quotes.eur);
}

// The age counts on the clock since boot; the moment is named on the wall clock.
QString staleness(const RefreshRecord &refresh, const QDateTime &now, const QDateTime &ageTo) {
  return translate("Records", "Last quotes fetched %1 (%2)")
      .arg(AgeInWords(refresh.lastGood->fetchedAt, ageTo),
           MomentInWords(refresh.lastGood->fetchedAt, now));
}

QByteArray plainRecord(const RefreshRecord &refresh) {
  if (!refresh.quotes)
    return {};
  return "USD: " + TerminalSafeText(refresh.quotes->usd) +
         "\nEUR: " + TerminalSafeText(refresh.quotes->eur) + '\n';
}

QString lineText(const RefreshRecord &refresh, const QDateTime &ageTo) {
  if (refresh.quotes)
    return bothQuotes(*refresh.quotes);
  // Short, for a bar: why goes to stderr.
  if (refresh.lastGood)
    return translate("Records", "%1 (stale, %2)")
        .arg(bothQuotes(*refresh.lastGood), AgeOf(refresh.lastGood->fetchedAt, ageTo));
  return SentenceStart(refresh.error);
}

QByteArray lineRecord(const RefreshRecord &refresh, const QDateTime &ageTo) {
  return TerminalSafeText(lineText(refresh, ageTo)) + '\n';
}

// i3blocks reads the full text, the short text and the colour; no colour is its own.
QByteArray i3blocksRecord(const RefreshRecord &refresh, const QDateTime &ageTo) {
  QString shortText;
  QString colour;
  if (refresh.quotes) {
    shortText = QStringLiteral("%1 %2").arg(refresh.quotes->usd, refresh.quotes->eur);
  } else if (refresh.lastGood) {
    shortText = QStringLiteral("%1 %2 ?").arg(refresh.lastGood->usd, refresh.lastGood->eur);
    colour = QStringLiteral("#E5C07B");
  } else {
    shortText = translate("Records", "Quotes ?");
    colour = QStringLiteral("#E06C75");
  }
  return TerminalSafeText(lineText(refresh, ageTo)) + '\n' + TerminalSafeText(shortText) + '\n' +
         colour.toLatin1() + '\n';
}

QByteArray jsonRecord(const RefreshRecord &refresh) {
  if (refresh.quotes)
    return jsonLine({{QStringLiteral("usd"), ValidText(refresh.quotes->usd)},
                     {QStringLiteral("eur"), ValidText(refresh.quotes->eur)},
                     {QStringLiteral("host"), refresh.host},
                     {QStringLiteral("fetched_at"), utc(refresh.quotes->fetchedAt)}});
  QJsonObject record{{QStringLiteral("error"), ValidText(refresh.error)},
                     {QStringLiteral("host"), refresh.host},
                     {QStringLiteral("at"), utc(refresh.at)}};
  if (refresh.lastGood) {
    record.insert(QStringLiteral("stale"), true);
    record.insert(QStringLiteral("usd"), ValidText(refresh.lastGood->usd));
    record.insert(QStringLiteral("eur"), ValidText(refresh.lastGood->eur));
    record.insert(QStringLiteral("fetched_at"), utc(refresh.lastGood->fetchedAt));
  }
  return jsonLine(record);
}

// The classes are for the bar's CSS: ok, stale (an error after good quotes, which it still
// shows), error (nothing good fetched yet). Text and tooltip are Pango markup: each piece that
// came from outside is made safe on its own, and the line breaks between them are ours.
QByteArray waybarRecord(const RefreshRecord &refresh, const QDateTime &now,
                        const QDateTime &ageTo) {
  const QString host = pango(refresh.host);
  if (refresh.quotes)
    return jsonLine(
        {{QStringLiteral("text"), pango(bothQuotes(*refresh.quotes))},
         {QStringLiteral("tooltip"), translate("Records", "%1\nFetched %2")
                                         .arg(host, MomentInWords(refresh.quotes->fetchedAt, now))},
         {QStringLiteral("class"), QStringLiteral("ok")}});
  const QString error = pango(SentenceStart(refresh.error));
  if (refresh.lastGood)
    return jsonLine(
        {{QStringLiteral("text"),
          translate("Records", "%1 (stale)").arg(pango(bothQuotes(*refresh.lastGood)))},
         {QStringLiteral("tooltip"),
          QStringLiteral("%1\n%2\n%3").arg(error, host, pango(staleness(refresh, now, ageTo)))},
         {QStringLiteral("class"), QStringLiteral("stale")}});
  return jsonLine(
      {{QStringLiteral("text"), translate("Records", "USD ?  EUR ?")},
       {QStringLiteral("tooltip"),
        translate("Records", "%1\n%2 %3").arg(error, host, MomentInWords(refresh.at, now))},
       {QStringLiteral("class"), QStringLiteral("error")}});
}
} // namespace

QByteArray RecordOf(QuotesFormat format, const RefreshRecord &refresh, const QDateTime &shownAt,
                    std::optional<std::chrono::milliseconds> shownSinceBoot) {
  const QDateTime now = shownAt.isValid() ? shownAt : refresh.at;
  const QDateTime ageTo =
      refresh.lastGood ? AgeCountedTo(*refresh.lastGood, now, shownSinceBoot) : now;
  switch (format) {
  case QuotesFormat::Plain:
    return plainRecord(refresh);
  case QuotesFormat::Line:
    return lineRecord(refresh, ageTo);
  case QuotesFormat::Json:
    return jsonRecord(refresh);
  case QuotesFormat::Waybar:
    return waybarRecord(refresh, now, ageTo);
  case QuotesFormat::I3blocks:
    return i3blocksRecord(refresh, ageTo);
  }
  return {};
}

QDateTime AgeCountedTo(const FetchedQuotes &quotes, const QDateTime &now,
                       std::optional<std::chrono::milliseconds> sinceBoot) {
  if (!sinceBoot || !quotes.fetchedSinceBoot)
    return now;
  return quotes.fetchedAt.addMSecs(
      std::max<qint64>((*sinceBoot - *quotes.fetchedSinceBoot).count(), 0));
}

std::chrono::milliseconds UntilTheAgeChanges(const QDateTime &then, const QDateTime &now) {
  constexpr qint64 minute = 60'000;
  constexpr qint64 day = 24 * 60 * minute;
  const qint64 age = std::max<qint64>(then.msecsTo(now), 0);
  const qint64 step = age < day ? minute : day;
  return std::chrono::milliseconds(std::max<qint64>((age / step + 1) * step - age, 1000));
}

QString AgeOf(const QDateTime &then, const QDateTime &now) {
  const qint64 minutes = then.secsTo(now) / 60;
  if (minutes < 1)
    return translate("Records", "< 1 min");
  if (minutes < 60)
    return translate("Records", "%1 min").arg(minutes);
  if (minutes < 24 * 60)
    return minutes % 60 ? translate("Records", "%1 h %2 min")
                              .arg(QString::number(minutes / 60), QString::number(minutes % 60))
                        : translate("Records", "%1 h").arg(minutes / 60);
  const int days = int(std::min<qint64>(minutes / (24 * 60), INT_MAX));
  // English has a form of its own for one; other languages take it from their plural forms.
  return days == 1 ? translate("Records", "1 day") : translate("Records", "%n days", nullptr, days);
}

QString MomentInWords(const QDateTime &then, const QDateTime &now) {
  const QLocale locale = QLocale::system();
  const QDateTime local = then.toLocalTime();
  const QString time = locale.toString(local.time(), QLocale::ShortFormat);
  if (local.date() == now.toLocalTime().date())
    return translate("Records", "at %1").arg(time);
  return translate("Records", "%1 at %2")
      .arg(locale.toString(local.date(), QLocale::ShortFormat), time);
}

QString AgeInWords(const QDateTime &then, const QDateTime &now) {
  return then.secsTo(now) < 60 ? translate("Records", "just now")
                               : translate("Records", "%1 ago").arg(AgeOf(then, now));
}
