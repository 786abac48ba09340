#pragma once

#include "IdHTTP.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The quote rules: where the quotes are, how they are asked for and how they are cut out of a
// page. Both front-ends, the window and --print, refresh through RefreshQuotes().

// The portal the quotes come from unless the command line or the settings name another
// (HOST[:PORT]). Set at build time.
extern const QString DefaultQuotesHost;
inline constexpr std::string_view UsdQuotesPath = "/quotes/1.html";
inline constexpr std::string_view EurQuotesPath = "/quotes/23.html";
inline constexpr std::string_view QuoteStartMarker = R"(<span class="b-quote__sgn"></span>)";
inline constexpr std::string_view QuoteEndMarker = "</td>";

// True for a host name, an IPv4 literal or a bracketed IPv6 literal, with an optional port
// from 1 to 65535, after an optional http:// or https://: nothing that could add a path, user
// info or another header. Without a scheme the portal is read over plain HTTP.
bool IsValidQuotesHost(QStringView value);

// True for a proxy URL: http://, https://, socks5:// or socks5h://, a host as above and an
// optional port, and nothing after.
bool IsValidProxy(QStringView value);

// The text between the first StartMarker in Source and the first EndMarker after it, as found.
// Empty when either marker is missing there, or when any of the three is empty.
std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker);
// The same rule, giving the piece as a view into Source: on a page's bytes, and on the text of
// a page whose charset must be decoded before it can be searched.
std::string_view ViewBetween(std::string_view StartMarker, std::string_view Source,
                             std::string_view EndMarker);
QStringView ViewBetween(QStringView StartMarker, QStringView Source, QStringView EndMarker);

// Whether a page held its quote, or which marker it lacked. ExtractBetween gives the empty
// text for both; scripts and status bars need to tell a page without its quote from a quote.
enum class QuoteMarkers { Found, NoStartMarker, NoEndMarker };

// The quote of a page as ExtractBetween cuts it, and whether the markers were there.
struct PageQuote {
  QString text;
  QuoteMarkers markers = QuoteMarkers::Found;
};

// The quote of a downloaded page, or the download's error. Where the page's charset keeps
// ASCII as it is, the markers are searched for in its bytes and only the quote is decoded; any
// other page is decoded whole first. Both give the same quote.
Result<PageQuote> QuoteIn(const HttpResponse &page);

// Gives a client the request profile the quotes are fetched with (every header value that
// goes on the wire), with cookies on.
void SetQuotesRequestProfile(TIdHTTP &client);

// The addresses of the two quote pages on a portal, made once for all its refreshes.
struct QuotesPages {
  PageUrl usd;
  PageUrl eur;
};
QuotesPages QuotesPagesOn(const QString &quotesHost);

// The TCP ports a refresh of the portal may reach: the portal's, the proxy's, and DNS's for a
// resolver that falls back to TCP.
QList<quint16> TcpPortsToReach(const QString &quotesHost, const HttpTransport &transport);

// How a refresh ended: the quotes its steps found and, if one failed, the error that ended it.
// A quote found before the error stands (the dollar quote of a refresh whose euro page
// failed); a page without the markers has an empty quote, as the window shows it.
struct QuotesOutcome {
  std::optional<PageQuote> usd;
  std::optional<PageQuote> eur;
  std::optional<HttpError> error;

  bool ok() const { return !error; }
  // For scripts and status bars, where an empty box is no answer: which page lacked its quote
  // and why ("the dollar page has no quote: the start marker is missing"); none when both
  // pages had theirs.
  std::optional<QString> MissingQuote() const;
};

// What a front-end adds, in its own words (its options, its settings), to a failure whose cause
// it can lead the user out of; the rules know the causes, not the words. Empty adds nothing.
struct FailureHints {
  QString unreachable; // where the portal is set, for one that cannot be reached
  QString certificate; // where a private CA goes
  QString notTls;      // what a port that answers TLS with plain text may mean
};

// The message of a refresh's error for the user: its own, and the front-end's hint for its
// cause in brackets.
QString ErrorMessage(const HttpError &error, const FailureHints &hints = {});

struct QuotesRefresh {
  // The dollar quote as soon as it is found, before the euro page is asked for.
  std::function<void(const PageQuote &usd)> usdFound;
  // Once, at the end, whichever way it ended.
  std::function<void(const QuotesOutcome &outcome)> done;
};

// The quote refresh: downloads the dollar page and cuts its quote out, then the euro page, and
// ends with the outcome. A failed step ends the refresh there.
void RefreshQuotes(TIdHTTP &client, const QuotesPages &pages, QuotesRefresh refresh);
