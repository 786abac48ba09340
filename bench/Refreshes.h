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

// One easy handle of plain libcurl with the client's headers, appending each body to a string,
// and the addresses of the two pages on a page server.
struct PlainHandle {
  explicit PlainHandle(const std::string &host);
  // Points the handle at one page, its body going to body.
  CURL *Aim(const std::string &url, std::string &body);

  CurlEasy easy{curl_easy_init()};
  CurlSlist headers;
  const std::string usd;
  const std::string eur;
};

// Both pages downloaded by download(url, body), each into a body made anew for it, or into
// kept when one is given.
template <typename Download>
bool RefreshBoth(const PlainHandle &plain, Download &download, std::string *kept = nullptr) {
  for (const std::string *url : {&plain.usd, &plain.eur}) {
    std::string fresh;
    std::string &body = kept ? *kept : fresh;
    body.clear();
    if (!download(*url, body))
      return false;
  }
  return true;
}

// Plain libcurl: curl_easy_perform on the handle.
bool PerformDownload(PlainHandle &plain, const std::string &url, std::string &body);

// The same handle on libcurl's multi interface, driven by Qt's event loop through the bridge
// the client runs on, with nothing of the client's own.
class LoopDownload {
public:
  explicit LoopDownload(PlainHandle &plain);
  bool operator()(const std::string &url, std::string &body);

private:
  PlainHandle &plain;
  CurlMulti multi;
  std::optional<CURLcode> result;
};
