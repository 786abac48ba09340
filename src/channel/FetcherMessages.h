#pragma once

#include "Quotes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <variant>

// The window's channel to its fetcher: one line a message, ASCII words and the texts in
// base64, each line checked like any input before anything of it is used. The window asks for
// a refresh; the fetcher says the dollar quote as soon as it is found, then how the refresh
// ended; and when the process that fetched for it ended, how.

// The most a line may take, its end included: two quotes and an error message of the most
// each may hold, in base64, with room for the words.
inline constexpr qsizetype MaxQuoteOnChannel = 1024 * 1024; // UTF-8 bytes of one quote
inline constexpr qsizetype MaxErrorOnChannel = 64 * 1024;   // UTF-8 bytes of an error message
inline constexpr qsizetype MaxFetcherMessage =
    (2 * MaxQuoteOnChannel + MaxErrorOnChannel) * 4 / 3 + 256;

// The window's requests: a refresh; and that the fetch process under way be ended, its words
// being no longer believed.
inline const QByteArray FetchRequest = QByteArrayLiteral("refresh\n");
inline const QByteArray StopRequest = QByteArrayLiteral("stop\n");

struct UsdFound {
  PageQuote usd;
};
struct RefreshDone {
  QuotesOutcome outcome;
};
// How a fetch process ended: its exit status, or the signal that ended it.
struct FetchEnded {
  bool bySignal = false;
  int code = 0;
};
using FetcherMessage = std::variant<UsdFound, RefreshDone, FetchEnded>;

QByteArray UsdFoundMessage(const PageQuote &usd);
// The outcome as the window shows it: the quotes, and the error's kind, cause, status code and
// message; a quote or a message longer than the channel takes is cut there.
QByteArray RefreshDoneMessage(const QuotesOutcome &outcome);
QByteArray FetchEndedMessage(const FetchEnded &ended);

// The message a line is, its end included, or none when it is not one the fetcher could have
// sent: an unknown word, a field out of its range, base64 that is not canonical, a text that
// is not valid UTF-8, a line too long.
std::optional<FetcherMessage> ParseFetcherMessage(QByteArrayView line);
