#include "TestMain.h"
#include "Unit1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <stdexcept>

namespace {
// A receiver whose handler fails, as a refresh does when a download fails.
class FailingHandler : public QObject {
public:
  explicit FailingHandler(std::string message) : message(std::move(message)) {}
  bool event(QEvent *event) override {
    if (event->type() == QEvent::User)
      throw std::runtime_error(message);
    return QObject::event(event);
  }

private:
  std::string message;
};
} // namespace

class TestWindow : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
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
    for (const char *name : {"Label1", "Edit1", "Label2", "Edit2", "Button1"})
      QVERIFY2(form->findChild<QWidget *>(QString::fromLatin1(name)), name);
  }

  void fontsAreTahomaWithBoldLabels() {
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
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
    form->resize(60, 40);
    QTRY_COMPARE(form->size(), QSize(60, 40));
    QCOMPARE(geometries(), before);
  }

  void tabCyclesThroughTheBoxesAndTheButton() {
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->Edit1);
    const QList<QWidget *> cycle = {form->Edit2, form->Button1, form->Edit1, form->Edit2};
    for (QWidget *next : cycle) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(form->Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form->Label2->focusPolicy(), Qt::NoFocus);
  }

  void typedTextStays() {
    QTest::keyClicks(form->Edit1, QStringLiteral("12,5"));
    QTest::keyClicks(form->Edit2, QStringLiteral("abc"));
    QTest::qWait(50);
    QCOMPARE(form->Edit1->text(), QStringLiteral("12,5"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("abc"));
  }

  void anEscapingErrorIsReportedAndTheLoopGoesOn() {
    FailingHandler failing("HTTP/1.1 500 <b>x</b>");
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    const ErrorBoxSeen box = CloseErrorBox();
    QCOMPARE(box.caption, qobject_cast<TApplication *>(qApp)->Title());
    QCOMPARE(box.caption, QStringLiteral("tst_window"));
    QCOMPARE(box.text, QStringLiteral("HTTP/1.1 500 <b>x</b>."));

    // After the box, events are handled as before: typing reaches the box.
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    QTest::keyClicks(form->Edit1, QStringLiteral("ok"));
    QCOMPARE(form->Edit1->text(), QStringLiteral("ok"));
  }

  void errorBoxShowsMarkupAsText() {
    TApplication &application = *qobject_cast<TApplication *>(qApp);
    application.ShowException(QStringLiteral("<b>x</b>"));
    QTRY_VERIFY(VisibleErrorBox());
    QMessageBox *box = VisibleErrorBox();
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    // The label inside the box is what the user reads: the tags, not bold text.
    const QList<QLabel *> labels = box->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
      return label->text() == QStringLiteral("<b>x</b>.") && label->textFormat() == Qt::PlainText;
    }));
    CloseErrorBox();
  }

  void anErrorOfAnyTypeIsReported() {
    class Odd : public QObject {
      bool event(QEvent *event) override {
        if (event->type() == QEvent::User)
          throw 42;
        return QObject::event(event);
      }
    } odd;
    QCoreApplication::postEvent(&odd, new QEvent(QEvent::User));
    QCOMPARE(CloseErrorBox().text, QStringLiteral("An unknown error occurred."));
  }

private:
  std::unique_ptr<TForm1> form;
};

QUOTES_TEST_MAIN(TestWindow)
#include "tst_window.moc"
