#pragma once

#include "Quotes.h"
#include "QuotesFetch.h"
#include "ui_Unit1.h"

#include <QWidget>

#include <memory>

// The main window, a view: what it shows is fetched for it by fetch (in the program, its
// fetcher process). Its fields, the widgets from the Designer form and the fetch, are owned by
// it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  // hints are the front-end's words for a failure's cause, added to its message in the box.
  explicit TForm1(std::unique_ptr<QuotesFetch> fetch, FailureHints hints = {},
                  QWidget *parent = nullptr);

public Q_SLOTS:
  // Shows the dollar quote in Edit1, then the euro quote in Edit2; a failed download ends in
  // the application's error box, the boxes keeping what the steps before it wrote.
  void Button1Click();

Q_SIGNALS:
  // A refresh has ended, whichever way, and the window is idle again.
  void Refreshed();

private:
  friend class MainWindowAccessible;

  void refreshed(const QuotesOutcome &outcome);
  void setBusy(bool busy);

  const std::unique_ptr<QuotesFetch> fetch;
  const FailureHints hints;
  bool refreshing = false;
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
