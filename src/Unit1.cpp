#include "Unit1.h"

#include <cstring>

const std::string_view QuotesHost = QUOTES_DEFAULT_HOST;

TForm1 *Form1 = nullptr;

namespace {
// glibc's memmem: on HTML, where every '<' starts a candidate match, it is several times as
// fast as string_view::find's scan for the first character.
const char *find(std::string_view text, std::string_view what) {
  return static_cast<const char *>(memmem(text.data(), text.size(), what.data(), what.size()));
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

namespace {
QUrl quotesUrl(const std::string &quotesHost, std::string_view path) {
  return QUrl(QString::fromStdString("http://" + quotesHost + std::string(path)), QUrl::StrictMode);
}

QString quoteIn(const std::string &page) {
  return QString::fromStdString(ExtractBetween(QuoteStartMarker, page, QuoteEndMarker));
}
} // namespace

void SetQuotesRequestProfile(TIdHTTP &client) {
  client.AllowCookies = true;
  client.Request.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
  client.Request.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
}

void RefreshQuotes(TIdHTTP &client, const std::string &quotesHost, QuoteSink showUsd,
                   QuoteSink showEur) {
  client.Get(quotesUrl(quotesHost, UsdQuotesPath),
             [&client, quotesHost, showUsd = std::move(showUsd),
              showEur = std::move(showEur)](const TIdHTTPResponse &usd) {
               showUsd(quoteIn(usd.Body()));
               client.Get(quotesUrl(quotesHost, EurQuotesPath),
                          [showEur](const TIdHTTPResponse &eur) { showEur(quoteIn(eur.Body())); });
             });
}

TForm1::TForm1(std::string_view quotesHost, QWidget *parent)
    : QWidget(parent), IdHTTP1(new TIdHTTP(this)), quotesHost(quotesHost) {
  setupUi(this);
  move(217, 147);
  // The labels fit their text, whatever font stands in for Tahoma here.
  Label1->adjustSize();
  Label2->adjustSize();

  // IdHTTP1's settings are as fixed as the layout above.
  SetQuotesRequestProfile(*IdHTTP1);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::Button1Click() {
  if (IdHTTP1->Busy())
    return; // a refresh is under way: this click starts nothing
  RefreshQuotes(
      *IdHTTP1, quotesHost, [this](const QString &usd) { Edit1->setText(usd); },
      [this](const QString &eur) { Edit2->setText(eur); });
}
