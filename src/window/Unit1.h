#pragma once

#include "IdHTTP.h"
#include "Quotes.h"
#include "ui_Unit1.h"

#include <QWidget>

// The main window. Its fields, the widgets from the Designer form and IdHTTP1, are owned by it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  // hints are the front-end's words for a failure's cause, added to its message in the box.
  explicit TForm1(const QString &quotesHost = DefaultQuotesHost, FailureHints hints = {},
                  QWidget *parent = nullptr);

  TIdHTTP *const IdHTTP1;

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

  const QuotesPages quotesPages;
  const FailureHints hints;
  bool refreshing = false;
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
