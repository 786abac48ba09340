/*
 * Finds a quote between two markers in a page and drives the pair of requests that fetches the
 * dollar and euro pages. One template holds the search rule, and the small find() and piece()
 * overloads let it work on both bytes and UTF-16 text. QuoteIn() picks between the two by the
 * page's encoding. RefreshQuotes() chains the requests, handing the dollar quote to its sink
 * before it asks for the euro page.
 */
#include "Quotes.h"

#include <cstring>

const QString QuotesHost = QStringLiteral(QUOTES_DEFAULT_HOST);

namespace {
// glibc's memmem: on HTML, where every '<' starts a candidate match, it is several times as
// fast as string_view::find's scan for the first character.
std::size_t find(std::string_view text, std::string_view what) {
  const void *found = memmem(text.data(), text.size(), what.data(), what.size());
  return found ? std::size_t(static_cast<const char *>(found) - text.data()) : text.npos;
}

// Qt's -1 for not found is turned into npos, so viewBetween can test both overloads alike.
std::size_t find(QStringView text, QStringView what) {
  const qsizetype found = text.indexOf(what);
  return found < 0 ? std::string_view::npos : std::size_t(found);
}

std::string_view piece(std::string_view text, std::size_t from, std::size_t length) {
  return text.substr(from, length);
}

// Unlike substr(), sliced() doesn't clamp: from and length must lie within the text, which
// viewBetween ensures by using only positions it has found.
QStringView piece(QStringView text, std::size_t from, std::size_t length) {
  return text.sliced(qsizetype(from), qsizetype(length));
}

// ExtractBetween's rule, once for every kind of text.
template <typename View> View viewBetween(View startMarker, View source, View endMarker) {
  if (startMarker.empty() || source.empty() || endMarker.empty())
    return {};
  const std::size_t start = find(source, startMarker);
  if (start == std::string_view::npos)
    return {};
  const std::size_t begin = start + startMarker.size();
  const View rest = piece(source, begin, source.size() - begin);
  const std::size_t end = find(rest, endMarker);
  if (end == std::string_view::npos)
    return {};
  return piece(rest, 0, end);
}

QUrl quotesUrl(const QString &quotesHost, std::string_view path) {
  return QUrl(QStringLiteral("http://") + quotesHost +
                  QLatin1StringView(path.data(), qsizetype(path.size())),
              QUrl::StrictMode);
}

} // namespace

// The result points into Source, so it is valid only while that text lives.
std::string_view ViewBetween(std::string_view StartMarker, std::string_view Source,
                             std::string_view EndMarker) {
  return viewBetween(StartMarker, Source, EndMarker);
}

QStringView ViewBetween(QStringView StartMarker, QStringView Source, QStringView EndMarker) {
  return viewBetween(StartMarker, Source, EndMarker);
}

std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker) {
  return std::string(ViewBetween(StartMarker, Source, EndMarker));
}

QString QuoteIn(const TIdHTTPResponse &page) {
  // When ASCII bytes keep their meaning in the page's encoding, the markers can be sought in the
  // raw bytes and just the quote decoded; otherwise the whole page is decoded first.
  if (page.KeepsAscii())
    return page.Decode(ViewBetween(QuoteStartMarker, page.Bytes(), QuoteEndMarker));
  static const QString start = QString::fromLatin1(QuoteStartMarker);
  static const QString end = QString::fromLatin1(QuoteEndMarker);
  // Held in a named variable because the view refers into it until toString() makes the copy.
  const QString text = page.Text();
  return ViewBetween(start, text, end).toString();
}

TIdHTTPRequest QuotesRequestProfile() {
  return {.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
          .AcceptEncoding = "identity",
          .UserAgent = "Mozilla/3.0 (compatible; Indy Library)"};
}

void SetQuotesRequestProfile(TIdHTTP &client) {
  client.AllowCookies = true;
  client.Request = QuotesRequestProfile();
}

QuotesPages QuotesPagesOn(const QString &quotesHost) {
  return {quotesUrl(quotesHost, UsdQuotesPath), quotesUrl(quotesHost, EurQuotesPath)};
}

void RefreshQuotes(TIdHTTP &client, const QuotesPages &pages, QuoteSink showUsd,
                   QuoteSink showEur) {
  // The handler owns the euro address and both sinks but holds the client by reference, so the
  // client must still exist when the dollar page arrives.
  client.Get(pages.usd, [&client, eurPage = pages.eur, showUsd = std::move(showUsd),
                         showEur = std::move(showEur)](TIdHTTPResponse usd) {
    {
      const TIdHTTPResponse page = std::move(usd); // gone before the euro page comes
      showUsd(QuoteIn(page));
    }
    // Sent from the dollar page's handler, so the euro request starts only after showUsd has run.
    // showEur is copied, since a lambda that isn't mutable can't move from its captures.
    client.Get(eurPage, [showEur](const TIdHTTPResponse &eur) { showEur(QuoteIn(eur)); });
  });
}
