// What a window's fetcher may send: any bytes, split into lines as the window splits them.
// A line taken must be one the fetcher makes, byte for byte: the parser takes nothing it does
// not read whole.
#include "FetcherLine.h"
#include "FetcherMessages.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  qsizetype start = 0;
  for (qsizetype end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
    const QByteArrayView line = bytes.sliced(start, end + 1 - start);
    if (const std::optional<FetcherMessage> message = ParseFetcherMessage(line))
      if (FetcherLine(*message) != line)
        std::abort();
  }
  // A line without its end is no message.
  if (start < bytes.size() && ParseFetcherMessage(bytes.sliced(start)))
    std::abort();
  return 0;
}
