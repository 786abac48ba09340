#pragma once

#include "platform/IdHTTP.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>

// The quote rules: where the quotes are, how they are asked for and how they are cut out of a
// page. Both front-ends, the window and --print, refresh through RefreshQuotes().

// The portal the quotes come from, unless the command line or the settings name another
// (HOST[:PORT]). Set at build time.
extern const QString QuotesHost;
inline constexpr std::string_view UsdQuotesPath = "/quotes/1.html";
inline constexpr std::string_view EurQuotesPath = "/quotes/23.html";
inline constexpr std::string_view QuoteStartMarker = R"(<span class="b-quote__sgn"></span>)";
inline constexpr std::string_view QuoteEndMarker = "</td>";

// The text between the first StartMarker in Source and the first EndMarker after it, as found.
// Empty when either marker is missing there, or when any of the three is empty.
std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker);
// The same rule, giving the piece as a view into Source: on a page's bytes, and on the text of
// a page whose charset must be decoded before it can be searched.
std::string_view ViewBetween(std::string_view StartMarker, std::string_view Source,
                             std::string_view EndMarker);
QStringView ViewBetween(QStringView StartMarker, QStringView Source, QStringView EndMarker);

// The quote of a downloaded page. Where the page's charset keeps ASCII as it is, the markers
// are searched for in its bytes and only the quote is decoded; any other page is decoded
// whole first. Both give the same quote. Raises the download's error.
QString QuoteIn(const TIdHTTPResponse &page);

// The request profile the quotes are fetched with: every header value that goes on the wire.
TIdHTTPRequest QuotesRequestProfile();
// Gives a client that profile, with cookies on.
void SetQuotesRequestProfile(TIdHTTP &client);

// The addresses of the two quote pages on a portal, made once for all its refreshes.
struct QuotesPages {
  QUrl usd;
  QUrl eur;
};
QuotesPages QuotesPagesOn(const QString &quotesHost);

using QuoteSink = std::function<void(const QString &quote)>;

// The quote refresh: downloads the dollar page and hands its quote to showUsd, then does the
// same for the euro page and showEur. A download's error ends the refresh and goes to the
// application's error report.
void RefreshQuotes(TIdHTTP &client, const QuotesPages &pages, QuoteSink showUsd, QuoteSink showEur);
