#include "Unit1.h"

#include <QPointer>
#include <QShortcut>

#include <memory>

TForm1 *Form1 = nullptr;

namespace {
// The busy cursor over a window for as long as this lives: a refresh holds it in its
// continuations, which are let go when it ends, with or without an error.
class BusyCursor {
public:
  explicit BusyCursor(QWidget *window) : window(window) { window->setCursor(Qt::BusyCursor); }
  ~BusyCursor() {
    if (window)
      window->unsetCursor();
  }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;

private:
  QPointer<QWidget> window;
};
} // namespace

TForm1::TForm1(const QString &quotesHost, QWidget *parent)
    : QWidget(parent), IdHTTP1(new TIdHTTP(this)), quotesPages(QuotesPagesOn(quotesHost)) {
  setupUi(this);
  move(217, 147);
  // The labels fit their text, whatever font stands in for Tahoma here.
  Label1->adjustSize();
  Label2->adjustSize();

  // IdHTTP1's settings are as fixed as the layout above.
  SetQuotesRequestProfile(*IdHTTP1);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // Return or Enter clicks the focused button, as on the desktop the program comes from; in
  // Qt only a default button takes them, and this one is none.
  for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
    new QShortcut(key, Button1, Button1, &QPushButton::animateClick, Qt::WidgetShortcut);
}

void TForm1::Button1Click() {
  if (IdHTTP1->Busy())
    return; // a refresh is under way: this click starts nothing
  const auto busy = std::make_shared<BusyCursor>(this);
  RefreshQuotes(
      *IdHTTP1, quotesPages, [this, busy](const QString &usd) { Edit1->setText(usd); },
      [this, busy](const QString &eur) { Edit2->setText(eur); });
}
