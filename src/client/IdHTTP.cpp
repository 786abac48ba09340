/*
 * Hands each download to a Downloader that the first successful load makes and later calls reuse.
 * When Get must fail by itself, it posts the error through a zero timer, so the continuation runs
 * from the event loop and not inside the caller's Get. The flag failing spans the time from a
 * failed load to its continuation, and Busy counts that time as a download.
 */
#include "IdHTTP.h"

#include "Downloader.h"

#include "Modules.h"
#include "Translations.h"

#include <QTimer>

namespace {
Result<std::unique_ptr<Downloader>> loadedDownloader(const TIdHTTP &client) {
  const ModuleEntry module =
      ResolveModuleEntry(QStringLiteral(QUOTES_TRANSPORT_MODULE), QuotesMakeDownloaderName);
  if (!module.entry)
    return HttpError::Transport(
        Translations::translate("Client", "the program's HTTP transport cannot be loaded "
                                          "(reinstalling the quotes package restores it): %1")
            .arg(module.error));
  std::unique_ptr<Downloader> made;
  reinterpret_cast<QuotesMakeDownloaderFunction>(module.entry)(client, made);
  return made;
}
} // namespace

TIdHTTP::TIdHTTP(QObject *parent) : QObject(parent) {}

// The downloader's transfer in flight, if any, goes with it.
TIdHTTP::~TIdHTTP() = default;

void TIdHTTP::Get(const PageUrl &uri, Continuation continuation) {
  if (failing) {
    // With this as the timer's context, the call is dropped if the client is destroyed first.
    QTimer::singleShot(0, this, [continuation = std::move(continuation)] {
      Deliver(continuation, HttpError::Transport(Translations::translate(
                                "Client", "A download is already under way")));
    });
    return;
  }
  if (!downloader) {
    Result<std::unique_ptr<Downloader>> loaded = loadedDownloader(*this);
    if (!loaded.ok()) {
      // Tried again by the next Get: a package being upgraded under a running watch has its
      // module back a moment later.
      failing = true;
      QTimer::singleShot(0, this,
                         [this, continuation = std::move(continuation), error = loaded.error()] {
                           // Cleared before the continuation runs, so that a Get made from inside
                           // it tries the load again instead of being refused.
                           failing = false;
                           Deliver(continuation, error);
                         });
      return;
    }
    downloader = std::move(loaded.value());
  }
  downloader->Get(uri, std::move(continuation));
}

bool TIdHTTP::Busy() const {
  return failing || (downloader && downloader->Busy());
}
