#include "BuildIdentity.h"
#include "CurlDownloader.h"

#include <new>

namespace {
// Nothing is thrown back across the table: memory that runs out makes no downloader.
Downloader *makeDownloader(const TIdHTTP *client) {
  try {
    return std::make_unique<CurlDownloader>(*client).release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
} // namespace

extern "C" Q_DECL_EXPORT const QuotesTransportModule quotes_transport_module{
    .identity = {.interfaceVersion = QuotesTransportModule::InterfaceVersion,
                 .buildIdentity = QUOTES_BUILD_IDENTITY},
    .makeDownloader = &makeDownloader};
