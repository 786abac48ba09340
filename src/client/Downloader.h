#pragma once

#include "HttpResponse.h"
#include "IdHTTP.h"
#include "Modules.h"

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

// What does a client's downloads: the transport, which the client loads as a module of its
// own on its first download, so that only a process that fetches maps libcurl and its tree.
class Downloader {
public:
  using Continuation = std::function<void(HttpResponse)>;

  virtual ~Downloader() = default;

  // As TIdHTTP::Get and TIdHTTP::Busy, with the client's settings as they are at the Get; the
  // client never calls Get while Busy().
  virtual void Get(const PageUrl &uri, DownloadSettings settings, Continuation continuation) = 0;
  virtual bool Busy() const = 0;
  // Readies what the first download would otherwise ready (a library's start-up, say), so that
  // it costs what any download costs; a failure is said by the download that needs it.
  virtual void Prepare() {}
};

// Nothing may be thrown through the event loop: a continuation that throws all the same has
// failed its caller, and what is left to do is to say so.
inline void Deliver(const Downloader::Continuation &continuation, HttpResponse response) {
  try {
    continuation(std::move(response));
  } catch (const std::exception &error) {
    qCritical("a download's continuation failed: %s", error.what());
  } catch (...) {
    qCritical("a download's continuation failed");
  }
}

// The transport module's entry table. The module is of the program's own build (its note is
// checked before anything of it is mapped), so the client and the downloader are this build's
// classes.
struct QuotesTransportModule {
  static constexpr std::uint32_t InterfaceVersion = 3;

  // Makes the downloader of a client, which gets the client's settings with each download and
  // lives no longer than the client; the caller owns it. Null: none could be made.
  Downloader *(*makeDownloader)();
};
