#pragma once

#include "Quotes.h"
#include "platform/IdHTTP.h"
#include "ui_Unit1.h"

#include <QWidget>

// The main window. Its fields, the widgets from the Designer form and IdHTTP1, are owned by it.
class TForm1 : public QWidget, public Ui::TForm1 {
  Q_OBJECT

public:
  explicit TForm1(const QString &quotesHost = QuotesHost, QWidget *parent = nullptr);

  TIdHTTP *const IdHTTP1;

public Q_SLOTS:
  // Shows the dollar quote in Edit1, then the euro quote in Edit2.
  void Button1Click();

private:
  const QuotesPages quotesPages;
};

// The global that holds the one main window while the program runs.
extern TForm1 *Form1;
