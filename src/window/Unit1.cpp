#include "Unit1.h"

#include "Application.h"

#include <QAccessibleWidget>
#include <QShortcut>

TForm1 *Form1 = nullptr;

namespace {
// A plain top-level QWidget is a "client" to accessibility, which AT-SPI shows as a filler;
// the main window is a window to assistive tools, a frame. Qt owns what a factory returns.
QAccessibleInterface *mainWindowAccessible(const QString &className, QObject *object) {
  if (className != u"TForm1" || !object->isWidgetType())
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}
} // namespace

TForm1::TForm1(const QString &quotesHost, QWidget *parent)
    : QWidget(parent), IdHTTP1(new TIdHTTP(this)), quotesPages(QuotesPagesOn(quotesHost)) {
  static const bool accessibleAsAWindow = (QAccessible::installFactory(mainWindowAccessible), true);
  Q_UNUSED(accessibleAsAWindow);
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
  if (refreshing)
    return; // a refresh is under way: this click starts nothing
  refreshing = true;
  setCursor(Qt::BusyCursor);
  RefreshQuotes(*IdHTTP1, quotesPages,
                {.usdFound = [this](const PageQuote &usd) { Edit1->setText(usd.text); },
                 .done = [this](const QuotesOutcome &outcome) { refreshed(outcome); }});
}

void TForm1::refreshed(const QuotesOutcome &outcome) {
  refreshing = false;
  unsetCursor();
  if (outcome.eur)
    Edit2->setText(outcome.eur->text);
  if (outcome.error)
    ShowErrorBox(outcome.error->message);
  Q_EMIT Refreshed();
}
