/*
 * Makes the pages the benchmarks serve and refreshes them through the client, a blocking curl
 * handle, or that handle on Qt's event loop. Both curl ways use PlainHandle::Aim, which points one
 * reused handle and buffer at a page; RefreshBoth empties the buffer before each download. The
 * event-loop ways start their work, then process events until a callback has stored the outcome.
 */
#include "Refreshes.h"

#include "Modules.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringEncoder>

#include <cstdlib>

namespace {
// As the program does at its start, so that the client's refreshes load this build's transport.
const bool transportOpened = (OpenPackageModules({PackageModule::Transport}), true);
} // namespace

const char *CharsetName(PageCharset charset) {
  // These names also end up in the benchmark row names that Report.cpp looks up, so both places
  // must change together.
  return charset == PageCharset::Windows1251 ? "windows-1251" : "utf-8";
}

std::string ContentTypeOf(PageCharset charset) {
  return std::string("text/html; charset=") + CharsetName(charset);
}

std::string QuotesPage(std::size_t size, PageCharset charset) {
  const QString rowText = QStringLiteral(
      "<tr><td class=\"b-news__item\"><a href=\"/news/2026/12/22/48213.html\">Курс рубля к "
      "доллару и евро на торгах Московской биржи</a></td><td>12:34</td></tr>\n");
  QStringEncoder encoder(CharsetName(charset));
  const QByteArray row = encoder(rowText);
  const std::string tail = "<tr><td>USD</td><td class=\"b-quote__value\">"
                           "<span class=\"b-quote__sgn\"></span>30,5412</td></tr>\n"
                           "</table></body></html>\n";
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"" +
                     std::string(CharsetName(charset)) + "\"></head><body><table>\n";
  while (page.size() + std::size_t(row.size()) + tail.size() <= size)
    page.append(row.constData(), std::size_t(row.size()));
  // Spaces fill what whole rows leave over: with 900 bytes so far and a 118-byte tail, a size of
  // 1024 takes 6. The comparison keeps the unsigned subtraction from wrapping when head and tail
  // alone exceed size; the page is then longer than size.
  page.append(size > page.size() + tail.size() ? size - page.size() - tail.size() : 0, ' ');
  return page + tail;
}

ClientRefresh::ClientRefresh(const std::string &host)
    : pages(QuotesPagesOn(QString::fromStdString(host))) {
  SetQuotesRequestProfile(client);
}

bool ClientRefresh::operator()() {
  std::optional<bool> succeeded;
  // The callback writes to a local, so this function must not return before it has run.
  RefreshQuotes(client, pages, {.usdFound = {}, .done = [&succeeded](const QuotesOutcome &outcome) {
                                  succeeded = outcome.ok() && !outcome.eur->text.isEmpty();
                                }});
  while (!succeeded)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return *succeeded;
}

namespace {
size_t appendTo(char *data, size_t size, size_t count, void *body) {
  static_cast<std::string *>(body)->append(data, size * count);
  return size * count;
}
} // namespace

PlainHandle::PlainHandle(const std::string &host)
    : usd("http://" + host + std::string(UsdQuotesPath)),
      eur("http://" + host + std::string(EurQuotesPath)) {
  TIdHTTP profile;
  SetQuotesRequestProfile(profile);
  // Appending returns the list's head, so the old pointer is released first; reset would otherwise
  // free the list just extended.
  for (const std::string &line : profile.Request.HeaderLines())
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  // As the client: no SIGPIPE handler per call.
  if (CurlOptions(easy.get())
          .Set(CURLOPT_HTTPHEADER, headers.get())
          .Set(CURLOPT_WRITEFUNCTION, &appendTo)
          .Set(CURLOPT_NOSIGNAL, 1L)
          .Result() != CURLE_OK)
    std::abort();
}

CURL *PlainHandle::Aim(const std::string &url) {
  if (CurlOptions(easy.get())
          .Set(CURLOPT_WRITEDATA, &body)
          .Set(CURLOPT_URL, url.c_str())
          .Result() != CURLE_OK)
    std::abort();
  return easy.get();
}

bool PerformDownload(PlainHandle &plain, const std::string &url) {
  return curl_easy_perform(plain.Aim(url)) == CURLE_OK;
}

LoopDownload::LoopDownload(PlainHandle &plain) : plain(plain) {
  QObject::connect(&multi, &CurlMulti::TransferDone,
                   [this](CURL *, CURLcode code) { result = code; });
}

bool LoopDownload::operator()(const std::string &url) {
  // Cleared first, or the previous transfer's code would end the wait at once.
  result.reset();
  if (multi.Add(plain.Aim(url)))
    return false;
  while (!result)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // An easy handle must leave the multi handle before it can be added again for the next page.
  multi.Remove(plain.easy.get());
  return *result == CURLE_OK;
}
