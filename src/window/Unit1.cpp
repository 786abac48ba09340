#include "Unit1.h"

#include "Application.h"
#include "FetcherMessages.h"

#include <QAccessibleWidget>
#include <QShortcut>

#include <algorithm>
#include <climits>
#include <utility>

TForm1 *Form1 = nullptr;

// A plain top-level QWidget is a "client" to accessibility, which AT-SPI shows as a filler;
// the main window is a window to assistive tools, a frame, and busy while it refreshes.
class MainWindowAccessible : public QAccessibleWidget {
public:
  explicit MainWindowAccessible(TForm1 *form) : QAccessibleWidget(form, QAccessible::Window) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = static_cast<const TForm1 *>(widget())->refreshing;
    return state;
  }
};

namespace {
// Qt owns what a factory returns.
QAccessibleInterface *mainWindowAccessible(const QString &className, QObject *object) {
  auto *form = qobject_cast<TForm1 *>(object);
  if (className != u"TForm1" || !form)
    return nullptr;
  return new MainWindowAccessible(form);
}
} // namespace

TForm1::TForm1(std::unique_ptr<QuotesFetch> fetch, FailureHints hints, QWidget *parent)
    : QWidget(parent), fetch(std::move(fetch)), hints(std::move(hints)) {
  static const bool accessibleAsAWindow = (QAccessible::installFactory(mainWindowAccessible), true);
  Q_UNUSED(accessibleAsAWindow);
  setupUi(this);
  move(217, 147);
  // The labels fit their text, whatever font stands in for Tahoma here.
  Label1->adjustSize();
  Label2->adjustSize();

  // The boxes hold any quote the channel lets through, not Qt's 32,767 characters.
  for (QLineEdit *box : {Edit1, Edit2})
    box->setMaxLength(int(std::min<qsizetype>(MaxQuoteOnChannel, INT_MAX)));

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // Return or Enter clicks the button that has the focus, as Space does; in Qt only a default
  // button takes them, and this one is none.
  for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
    new QShortcut(key, Button1, Button1, &QPushButton::animateClick, Qt::WidgetShortcut);
}

void TForm1::Button1Click() {
  if (refreshing)
    return; // a refresh is under way: this click starts nothing
  setBusy(true);
  fetch->Refresh({.usdFound = [this](const PageQuote &usd) { Edit1->setText(usd.text); },
                  .done = [this](const QuotesOutcome &outcome) { refreshed(outcome); }});
}

void TForm1::refreshed(const QuotesOutcome &outcome) {
  setBusy(false);
  if (outcome.eur)
    Edit2->setText(outcome.eur->text);
  // A status line is shown as the portal sent it, whatever its first letter.
  if (outcome.error) {
    const QString message = ErrorMessage(*outcome.error, hints);
    ShowErrorBox(outcome.error->kind == HttpError::Kind::Protocol ? message
                                                                  : SentenceStart(message));
  }
  Q_EMIT Refreshed();
}

// The busy cursor for the eye, the busy state for assistive tools.
void TForm1::setBusy(bool busy) {
  refreshing = busy;
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
  QAccessible::State changed;
  changed.busy = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}
