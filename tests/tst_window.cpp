/*
 * Checks a small form from the outside: captions, fonts, exact geometry, focus order, accessible
 * names and typing. Qt Test runs init before each test slot and cleanup after it, so each test
 * gets a newly built form and no typed text, size or focus carries over. The tests read the form's
 * widgets directly through its members, and none of them presses the button.
 */
#include "InProcessFetch.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

class TestWindow : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    form = std::make_unique<TForm1>(std::make_unique<InProcessFetch>());
    form->show();
    // Geometry and focus need a window that is really on screen. When this fails, Qt Test skips
    // the test slot itself.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  // Deletes the form while the application object still exists, as widgets must not outlive it.
  void cleanup() { form.reset(); }

  void startsWithItsCaptionsAndEmptyBoxes() {
    QCOMPARE(form->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form->Label1->text(), QStringLiteral("USD:"));
    QCOMPARE(form->Label2->text(), QStringLiteral("EUR:"));
    QCOMPARE(form->Button1->text(), QStringLiteral("Парсить"));
    QVERIFY(form->Edit1->text().isEmpty());
    QVERIFY(form->Edit2->text().isEmpty());
    QVERIFY(!form->Edit1->isReadOnly());
    QVERIFY(!form->Button1->isDefault());
    QVERIFY(!form->Button1->autoDefault());
    QVERIFY(!QApplication::windowIcon().isNull());
    // findChild goes by object name, so a widget created without one passes the checks above and
    // fails here.
    for (const char *name : {"Label1", "Edit1", "Label2", "Edit2", "Button1"})
      QVERIFY2(form->findChild<QWidget *>(QString::fromLatin1(name)), name);
  }

  void fontsAreTahomaWithBoldLabels() {
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
    // pointSize() is -1 for a font sized in pixels, so the size must be set in points.
    QCOMPARE(form->font().pointSize(), 8);
    QVERIFY(form->Label1->font().bold());
    QVERIFY(form->Label2->font().bold());
    QVERIFY(!form->Edit1->font().bold());
    QCOMPARE(form->Label1->font().family(), QStringLiteral("Tahoma"));
  }

  void controlsStandWhereTheLayoutPutsThem() {
    QCOMPARE(form->pos(), QPoint(217, 147));
    QCOMPARE(form->size(), QSize(177, 91));
    QCOMPARE(form->Edit1->geometry(), QRect(8, 24, 73, 21));
    QCOMPARE(form->Edit2->geometry(), QRect(88, 24, 73, 21));
    QCOMPARE(form->Button1->geometry(), QRect(47, 48, 75, 25));
    // The labels keep their place and size themselves to their text.
    QCOMPARE(form->Label1->pos(), QPoint(8, 8));
    QCOMPARE(form->Label2->pos(), QPoint(88, 8));
    // Their size follows text and font, so it is compared with the hint and not with fixed
    // numbers.
    QCOMPARE(form->Label1->size(), form->Label1->sizeHint());
    QCOMPARE(form->Label2->size(), form->Label2->sizeHint());
  }

  void resizingMovesNothing() {
    const auto geometries = [this] {
      QList<QRect> all;
      for (QWidget *child : form->findChildren<QWidget *>())
        all.append(child->geometry());
      return all;
    };
    const QList<QRect> before = geometries();
    form->resize(400, 300);
    QTRY_COMPARE(form->size(), QSize(400, 300));
    QCOMPARE(geometries(), before);
    // Smaller than the contents: Edit2 starts at x 88 and Button1 at y 48, both outside 60 by 40.
    // A larger minimum size on the form would make the wait time out.
    form->resize(60, 40);
    QTRY_COMPARE(form->size(), QSize(60, 40));
    QCOMPARE(geometries(), before);
  }

  void tabCyclesThroughTheBoxesAndTheButton() {
    // Only a widget in the active window gets the focus; without this focusWidget() could stay
    // null.
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->Edit1);
    // Starting from Edit1, the third Tab proves the wrap and the fourth that the next round runs
    // alike.
    const QList<QWidget *> cycle = {form->Edit2, form->Button1, form->Edit1, form->Edit2};
    for (QWidget *next : cycle) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(form->Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form->Label2->focusPolicy(), Qt::NoFocus);
  }

  void eachBoxIsNamedByItsLabel() {
    QCOMPARE(form->Label1->buddy(), form->Edit1);
    QCOMPARE(form->Label2->buddy(), form->Edit2);
    // Qt owns the returned interfaces, so they are not deleted here.
    QAccessibleInterface *usd = QAccessible::queryAccessibleInterface(form->Edit1);
    QAccessibleInterface *eur = QAccessible::queryAccessibleInterface(form->Edit2);
    QVERIFY(usd && eur);
    QCOMPARE(usd->text(QAccessible::Name), QStringLiteral("USD:"));
    QCOMPARE(eur->text(QAccessible::Name), QStringLiteral("EUR:"));
  }

  // Assistive tools see a top-level window (an AT-SPI frame) with the caption as its name.
  void theWindowIsAWindowToAssistiveTools() {
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Form1"));
    QCOMPARE(window->childCount(), 5);
  }

  void typedTextStays() {
    QTest::keyClicks(form->Edit1, QStringLiteral("12,5"));
    QTest::keyClicks(form->Edit2, QStringLiteral("abc"));
    // Runs the event loop, so a delayed handler that rewrote the text would show up below.
    QTest::qWait(50);
    QCOMPARE(form->Edit1->text(), QStringLiteral("12,5"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("abc"));
  }

private:
  std::unique_ptr<TForm1> form;
};

QUOTES_WINDOW_TEST_MAIN(TestWindow)
#include "tst_window.moc"
