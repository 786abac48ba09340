#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "QuotesFetch.h"

// A window's fetch in the test's own process: the client and the quote rules as the fetcher
// runs them, without its process, so that a suite can drive the window against a scripted
// portal and set the client's limits.
class InProcessFetch : public QuotesFetch {
public:
  explicit InProcessFetch(const QString &quotesHost = DefaultQuotesHost)
      : pages(QuotesPagesOn(quotesHost)) {
    SetQuotesRequestProfile(client);
  }

  void Refresh(QuotesRefresh refresh) override { RefreshQuotes(client, pages, std::move(refresh)); }

  TIdHTTP client;

private:
  const QuotesPages pages;
};
