#include "Quotes.h"

#include <cstring>

const QString QuotesHost = QStringLiteral(QUOTES_DEFAULT_HOST);

namespace {
// glibc's memmem: on HTML, where every '<' starts a candidate match, it is several times as
// fast as string_view::find's scan for the first character.
const char *find(std::string_view text, std::string_view what) {
  return static_cast<const char *>(memmem(text.data(), text.size(), what.data(), what.size()));
}

QUrl quotesUrl(const QString &quotesHost, std::string_view path) {
  return QUrl(QStringLiteral("http://") + quotesHost +
                  QLatin1StringView(path.data(), qsizetype(path.size())),
              QUrl::StrictMode);
}

QString quoteIn(const TIdHTTPResponse &page) {
  return QString::fromStdString(ExtractBetween(QuoteStartMarker, page.Body(), QuoteEndMarker));
}
} // namespace

std::string ExtractBetween(std::string_view StartMarker, std::string_view Source,
                           std::string_view EndMarker) {
  if (StartMarker.empty() || Source.empty() || EndMarker.empty())
    return {};
  const char *start = find(Source, StartMarker);
  if (!start)
    return {};
  const char *rest = start + StartMarker.size();
  const char *end = find({rest, std::size_t(Source.data() + Source.size() - rest)}, EndMarker);
  if (!end)
    return {};
  return std::string(rest, end);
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

void RefreshQuotes(TIdHTTP &client, const QString &quotesHost, QuoteSink showUsd,
                   QuoteSink showEur) {
  client.Get(quotesUrl(quotesHost, UsdQuotesPath),
             [&client, quotesHost, showUsd = std::move(showUsd),
              showEur = std::move(showEur)](const TIdHTTPResponse &usd) {
               showUsd(quoteIn(usd));
               client.Get(quotesUrl(quotesHost, EurQuotesPath),
                          [showEur](const TIdHTTPResponse &eur) { showEur(quoteIn(eur)); });
             });
}
