/*
 * Sets up the curl easy handle that downloads share and gives it options again only when they
 * differ from the last ones it accepted. NewHandle() sets what stays fixed, and the constructor
 * notes libcurl's default CA paths. The two Apply() overloads then compare the wanted connection
 * settings or request head with the remembered copy and return early on a match. A failed call
 * leaves no remembered copy, so the next one sets everything again.
 */
#include "CurlEasyOptions.h"

#include "Translations.h"

using Translations::translate;

namespace {
// Empty when curl cannot hold the lines.
CurlSlist curlList(const std::vector<std::string> &lines) {
  CurlSlist list;
  for (const std::string &line : lines) {
    // Appending to a null list makes its first node; later appends return that same head, so
    // ownership is taken only once. On failure the lines gathered so far are freed with the list.
    curl_slist *head = curl_slist_append(list.get(), line.c_str());
    if (!head)
      return {};
    if (!list)
      list.reset(head);
  }
  return list;
}
} // namespace

HttpError CurlRefused(CURLcode code) {
  return HttpError::Transport(translate("Client", "libcurl refused an option: %1")
                                  .arg(QString::fromUtf8(curl_easy_strerror(code))));
}

// One handle serves every download, so that curl's buffers and state are made once.
Result<CurlEasy> CurlEasyOptions::NewHandle() {
  CurlEasy handle(curl_easy_init());
  if (!handle)
    return HttpError::Transport(translate("Client", "libcurl could not make a transfer handle"));
  // With FOLLOWLOCATION at 0 a redirect comes back as the reply itself. VERIFYHOST needs 2 for the
  // certificate's name to be checked, and the TLS version given is the lowest accepted, not the
  // only one.
  const CURLcode result = CurlOptions(handle.get())
                              .Set(CURLOPT_PROTOCOLS_STR, "http,https")
                              .Set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1))
                              .Set(CURLOPT_FOLLOWLOCATION, 0L)
                              .Set(CURLOPT_NOSIGNAL, 1L)
                              .Set(CURLOPT_SSL_VERIFYPEER, 1L)
                              .Set(CURLOPT_SSL_VERIFYHOST, 2L)
                              .Set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2))
                              .Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
                              .Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L)
                              .Set(CURLOPT_PROXY_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2))
                              .Result();
  if (result != CURLE_OK)
    return CurlRefused(result);
  return handle;
}

CurlEasyOptions::CurlEasyOptions(CURL *easy) : easy(easy) {
  char *caCertificates = nullptr;
  // The string belongs to curl, so it is copied; a build with no default path leaves the member
  // empty.
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &caCertificates) == CURLE_OK && caCertificates)
    defaultCaCertificates = caCertificates;
  char *caDirectory = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &caDirectory) == CURLE_OK && caDirectory)
    defaultCaDirectory = caDirectory;
}

CURLcode CurlEasyOptions::Apply(const Settings &wanted) {
  if (settings == wanted)
    return CURLE_OK;
  const HttpTransport &transport = wanted.transport;
  // An empty proxy is none, and no proxy is taken from the environment either way: the
  // environment's NO_PROXY included.
  // A private bundle stands alone: the system's CA directory would let every CA it holds
  // vouch for the portal as well.
  const bool privateCa = !transport.CaCertificates.empty();
  const char *caCertificates =
      privateCa ? transport.CaCertificates.c_str() : defaultCaCertificates.c_str();
  const char *caDirectory =
      privateCa || defaultCaDirectory.empty() ? nullptr : defaultCaDirectory.c_str();
  // Null clears a user name or password that earlier settings left on the handle.
  const auto orNone = [](const std::string &value) {
    return value.empty() ? nullptr : value.c_str();
  };
  const CURLcode result = CurlOptions(easy)
                              .Set(CURLOPT_PROXY, transport.Proxy.c_str())
                              .Set(CURLOPT_NOPROXY, "")
                              .Set(CURLOPT_PROXYUSERNAME, orNone(transport.ProxyUserName))
                              .Set(CURLOPT_PROXYPASSWORD, orNone(transport.ProxyPassword))
                              .Set(CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC))
                              .Set(CURLOPT_CAINFO, caCertificates)
                              .Set(CURLOPT_PROXY_CAINFO, caCertificates)
                              .Set(CURLOPT_CAPATH, caDirectory)
                              .Set(CURLOPT_PROXY_CAPATH, caDirectory)
                              .Set(CURLOPT_CONNECTTIMEOUT_MS, long(wanted.connectTimeout.count()))
                              .Set(CURLOPT_TIMEOUT_MS, long(wanted.requestTimeout.count()))
                              .Result();
  // A refusal midway leaves old and new options mixed on the handle, which matches no remembered
  // settings.
  if (result == CURLE_OK)
    settings = wanted;
  else
    settings.reset();
  return result;
}

CURLcode CurlEasyOptions::Apply(Head wanted) {
  if (head == wanted)
    return CURLE_OK;
  // Forgotten before the old list is replaced, so that a failure below cannot let the same head
  // pass as already set.
  head.reset();
  std::vector<std::string> lines = wanted.request.HeaderLines();
  if (!wanted.cookies.isEmpty())
    lines.push_back("Cookie: " + wanted.cookies.toStdString());
  headers = curlList(lines);
  if (!headers)
    return CURLE_OUT_OF_MEMORY;
  // curl keeps the pointer and copies nothing, so the list has to live in the member.
  const CURLcode result = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (result == CURLE_OK)
    head = std::move(wanted);
  return result;
}
