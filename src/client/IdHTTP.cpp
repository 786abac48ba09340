/*
 * Loads the transport module on demand and hands each download to the downloader it makes, with
 * the client's settings copied in at that moment. Get turns away a second download, then makes
 * sure of a downloader through LoadTransport, and only then forwards the request. Failures found
 * here go out through a zero timer, so the continuation runs from the event loop and not inside
 * Get.
 */
#include "IdHTTP.h"

#include "Downloader.h"

#include "Modules.h"
#include "Translations.h"

#include <QTimer>

using Translations::translate;

namespace {
Result<std::unique_ptr<Downloader>> loadedDownloader() {
  const Loaded<QuotesTransportModule> module =
      LoadPackageModule<QuotesTransportModule>(PackageModule::Transport);
  if (!module.table)
    return HttpError::Transport(
        translate("Client", "the program's HTTP transport cannot be loaded: %1").arg(module.error));
  std::unique_ptr<Downloader> made(module.table->makeDownloader());
  if (!made)
    return HttpError::Transport(
        translate("Client", "the program's HTTP transport made no downloader; reinstalling the "
                            "quotes package restores it"));
  return made;
}
} // namespace

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {}

// The downloader's transfer in flight, if any, goes with it.
TIdHTTP::~TIdHTTP() = default;

// The one guard of a download under way: the downloader is never asked for a second.
void TIdHTTP::Get(const PageUrl &uri, Continuation continuation) {
  if (Busy()) {
    QTimer::singleShot(0, this, [continuation = std::move(continuation)] {
      Deliver(continuation,
              HttpError::Transport(translate("Client", "A download is already under way")));
    });
    return;
  }
  if (std::optional<HttpError> error = LoadTransport()) {
    // Keeps Busy() true until the timer fires, so a Get made in between is refused above instead
    // of trying the load again.
    failing = true;
    QTimer::singleShot(0, this,
                       [this, continuation = std::move(continuation), error = std::move(*error)] {
                         // Cleared before the continuation runs, so that a Get it makes tries the
                         // load anew.
                         failing = false;
                         Deliver(continuation, error);
                       });
    return;
  }
  downloader->Get(uri,
                  {AllowCookies, Request, Transport, ConnectTimeout, ReadTimeout, RequestTimeout,
                   MaxBodySize, MaxTextSize},
                  std::move(continuation));
}

std::optional<HttpError> TIdHTTP::LoadTransport() {
  if (downloader)
    return std::nullopt;
  Result<std::unique_ptr<Downloader>> loaded = loadedDownloader();
  if (!loaded.ok())
    return loaded.error();
  // Set only on success: after a failure it stays null, and the next call loads again.
  downloader = std::move(loaded.value());
  downloader->Prepare();
  return std::nullopt;
}

bool TIdHTTP::Busy() const {
  return failing || (downloader && downloader->Busy());
}
