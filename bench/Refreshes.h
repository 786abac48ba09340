#pragma once

#include "CurlHandles.h"
#include "CurlMulti.h"
#include "IdHTTP.h"
#include "Quotes.h"

#include <cstddef>
#include <optional>
#include <string>

// What the benchmarks refresh: the pages a page server serves, the client's refresh of them
// and the floors it is set beside, each a call that does one refresh of both pages and says
// whether it worked. Shared by the timed benchmarks and the instruction counts.

enum class PageCharset { Windows1251, Utf8 };
const char *CharsetName(PageCharset charset);
std::string ContentTypeOf(PageCharset charset);

// A quotes page of about size bytes as a Russian news portal serves it: HTML with many tags,
// cells and links in Cyrillic before the quote cell near its end.
std::string QuotesPage(std::size_t size, PageCharset charset = PageCharset::Windows1251);

// The client's whole refresh, with the loop run until it has ended, as the window's loop
// would, without a quit that would cost a wake-up of its own.
class ClientRefresh {
public:
  explicit ClientRefresh(const std::string &host);
  bool operator()();

private:
  TIdHTTP client;
  const QuotesPages pages;
};

// One easy handle of plain libcurl with the client's request headers, the addresses of the two
// pages on a page server, and one body buffer that keeps its capacity from reply to reply, as
// a lean caller's would.
struct PlainHandle {
  explicit PlainHandle(const std::string &host);
  // Points the handle at one page, its body going to the buffer.
  CURL *Aim(const std::string &url);

  CurlEasy easy{curl_easy_init()};
  CurlSlist headers;
  const std::string usd;
  const std::string eur;
  std::string body;
};

// Both pages downloaded by download(url) into the handle's buffer, each searched for its
// quote between the markers: the job, as the client does it.
template <typename Download> bool RefreshBoth(PlainHandle &plain, Download &download) {
  for (const std::string *url : {&plain.usd, &plain.eur}) {
    plain.body.clear();
    if (!download(*url) || ViewBetween(QuoteStartMarker, plain.body, QuoteEndMarker).empty())
      return false;
  }
  return true;
}

// Plain libcurl: curl_easy_perform on the handle.
bool PerformDownload(PlainHandle &plain, const std::string &url);

// The same handle on libcurl's multi interface, driven by Qt's event loop through the bridge
// the client runs on, with nothing of the client's own.
class LoopDownload {
public:
  explicit LoopDownload(PlainHandle &plain);
  bool operator()(const std::string &url);

private:
  PlainHandle &plain;
  CurlMulti multi;
  std::optional<CURLcode> result;
};
