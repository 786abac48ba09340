/*
 * Exports one C-named entry that fills the caller's pointer with a CurlDownloader.
 */
#include "CurlDownloader.h"

extern "C" Q_DECL_EXPORT void QuotesMakeDownloaderV1(const TIdHTTP &client,
                                                     std::unique_ptr<Downloader> &made) {
  made = std::make_unique<CurlDownloader>(client);
}
