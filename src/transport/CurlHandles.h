#pragma once

#include <curl/curl.h>

#include <memory>

// Owning handles for the curl objects we create; each is released by its own cleanup call.
struct CurlEasyCleanup {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCleanup {
  void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistCleanup {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistCleanup>;

// Sets options on an easy handle and keeps the first refusal, so that a run of options is
// checked once: an option this libcurl does not take fails the download with curl's word for
// why, instead of quietly running without it.
class CurlOptions {
public:
  explicit CurlOptions(CURL *easy) : easy(easy) {}

  template <typename Value> CurlOptions &Set(CURLoption option, Value value) {
    if (result == CURLE_OK)
      result = curl_easy_setopt(easy, option, value);
    return *this;
  }
  CURLcode Result() const { return result; }

private:
  CURL *easy;
  CURLcode result = CURLE_OK;
};
