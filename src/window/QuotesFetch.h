#pragma once

#include "Quotes.h"

#include <QObject>

// What fetches the quotes a window shows: in the program, the window's fetcher process, over
// its channel. It never blocks: Refresh() returns at once, the dollar quote comes as soon as it
// is found, and the outcome once, from the event loop.
class QuotesFetch : public QObject {
public:
  using QObject::QObject;

  // A refresh asked while one runs is not asked for: the window asks one at a time.
  virtual void Refresh(QuotesRefresh refresh) = 0;
};
