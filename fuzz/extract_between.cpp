// Differential fuzzing of ExtractBetween against a deliberately naive reading of its rule.
#include "Quotes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {
// Compares byte by byte after making sure that the marker fits: in a five-byte text, a two-byte
// marker can start at position 3 at the latest.
bool occursAt(std::string_view text, std::size_t position, std::string_view what) {
  if (position + what.size() > text.size())
    return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (text[position + i] != what[i])
      return false;
  return true;
}

// Spells the rule out by trial at one position after another. With start "ab", source "xab1c" and
// end "c", p stops at 1, pieceBegin is 3 and q stops at 4, so the result is "1".
std::string naiveExtractBetween(std::string_view start, std::string_view source,
                                std::string_view end) {
  if (start.empty() || source.empty() || end.empty())
    return {};
  for (std::size_t p = 0; p < source.size(); ++p) {
    if (!occursAt(source, p, start))
      continue;
    const std::size_t pieceBegin = p + start.size();
    for (std::size_t q = pieceBegin; q < source.size(); ++q)
      if (occursAt(source, q, end))
        return std::string(source.substr(pieceBegin, q - pieceBegin));
    // Giving up after the first start marker loses nothing: an end marker behind a later one would
    // also lie behind this one.
    return {};
  }
  return {};
}
} // namespace

// The input: two bytes giving the markers' lengths (0 to 7), the start marker, the end marker,
// then the source.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  // The lengths are clamped to the bytes there are, so that substr() stays in range: for five
  // input bytes beginning 10 and 7, startLength is 10 % 8 = 2 and endLength is cut from 7 to 1,
  // leaving an empty source.
  const std::size_t startLength = std::min<std::size_t>(data[0] % 8, size - 2);
  const std::size_t endLength = std::min<std::size_t>(data[1] % 8, size - 2 - startLength);
  const std::string_view start = input.substr(2, startLength);
  const std::string_view end = input.substr(2 + startLength, endLength);
  const std::string_view source = input.substr(2 + startLength + endLength);
  if (ExtractBetween(start, source, end) != naiveExtractBetween(start, source, end))
    __builtin_trap();
  return 0;
}
