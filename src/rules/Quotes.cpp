/*
 * Checks portal and proxy values, builds the addresses of the two quote pages, and runs the
 * refresh that fetches and cuts both quotes. A refresh is a chain of two callbacks: the dollar
 * page's asks for the euro page, and one QuotesOutcome is moved along until done receives it.
 * QuoteIn turns each reply into a PageQuote through findBetween, a template that works on raw
 * bytes and on decoded text. Failures travel as HttpError values, while a page without its markers
 * counts as a success with an empty quote.
 */
#include "Quotes.h"

#include "PageText.h"
#include "Translations.h"

#include <QHostAddress>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

const QString DefaultQuotesHost = QStringLiteral(QUOTES_DEFAULT_HOST);

using Translations::translate;

namespace {
// An absolute name's trailing dot is allowed, and sent as written.
bool isHostName(QString name) {
  // Splitting "a.b." would leave an empty last label, which is refused below, so one dot goes
  // first; "a.." still fails. The 253 limit then counts the name without that dot.
  if (name.endsWith(u'.'))
    name.chop(1);
  if (name.size() > 253)
    return false;
  const QStringList labels = name.split(u'.');
  return std::all_of(labels.begin(), labels.end(), [](const QString &label) {
    return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') &&
           !label.endsWith(u'-');
  });
}

// glibc's memmem: on HTML, where every '<' starts a candidate match, it is several times as
// fast as string_view::find's scan for the first character.
std::size_t find(std::string_view text, std::string_view what) {
  const void *found = memmem(text.data(), text.size(), what.data(), what.size());
  return found ? std::size_t(static_cast<const char *>(found) - text.data()) : text.npos;
}

std::size_t find(QStringView text, QStringView what) {
  const qsizetype found = text.indexOf(what);
  return found < 0 ? std::string_view::npos : std::size_t(found);
}

std::string_view piece(std::string_view text, std::size_t from, std::size_t length) {
  return text.substr(from, length);
}

QStringView piece(QStringView text, std::size_t from, std::size_t length) {
  return text.sliced(qsizetype(from), qsizetype(length));
}

template <typename View> struct Between {
  View piece;
  QuoteMarkers markers;
};

// ExtractBetween's rule, once for every kind of text, saying which marker was missing where
// it gives the empty text. Empty markers or an empty source find no start marker.
template <typename View> Between<View> findBetween(View startMarker, View source, View endMarker) {
  if (startMarker.empty() || source.empty() || endMarker.empty())
    return {{}, QuoteMarkers::NoStartMarker};
  const std::size_t start = find(source, startMarker);
  if (start == std::string_view::npos)
    return {{}, QuoteMarkers::NoStartMarker};
  const std::size_t begin = start + startMarker.size();
  // The end marker is looked for only behind the start marker, so an earlier one does not count.
  // With markers "[" and "]" in "]a[b]", start is 2, begin 3, rest "b]" and end 1, which gives
  // "b".
  const View rest = piece(source, begin, source.size() - begin);
  const std::size_t end = find(rest, endMarker);
  if (end == std::string_view::npos)
    return {{}, QuoteMarkers::NoEndMarker};
  // Markers that touch give an empty piece that is still Found, unlike the empty pieces above.
  return {piece(rest, 0, end), QuoteMarkers::Found};
}

enum class QuotesPage { Usd, Eur };

QString missingQuote(QuotesPage page, QuoteMarkers markers) {
  const bool noStart = markers == QuoteMarkers::NoStartMarker;
  if (page == QuotesPage::Usd)
    return noStart
               ? translate("Quotes", "the dollar page has no quote: the start marker is missing")
               : translate("Quotes", "the dollar page has no quote: the end marker is missing");
  return noStart ? translate("Quotes", "the euro page has no quote: the start marker is missing")
                 : translate("Quotes", "the euro page has no quote: the end marker is missing");
}

// The error that what a refresh's step threw stands for; called in a catch block.
HttpError thrownError() {
  try {
    // Rethrows the exception in flight so that the handlers can sort it by type; with none in
    // flight, this would end the program. bad_alloc comes first because it is itself a
    // std::exception.
    throw;
  } catch (const std::bad_alloc &) {
    return HttpError::Limit(translate("Quotes", "memory ran out while reading the quotes"));
  } catch (const std::exception &error) {
    return HttpError::Transport(QString::fromUtf8(error.what()));
  } catch (...) {
    return HttpError::Transport(translate("Quotes", "an unknown error occurred"));
  }
}

QUrl quotesUrl(const QString &quotesHost, std::string_view path) {
  const bool hasScheme = quotesHost.startsWith(u"http://") || quotesHost.startsWith(u"https://");
  return QUrl((hasScheme ? QString() : QStringLiteral("http://")) + quotesHost +
                  QLatin1StringView(path.data(), qsizetype(path.size())),
              QUrl::StrictMode);
}

bool isAsciiDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

bool isAsciiHexDigit(QChar c) {
  return isAsciiDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool isHostNameCharacter(QChar c) {
  return isAsciiDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' ||
         c == u'-';
}

bool isAddressCharacter(QChar c) {
  return isAsciiHexDigit(c) || c == u':' || c == u'.';
}

bool isPort(QStringView digits) {
  // Five digits reach at most 99999, so toInt() cannot overflow; leading zeros pass, as "00080" is
  // 80.
  if (digits.isEmpty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), isAsciiDigit))
    return false;
  const int port = digits.toInt();
  return port >= 1 && port <= 65535;
}

// "name[:port]" or "[IPv6 address][:port]", read by hand: a regular expression would map PCRE2
// and its compiled pattern into every process that reads the command line, the window too.
bool isHostAndPort(QStringView value) {
  const bool bracketed = value.startsWith(u'[');
  QStringView host = value;
  QStringView rest; // ":port" or nothing
  if (bracketed) {
    const qsizetype close = value.indexOf(u']');
    if (close < 0)
      return false;
    // For "[::1]:8080", close is 4, host "::1" and rest ":8080".
    host = value.sliced(1, close - 1);
    rest = value.sliced(close + 1);
  } else if (const qsizetype colon = value.indexOf(u':'); colon >= 0) {
    // The first colon splits, so an unbracketed "::1" has an empty host and the port text ":1",
    // and is refused.
    host = value.first(colon);
    rest = value.sliced(colon);
  }
  if (!rest.isEmpty() && (!rest.startsWith(u':') || !isPort(rest.sliced(1))))
    return false;
  if (host.isEmpty() ||
      !std::all_of(host.begin(), host.end(), bracketed ? isAddressCharacter : isHostNameCharacter))
    return false;
  // The character check alone would let an IPv4 literal in brackets through, so the parsed address
  // must be IPv6.
  if (bracketed)
    return QHostAddress(host.toString()).protocol() == QAbstractSocket::IPv6Protocol;
  return isHostName(host.toString());
}

// The part after one of the schemes, if the value starts with one.
std::optional<QStringView> afterScheme(QStringView value,
                                       std::initializer_list<QStringView> schemes) {
  for (const QStringView scheme : schemes)
    if (value.startsWith(scheme))
      return value.sliced(scheme.size());
  return std::nullopt;
}
} // namespace

bool IsValidQuotesHost(QStringView value) {
  const std::optional<QStringView> rest = afterScheme(value, {u"http://", u"https://"});
  return isHostAndPort(rest.value_or(value));
}

bool IsValidProxy(QStringView value) {
  const std::optional<QStringView> rest =
      afterScheme(value, {u"http://", u"https://", u"socks5://", u"socks5h://"});
  return rest && isHostAndPort(*rest);
}

// A missing marker gives a default view with a null data(), not a place in Source.
std::string_view ViewBetween(std::string_view StartMarker, std::string_view Source,
                             std::string_view EndMarker) {
  return findBetween(StartMarker, Source, EndMarker).piece;
}

QStringView ViewBetween(QStringView StartMarker, QStringView Source, QStringView EndMarker) {
  return findBetween(StartMarker, Source, EndMarker).piece;
}

std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker) {
  return std::string(ViewBetween(StartMarker, Source, EndMarker));
}

Result<PageQuote> QuoteIn(const HttpResponse &page) {
  if (!page.ok())
    return page.error();
  const PageText text(page);
  if (text.KeepsAscii()) {
    const auto found =
        findBetween(QuoteStartMarker, std::string_view(page.Bytes()), QuoteEndMarker);
    // An empty piece from a missing marker decodes to empty text, so such a page comes back as a
    // success and only found.markers tells it apart.
    Result<QString> quote = text.Decode(found.piece);
    if (!quote.ok())
      return quote.error();
    return PageQuote{std::move(quote.value()), found.markers};
  }
  static const QString start = QString::fromLatin1(QuoteStartMarker);
  static const QString end = QString::fromLatin1(QuoteEndMarker);
  const Result<QString> whole = text.Whole();
  if (!whole.ok())
    return whole.error();
  const auto found = findBetween(QStringView(start), QStringView(whole.value()), QStringView(end));
  return PageQuote{found.piece.toString(), found.markers};
}

std::optional<QString> QuotesOutcome::MissingQuote() const {
  // A page that never came has no value and is passed over, so none is also the answer for a
  // refresh that failed before any quote. With both quotes missing, only the dollar page is named.
  if (usd && usd->markers != QuoteMarkers::Found)
    return missingQuote(QuotesPage::Usd, usd->markers);
  if (eur && eur->markers != QuoteMarkers::Found)
    return missingQuote(QuotesPage::Eur, eur->markers);
  return std::nullopt;
}

QString ErrorMessage(const HttpError &error, const FailureHints &hints) {
  QString hint;
  switch (error.cause) {
  case HttpError::Cause::Unreachable:
    hint = hints.unreachable;
    break;
  case HttpError::Cause::Certificate:
    hint = hints.certificate;
    break;
  case HttpError::Cause::NotTls:
    hint = hints.notTls;
    break;
  case HttpError::Cause::Other:
    break;
  }
  // The two-argument arg() fills both places in one pass, so a "%2" inside error.message stays as
  // it is.
  return hint.isEmpty() ? error.message : QStringLiteral("%1 (%2)").arg(error.message, hint);
}

void SetQuotesRequestProfile(TIdHTTP &client) {
  client.AllowCookies = true;
  // Assigns the whole Request, so a field not named here goes back to its default. "identity" asks
  // for an uncompressed body, since QuoteIn searches the bytes as they are.
  client.Request = {.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                    .AcceptEncoding = "identity",
                    .UserAgent = "Mozilla/3.0 (compatible; Indy Library)"};
}

QuotesPages QuotesPagesOn(const QString &quotesHost) {
  return {quotesUrl(quotesHost, UsdQuotesPath), quotesUrl(quotesHost, EurQuotesPath)};
}

// Each page is let go before the next is asked for, so that two pages are never held at once.
// What a step throws (memory running out, a front-end's callback failing) ends the refresh
// with that error, as a value: nothing is thrown through the event loop.
void RefreshQuotes(TIdHTTP &client, const QuotesPages &pages, QuotesRefresh refresh) {
  // The callbacks hold client by reference, so it must live until done has run; the euro address
  // is copied, so pages need not.
  client.Get(pages.usd, [&client, eurPage = pages.eur,
                         refresh = std::move(refresh)](HttpResponse usdPage) mutable {
    QuotesOutcome outcome;
    try {
      {
        // usdPage itself would live until this callback returns; moved into this inner block, the
        // page is let go before usdFound runs and before the euro page is asked for.
        const HttpResponse page = std::move(usdPage);
        Result<PageQuote> usd = QuoteIn(page);
        if (usd.ok())
          outcome.usd = std::move(usd.value());
        else
          outcome.error = usd.error();
      }
      // The quote is already in outcome when usdFound runs, so it stands even if the callback
      // throws. usdFound may be left empty; done may not.
      if (outcome.usd && refresh.usdFound)
        refresh.usdFound(*outcome.usd);
    } catch (...) {
      outcome.error = thrownError();
    }
    // done runs outside the try blocks, so that what it throws cannot lead to a second call.
    if (outcome.error) {
      refresh.done(outcome);
      return;
    }
    client.Get(eurPage, [outcome = std::move(outcome),
                         done = std::move(refresh.done)](HttpResponse eurPage) mutable {
      try {
        Result<PageQuote> eur = QuoteIn(eurPage);
        if (eur.ok())
          outcome.eur = std::move(eur.value());
        else
          outcome.error = eur.error();
      } catch (...) {
        outcome.error = thrownError();
      }
      done(outcome);
    });
  });
}

QList<quint16> TcpPortsToReach(const QString &quotesHost, const HttpTransport &transport) {
  const QUrl page = QuotesPagesOn(quotesHost).usd.Url();
  // An explicit port wins; otherwise the scheme decides, so an https portal without one gives 443.
  QList<quint16> ports{quint16(page.port(page.scheme() == u"https" ? 443 : 80)), 53};
  if (!transport.Proxy.empty())
    ports.append(quint16(QUrl(QString::fromStdString(transport.Proxy)).port()));
  return ports;
}
