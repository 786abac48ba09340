/*
 * Checks how an error that escapes an event handler ends up in the error box, along with the title
 * and message text that box relies on. The two data-driven tests pin down the text rules as plain
 * functions. The others post an event or start a refresh that throws, then let CloseErrorBox run
 * the event loop, read the box and dismiss it. Each test has to close the box it caused, because
 * cleanup() fails a test that leaves one open.
 */
#include "ScriptedPeer.h"
#include "WindowTestSupport.h"

#include <QLabel>
#include <QLineEdit>

#include <stdexcept>

namespace {
// A receiver whose handler fails, as Qt's own code may (memory running out): what the backstop
// is for.
class FailingHandler : public QObject {
public:
  explicit FailingHandler(std::string message) : message(std::move(message)) {}
  bool event(QEvent *event) override {
    // Only the event a test posts throws; all others keep QObject's handling.
    if (event->type() == QEvent::User)
      throw std::runtime_error(message);
    return QObject::event(event);
  }

private:
  std::string message;
};
} // namespace

// The application object: its title, and its report of an error that escapes a command.
class TestApplicationObject : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void cleanup() { QUOTES_VERIFY_NO_ERROR_BOX_LEFT(); }

  void applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("directory and extension go") << "/opt/x/Project1.exe"
                                                << "Project1";
    // What follows the first character is lowercased, and the cut is at the first dot, not the
    // last: "QUOTES.bin.old" gives "Quotes", not "Quotes.bin".
    QTest::newRow("cut at the first dot") << "QUOTES.bin.old"
                                          << "Quotes";
    QTest::newRow("the first character stays") << "/usr/bin/quotes"
                                               << "quotes";
    QTest::newRow("one character") << "/Q"
                                   << "Q";
    QTest::newRow("starts with a dot") << "/tmp/.hidden"
                                       << "";
  }

  void applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
  }

  // A full stop is added when the last character sorts after '.', so '/' (0x2F) gets one and '-'
  // (0x2D) does not. A closing parenthesis also sorts before the stop, yet gets one unless a stop
  // stands just inside it.
  void errorReportText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("letter") << "HTTP/1.1 404 Not Found"
                            << "HTTP/1.1 404 Not Found.";
    QTest::newRow("digit") << "HTTP/1.1 404"
                           << "HTTP/1.1 404.";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("full stop") << "done."
                               << "done.";
    QTest::newRow("a hint in parentheses") << "x (y?)"
                                           << "x (y?).";
    QTest::newRow("a sentence in parentheses") << "x (y.)"
                                               << "x (y.)";
    QTest::newRow("hyphen sorts before the stop") << "x-"
                                                  << "x-";
    QTest::newRow("empty") << ""
                           << "";
  }

  void errorReportText() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorReportText(message), text);
  }

  void anEscapingErrorIsReportedAndTheLoopGoesOn() {
    FailingHandler failing("HTTP/1.1 500 <b>x</b>");
    // Posting only queues the event, which Qt then owns. The throw comes later, inside the loop
    // that CloseErrorBox runs, so the receiver must live until then.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    const ErrorBoxSeen box = CloseErrorBox();
    QCOMPARE(box.caption, QStringLiteral("tst_application"));
    QCOMPARE(box.text, QStringLiteral("HTTP/1.1 500 <b>x</b>."));

    // After the box, events are handled as before: typing reaches a box.
    QLineEdit edit;
    edit.show();
    QApplication::setActiveWindow(&edit);
    edit.setFocus();
    QTest::keyClicks(&edit, QStringLiteral("ok"));
    QCOMPARE(edit.text(), QStringLiteral("ok"));
  }

  void errorBoxShowsMarkupAsText() {
    WindowApplication &application = *qobject_cast<WindowApplication *>(qApp);
    // This must return while the box is still open, since the lines below inspect it.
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
    // An int carries no message and is no std::exception, so the report falls back to a fixed
    // sentence.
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

  void theApplicationNamesItsDesktopEntry() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(QUOTES_APP_ID));
  }

  // What a refresh's step throws ends the refresh with that error, shown in the box like any
  // other; nothing reaches the backstop.
  void anErrorRaisedInARefreshIsReportedInTheBox() {
    ScriptedPeer peer;
    // One reply is enough: the step throws on the dollar page, so the refresh ends before it asks
    // for another.
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    TIdHTTP client;
    SetQuotesRequestProfile(client);
    int ends = 0;
    RefreshQuotes(
        client, QuotesPagesOn(peer.HostAndPort()),
        {.usdFound = [](const PageQuote &) { throw std::runtime_error("raised in a step"); },
         .done =
             [&ends](const QuotesOutcome &outcome) {
               // Counted to show that a throwing step still ends the refresh, and does so exactly
               // once.
               ++ends;
               if (outcome.error)
                 ShowErrorBox(outcome.error->message);
             }});
    QCOMPARE(CloseErrorBox().text, QStringLiteral("raised in a step."));
    QCOMPARE(ends, 1);
    QCOMPARE(peer.Requests().size(), 1);
    QVERIFY(!client.Busy());
  }
};

// errorBoxShowsMarkupAsText casts qApp to WindowApplication, so a main with a plain QApplication
// would give it a null pointer.
QUOTES_WINDOW_TEST_MAIN(TestApplicationObject)
#include "tst_application.moc"
