// Fuzzes the client's handling of a raw reply, from the bytes curl would hand over to the quote
// a box would show and the Cookie line the next request would carry.
#include "CookieJar.h"
#include "PageText.h"
#include "Quotes.h"
#include "ReplyReader.h"

#include <QUrl>

#include <cstdint>
#include <string>
#include <string_view>

namespace {
constexpr std::size_t MaxBodySize = 64 * 1024;

// Decoded text never takes more memory than the cap, and the quote from the page's bytes is
// the quote from its decoded text wherever the fast path is taken.
void checkQuote(const HttpResponse &response) {
  const Result<PageQuote> quote = QuoteIn(response);
  if (!quote.ok())
    return; // too large once decoded: an error saying so
  if (std::size_t(quote.value().text.size()) * sizeof(QChar) > MaxBodySize)
    __builtin_trap();
  const PageText pageText(response);
  if (!pageText.KeepsAscii())
    return;
  const Result<QString> text = pageText.Whole();
  if (!text.ok())
    return;
  if (std::size_t(text.value().size()) * sizeof(QChar) > MaxBodySize)
    __builtin_trap();
  const QString start = QString::fromLatin1(QuoteStartMarker);
  const QString end = QString::fromLatin1(QuoteEndMarker);
  if (ViewBetween(start, text.value(), end) != quote.value().text)
    __builtin_trap();
}
} // namespace

// The input is a reply as it comes off the wire: head lines up to an empty line, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t headEnd = input.find("\r\n\r\n");
  const std::string_view head =
      input.substr(0, headEnd == std::string_view::npos ? size : headEnd + 4);
  const std::string_view body =
      headEnd == std::string_view::npos ? std::string_view() : input.substr(headEnd + 4);

  ReplyReader reader(MaxBodySize, MaxBodySize);
  bool going = true;
  for (std::size_t from = 0; going && from < head.size();) {
    const std::size_t newline = head.find('\n', from);
    const std::size_t to = newline == std::string_view::npos ? head.size() : newline + 1;
    const std::string_view line = head.substr(from, to - from);
    from = to;
    going = reader.AddHeaderLine(line);
  }
  // The body in two pieces, as it may come in two reads.
  const std::size_t half = body.size() / 2;
  going = going && reader.AddBody(body.substr(0, half)) && reader.AddBody(body.substr(half));
  if (going) {
    // A status that is not a success is the error box's case.
    if (const HttpResponse response = reader.TakeResponse(); response.ok())
      checkQuote(response);
  }

  CookieJar jar;
  const QUrl url(QStringLiteral("http://quotes.example.com/quotes/1.html"));
  jar.StoreFromReply(reader.SetCookies(), url);
  const QByteArray cookieLine = jar.CookieHeaderFor(url);
  if (cookieLine.contains('\r') || cookieLine.contains('\n') || cookieLine.contains('\0') ||
      cookieLine.size() > CookieJar::MaxCookiesPerHost * (CookieJar::MaxCookieSize + 2))
    __builtin_trap();
  return 0;
}
