/*
 * Writes the fetcher's messages as lines of words parted by single spaces, and reads such lines
 * back. The writers cut texts to the channel's limits and send them in base64, so that no text can
 * bring in a space or a line end. The parser splits a line, picks the message by its first word
 * and the number of words, and gives nothing at all when one field is wrong. Both directions share
 * the word tables and the size limits, so a change to either must reach both ends of the channel.
 */
#include "FetcherMessages.h"

#include <QByteArrayList>
#include <QStringDecoder>

#include <array>
#include <climits>
#include <utility>

namespace {
// The tables serve both directions. A new enumerator needs its row here, or it is sent as the
// first row's word.
constexpr std::array<std::pair<QuoteMarkers, const char *>, 3> MarkerWords{
    {{QuoteMarkers::Found, "found"},
     {QuoteMarkers::NoStartMarker, "nostart"},
     {QuoteMarkers::NoEndMarker, "noend"}}};
constexpr std::array<std::pair<HttpError::Kind, const char *>, 3> KindWords{
    {{HttpError::Kind::Transport, "transport"},
     {HttpError::Kind::Protocol, "protocol"},
     {HttpError::Kind::Limit, "limit"}}};
constexpr std::array<std::pair<HttpError::Cause, const char *>, 4> CauseWords{
    {{HttpError::Cause::Other, "other"},
     {HttpError::Cause::Unreachable, "unreachable"},
     {HttpError::Cause::Certificate, "certificate"},
     {HttpError::Cause::NotTls, "nottls"}}};

template <typename Value, std::size_t Count>
const char *wordOf(const std::array<std::pair<Value, const char *>, Count> &words, Value value) {
  for (const auto &[known, word] : words)
    if (known == value)
      return word;
  // Reached only by a value without a row; the first row stands in, so the line keeps its number
  // of words.
  return words.front().second;
}

template <typename Value, std::size_t Count>
std::optional<Value> valueOf(const std::array<std::pair<Value, const char *>, Count> &words,
                             QByteArrayView word) {
  for (const auto &[value, known] : words)
    if (word == known)
      return value;
  return std::nullopt;
}

// The UTF-8 of a text, cut at a character's start so that it stays valid.
QByteArray cutUtf8(const QString &text, qsizetype most) {
  QByteArray utf8 = text.toUtf8();
  if (utf8.size() <= most)
    return utf8;
  qsizetype end = most;
  // Steps back over continuation bytes (10xxxxxx). Cutting "aé", the bytes 61 C3 A9, at 2 finds A9
  // at index 2 and goes back to 1, which leaves "a" rather than half a character. The index is
  // valid, as the text is longer than most here.
  while (end > 0 && (quint8(utf8[end]) & 0xC0) == 0x80)
    --end;
  utf8.truncate(end);
  return utf8;
}

QByteArray encoded(const QString &text, qsizetype most) {
  const QByteArray base64 = cutUtf8(text, most).toBase64();
  return base64.isEmpty() ? QByteArrayLiteral("=") : base64; // an empty text is a word too
}

// A text as sent: canonical base64 of valid UTF-8, no longer than most. A quote is shown as
// found, whatever characters it holds.
std::optional<QString> decoded(QByteArrayView word, qsizetype most) {
  if (word == "=")
    return QString();
  if (word.isEmpty())
    return std::nullopt;
  const auto result = QByteArray::fromBase64Encoding(
      word.toByteArray(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // Encoding again and comparing leaves one spelling for each text: "QR==" holds the bits of "A"
  // and a stray one, but "A" is written "QQ==", so it is refused.
  if (!result || result.decoded.size() > most || result.decoded.toBase64() != word)
    return std::nullopt;
  // Stateless, because the whole text is here: a sequence broken off at its end is an error, not a
  // start kept for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(result.decoded);
  if (utf8.hasError())
    return std::nullopt;
  return text;
}

QByteArray quoteWords(const PageQuote &quote) {
  return QByteArray(wordOf(MarkerWords, quote.markers)) + ' ' +
         encoded(quote.text, MaxQuoteOnChannel);
}

std::optional<PageQuote> quoteFrom(QByteArrayView markers, QByteArrayView text) {
  const std::optional<QuoteMarkers> found = valueOf(MarkerWords, markers);
  std::optional<QString> decodedText = decoded(text, MaxQuoteOnChannel);
  if (!found || !decodedText)
    return std::nullopt;
  return PageQuote{std::move(*decodedText), *found};
}

// A number of digits alone, no sign, no leading zero, at most most.
std::optional<long> numberFrom(QByteArrayView word, long most) {
  // The length is tested before any arithmetic, so a long run of digits never reaches the sum. "0"
  // passes and "007" does not.
  if (word.isEmpty() || word.size() > 10 || (word.size() > 1 && word.front() == '0'))
    return std::nullopt;
  long value = 0;
  for (const char digit : word) {
    if (digit < '0' || digit > '9')
      return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  if (value > most)
    return std::nullopt;
  return value;
}
} // namespace

QByteArray UsdFoundMessage(const PageQuote &usd) {
  return "usd " + quoteWords(usd) + '\n';
}

// done USD EUR ERROR: each "-" when there is none, a quote as its markers and text, the error
// as its kind, cause, status code and message.
QByteArray RefreshDoneMessage(const QuotesOutcome &outcome) {
  QByteArray message = "done";
  // A missing quote still takes two words and a missing error four, so the line has nine words in
  // every case and the parser can go by position. Base64 has no "-" in its alphabet, so a text
  // cannot be taken for a missing one.
  for (const std::optional<PageQuote> &quote : {outcome.usd, outcome.eur})
    message += quote ? ' ' + quoteWords(*quote) : QByteArrayLiteral(" - -");
  if (const std::optional<HttpError> &error = outcome.error)
    message += QByteArray(" ") + wordOf(KindWords, error->kind) + ' ' +
               wordOf(CauseWords, error->cause) + ' ' +
               QByteArray::number(qBound(0L, error->errorCode, 999L)) + ' ' +
               encoded(error->message, MaxErrorOnChannel);
  else
    message += " - - - -";
  return message + '\n';
}

QByteArray FetchEndedMessage(const FetchEnded &ended) {
  return QByteArray("ended ") + (ended.bySignal ? "signal " : "exit ") +
         QByteArray::number(ended.code) + '\n';
}

std::optional<FetcherMessage> ParseFetcherMessage(QByteArrayView line) {
  // The length is checked before the line is copied and split, which bounds the memory a line can
  // cost.
  if (line.size() > MaxFetcherMessage || !line.endsWith('\n'))
    return std::nullopt;
  const QByteArrayList words = line.chopped(1).toByteArray().split(' ');
  // split gives at least one word, even for a lone line end, so front is valid. The view points
  // into words, which must outlive it.
  const QByteArrayView verb = words.front();
  if (verb == "usd" && words.size() == 3) {
    std::optional<PageQuote> usd = quoteFrom(words[1], words[2]);
    if (!usd)
      return std::nullopt;
    return UsdFound{std::move(*usd)};
  }
  if (verb == "done" && words.size() == 9) {
    QuotesOutcome outcome;
    for (const auto &[at, quote] : {std::pair{1, &outcome.usd}, std::pair{3, &outcome.eur}}) {
      // Only the pair "- -" means no quote; a single "-" goes on to quoteFrom, which refuses it as
      // a marker and as a text.
      if (words[at] == "-" && words[at + 1] == "-")
        continue;
      *quote = quoteFrom(words[at], words[at + 1]);
      if (!*quote)
        return std::nullopt;
    }
    if (words[5] == "-" && words[6] == "-" && words[7] == "-" && words[8] == "-")
      return RefreshDone{std::move(outcome)};
    const std::optional<HttpError::Kind> kind = valueOf(KindWords, words[5]);
    const std::optional<HttpError::Cause> cause = valueOf(CauseWords, words[6]);
    const std::optional<long> code = numberFrom(words[7], 999);
    std::optional<QString> message = decoded(words[8], MaxErrorOnChannel);
    if (!kind || !cause || !code || !message)
      return std::nullopt;
    // The two members left empty are not carried by the channel.
    outcome.error = HttpError{*kind, std::move(*message), *code, {}, {}, *cause};
    return RefreshDone{std::move(outcome)};
  }
  if (verb == "ended" && words.size() == 3) {
    const bool bySignal = words[1] == "signal";
    const std::optional<long> code = numberFrom(words[2], bySignal ? 64 : 255);
    // "ended exit 0" is a message but "ended signal 0" is none, since no signal has that number.
    if ((!bySignal && words[1] != "exit") || !code || (bySignal && *code == 0))
      return std::nullopt;
    return FetchEnded{bySignal, int(*code)};
  }
  return std::nullopt;
}
