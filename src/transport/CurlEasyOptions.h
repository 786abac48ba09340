#pragma once

#include "CurlHandles.h"
#include "IdHTTP.h"

#include <QByteArray>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The options of the one easy handle a downloader's transfers run on, as it was last given
// them. The handle keeps its options from one download to the next, so that they are given
// again only when the client's change: a watch's downloads would otherwise set a dozen of them,
// each copied by curl, every time.
class CurlEasyOptions {
public:
  // What the client's settings make of the handle.
  struct Settings {
    HttpTransport transport;
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds requestTimeout{};
    bool operator==(const Settings &) const = default;
  };
  // The request head: the whole head but for the request line and Host, which curl writes from
  // the URL; our Accept replaces curl's own, and curl adds nothing else to a GET.
  struct Head {
    HttpRequest request;
    QByteArray cookies; // the Cookie header's value; empty for none
    bool operator==(const Head &) const = default;
  };

  // A handle with what never changes between downloads set, and the system's CA store as
  // libcurl was built to find it.
  static Result<CurlEasy> NewHandle();
  explicit CurlEasyOptions(CURL *easy);

  CURLcode Apply(const Settings &wanted);
  // CURLE_OUT_OF_MEMORY when curl cannot hold the head's lines.
  CURLcode Apply(Head wanted);

private:
  CURL *easy;
  std::string defaultCaCertificates;
  std::string defaultCaDirectory;
  std::optional<Settings> settings;
  std::optional<Head> head;
  CurlSlist headers; // the head's, which curl reads while it runs
};

// libcurl's refusal of an option, as the download's error.
HttpError CurlRefused(CURLcode code);
