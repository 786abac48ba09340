#include "Unit1.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(const QString &quotesHost, QWidget *parent)
    : QWidget(parent), IdHTTP1(new TIdHTTP(this)), quotesHost(quotesHost) {
  setupUi(this);
  move(217, 147);
  // The labels fit their text, whatever font stands in for Tahoma here.
  Label1->adjustSize();
  Label2->adjustSize();

  // IdHTTP1's settings are as fixed as the layout above.
  SetQuotesRequestProfile(*IdHTTP1);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::Button1Click() {
  if (IdHTTP1->Busy())
    return; // a refresh is under way: this click starts nothing
  RefreshQuotes(
      *IdHTTP1, quotesHost, [this](const QString &usd) { Edit1->setText(usd); },
      [this](const QString &eur) { Edit2->setText(eur); });
}
