#pragma once

#include "FetcherMessages.h"

// A message as the fetcher makes it: a line read back gives the same line when every field
// was taken as sent.
inline QByteArray FetcherLine(const FetcherMessage &message) {
  if (const auto *usd = std::get_if<UsdFound>(&message))
    return UsdFoundMessage(usd->usd);
  if (const auto *ended = std::get_if<FetchEnded>(&message))
    return FetchEndedMessage(*ended);
  return RefreshDoneMessage(std::get<RefreshDone>(message).outcome);
}
