#pragma once

#include "platform/IdException.h"

#include <curl/curl.h>

#include <memory>
#include <string>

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

// curl_easy_setopt with its result checked: an option this libcurl does not take fails the
// download with curl's word for why, instead of quietly running without it.
template <typename Value> void SetCurlOption(CURL *easy, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
    throw EIdTransportError(std::string("libcurl refused an option: ") + curl_easy_strerror(code));
}
