#include "BuildIdentity.h"
#include "CurlDownloader.h"

#include <new>

namespace {
// Nothing is thrown back across the table: memory that runs out makes no downloader.
Downloader *makeDownloader() {
  try {
    return std::make_unique<CurlDownloader>().release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
} // namespace

QUOTES_MODULE_NOTE(transportNote, PackageModule::Transport, QuotesTransportModule::InterfaceVersion,
                   QUOTES_BUILD_IDENTITY);

extern "C" Q_DECL_EXPORT const QuotesTransportModule quotes_transport_module{.makeDownloader =
                                                                                 &makeDownloader};
