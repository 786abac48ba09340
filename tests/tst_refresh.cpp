/*
 * Drives the window with simulated clicks and keys against a scripted HTTP peer, and compares what
 * the boxes and the error box show with what the peer was asked for. Each test queues its replies
 * before the click, the dollar page ahead of the euro page, because the window asks for them in
 * that order. Most tests then wait for the form's Refreshed signal or close the error box that a
 * failed download brings up. Peer, transport and form are made anew for each test and data row, so
 * no cookie, connection or request count carries over.
 */
#include "InProcessFetch.h"
#include "ScriptedPeer.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {
// Spelled out here instead of taken from the program, so that a change to a header it sends fails
// the comparison of whole request heads.
const QByteArray profileAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const QByteArray userAgent = "Mozilla/3.0 (compatible; Indy Library)";
} // namespace

class TestRefresh : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    // The peer comes first because the transport needs its address.
    peer = std::make_unique<ScriptedPeer>();
    auto made = std::make_unique<InProcessFetch>(peer->HostAndPort());
    // Taken before the move: afterwards the form owns the transport and this pointer is the test's
    // only way to it.
    fetch = made.get();
    form = std::make_unique<TForm1>(std::move(made));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() {
    QUOTES_VERIFY_NO_ERROR_BOX_LEFT();
    // The form goes before the peer, as some tests end with a request still under way. From here
    // on the fetch pointer dangles until the next init() sets it.
    form.reset();
    peer.reset();
  }

  // The window maps the transport (libcurl and its tree) from its first click, not from its
  // start. First of the suite, before any click of this process.
  void theTransportComesWithTheFirstClick() {
    // Qt Test runs the slots in the order of their declaration, so a clicking test placed above
    // this one could leave the transport mapped and fail this line.
    QCOMPARE(TransportLibrariesIn(MappedFilesOf()), QByteArrayList());
    peer->Enqueue(PeerReply::Page(QuotePage("30,5412")));
    peer->Enqueue(PeerReply::Page(QuotePage("33,1001")));
    clickAndWait();
    QCOMPARE(form->Edit2->text(), QStringLiteral("33,1001"));
    QVERIFY(TransportLibrariesIn(MappedFilesOf()).contains("quotes-transport"));
  }

  void aClickSendsExactlyTheProfileAndShowsBothQuotes() {
    // Each reply sets a cookie of its own, which shows when it is sent back: sid with the very
    // next request, seen only from the second click on.
    peer->Enqueue(PeerReply::Page(QuotePage("30,5412"), "Set-Cookie: sid=abc; Path=/\r\n"));
    peer->Enqueue(PeerReply::Page(QuotePage("33,1001"), "Set-Cookie: seen=1; Path=/\r\n"));
    clickAndWait();
    QCOMPARE(form->Edit1->text(), QStringLiteral("30,5412"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("33,1001"));

    const QByteArray host = peer->HostAndPort().toLatin1();
    QCOMPARE(peer->Requests().size(), 2);
    // The whole head is compared, so a header that is missing, added or moved fails. The first
    // request has no Cookie line, since nothing has been set yet.
    QCOMPARE(peer->Requests()[0].head,
             "GET /quotes/1.html HTTP/1.1\r\nHost: " + host + "\r\nAccept: " + profileAccept +
                 "\r\nAccept-Encoding: identity\r\nUser-Agent: " + userAgent + "\r\n\r\n");
    QCOMPARE(peer->Requests()[1].head,
             "GET /quotes/23.html HTTP/1.1\r\nHost: " + host + "\r\nAccept: " + profileAccept +
                 "\r\nAccept-Encoding: identity\r\nUser-Agent: " + userAgent +
                 "\r\nCookie: sid=abc\r\n\r\n");
    // Both pages come over one connection, which is kept open between the two requests.
    QCOMPARE(peer->Requests()[1].connection, peer->Requests()[0].connection);

    // The next click carries the cookies of both replies of the first.
    peer->Enqueue(PeerReply::Page(QuotePage("30,6000")));
    peer->Enqueue(PeerReply::Page(QuotePage("33,2000")));
    clickAndWait();
    QCOMPARE(peer->Requests().size(), 4);
    // Requests() keeps growing over the test, so 0 and 1 belong to the first click, 2 and 3 to
    // this one.
    for (int i : {2, 3})
      QVERIFY2(peer->Requests()[i].head.contains("\r\nCookie: sid=abc; seen=1\r\n\r\n"),
               peer->Requests()[i].head.constData());
    QCOMPARE(form->Edit1->text(), QStringLiteral("30,6000"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("33,2000"));
  }

  void quotesAreShownAsFound_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("quote");
    QTest::newRow("decimal comma") << QuotePage("30,5412") << QStringLiteral("30,5412");
    // Nothing is trimmed and no markup is removed: whatever stands between the markers is shown
    // character for character.
    QTest::newRow("spaces, line breaks and tags")
        << QuotePage(" 30,5412\n<b>up</b> ") << QStringLiteral(" 30,5412\n<b>up</b> ");
    QTest::newRow("first start marker wins")
        << QuotePage("1") + QuotePage("2") << QStringLiteral("1");
    QTest::newRow("no markers") << QByteArray("<html>maintenance</html>") << QString();
    // A start marker alone yields an empty quote, not the "30" that follows it.
    QTest::newRow("no end marker")
        << QByteArray("<span class=\"b-quote__sgn\"></span>30") << QString();
    QTest::newRow("empty body") << QByteArray() << QString();
  }

  void quotesAreShownAsFound() {
    QFETCH(QByteArray, page);
    QFETCH(QString, quote);
    // With an old text in place, the rows that expect an empty quote show that the box was cleared
    // and not merely left alone.
    form->Edit1->setText(QStringLiteral("old"));
    peer->Enqueue(PeerReply::Page(page));
    peer->Enqueue(PeerReply::Page(page));
    clickAndWait();
    QCOMPARE(form->Edit1->text(), quote);
    QCOMPARE(form->Edit2->text(), quote);
    // A page without a quote still counts as a successful download, so it empties the boxes
    // without an error box.
    QVERIFY(!VisibleErrorBox());
  }

  void aCyrillicPageShowsItsQuote() {
    const QByteArray page = "<td>\xca\xf3\xf0\xf1 \xe4\xee\xeb\xeb\xe0\xf0\xe0</td><td>"
                            "<span class=\"b-quote__sgn\"></span>\xf0\xf3\xe1. 30,5412</td>";
    peer->Enqueue(PeerReply::Page(page, {}, "text/html; charset=windows-1251"));
    peer->Enqueue(PeerReply::Page(page, {}, "text/html; charset=windows-1251"));
    clickAndWait();
    // The bytes f0 f3 e1 in the page must come out as these three Cyrillic letters; read as
    // Latin-1 or UTF-8 they would not.
    QCOMPARE(form->Edit1->text(), QStringLiteral("руб. 30,5412"));
  }

  void aFailedDollarDownloadChangesNoBox_data() {
    // One row each of what the error box shows; the client's suite has every status.
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("302, not followed") << QByteArray("HTTP/1.1 302 Found");
    QTest::newRow("500 with markup") << QByteArray("HTTP/1.1 500 <b>x</b>");
  }

  void aFailedDollarDownloadChangesNoBox() {
    QFETCH(QByteArray, statusLine);
    form->Edit1->setText(QStringLiteral("old usd"));
    form->Edit2->setText(QStringLiteral("old eur"));
    // Only one reply is queued, and it names the euro page as its Location, so a redirect that was
    // followed would show up as a second request.
    peer->Enqueue(PeerReply::Status(statusLine, "Location: /quotes/23.html\r\n"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    const ErrorBoxSeen box = CloseErrorBox();
    // The box shows the status line and a full stop, "HTTP/1.1 302 Found." for the first row; the
    // second row's tags must appear as plain characters.
    QCOMPARE(box.text, QString::fromLatin1(statusLine + '.'));
    QCOMPARE(box.caption, QStringLiteral("tst_refresh"));
    QCOMPARE(form->Edit1->text(), QStringLiteral("old usd"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("old eur"));
    // Leaves time for an unwanted second request to arrive; counted at once, it could be missed.
    QTest::qWait(100);
    QCOMPARE(peer->Requests().size(), 1); // neither the redirect nor the euro page was asked for
  }

  // The dollar box is filled although the euro page fails, so after an error the two boxes can
  // hold quotes of different refreshes.
  void aFailedEuroDownloadKeepsTheNewDollarQuote() {
    form->Edit2->setText(QStringLiteral("old eur"));
    peer->Enqueue(PeerReply::Page(QuotePage("30,5412")));
    peer->Enqueue(PeerReply::Status("HTTP/1.1 500 Internal Server Error"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(CloseErrorBox().text, QStringLiteral("HTTP/1.1 500 Internal Server Error."));
    QCOMPARE(form->Edit1->text(), QStringLiteral("30,5412"));
    QCOMPARE(form->Edit2->text(), QStringLiteral("old eur"));

    // The next click works again.
    peer->Enqueue(PeerReply::Page(QuotePage("30,6")));
    peer->Enqueue(PeerReply::Page(QuotePage("33,7")));
    clickAndWait();
    QCOMPARE(form->Edit2->text(), QStringLiteral("33,7"));
  }

  void anUnreachablePortalChangesNoBox_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("words");
    QTest::newRow("unknown host") << UnresolvableHost() << "resolve";
    QTest::newRow("refused") << RefusedHostAndPort() << "connect";
  }

  // Uses a window of its own, since the one from init() is tied to the peer and has no hints.
  void anUnreachablePortalChangesNoBox() {
    QFETCH(QString, host);
    QFETCH(QString, words);
    // The built-in portal: the box says where one is set.
    TForm1 unreachable(std::make_unique<InProcessFetch>(host),
                       FailureHints{.unreachable = QStringLiteral("no portal is set: --host"),
                                    .certificate = {},
                                    .notTls = {}});
    unreachable.show();
    unreachable.Edit1->setText(QStringLiteral("old"));
    QTest::mouseClick(unreachable.Button1, Qt::LeftButton);
    const ErrorBoxSeen box = CloseErrorBox();
    // The hint stands in parentheses between the error and the closing full stop. Of the error
    // itself only one word is checked, in any case, which leaves the rest of its wording free.
    QVERIFY2(box.text.contains(words, Qt::CaseInsensitive) &&
                 box.text.endsWith(u" (no portal is set: --host)."),
             qPrintable(box.text));
    QCOMPARE(unreachable.Edit1->text(), QStringLiteral("old"));
    QVERIFY(unreachable.Edit2->text().isEmpty());
  }

  void aSilentPortalEndsInAnErrorBox() {
    // Set before the click, so that the silent peer costs the test about a second.
    fetch->client.ReadTimeout = std::chrono::seconds(1);
    peer->Enqueue({.silent = true});
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The click returns while the refresh is still waiting on the peer, so a spy made after it
    // misses nothing.
    QSignalSpy refreshed(form.get(), &TForm1::Refreshed);
    QVERIFY(!CloseErrorBox().text.isEmpty());
    QTRY_COMPARE(refreshed.count(), 1);
  }

  void aClickDuringARefreshStartsNothing() {
    // The 300 ms delay keeps the first refresh running long enough for the second click to fall
    // inside it.
    peer->Enqueue(
        {.bytes = PeerReply::Page(QuotePage("1")).bytes, .delay = std::chrono::milliseconds(300)});
    peer->Enqueue(PeerReply::Page(QuotePage("2")));
    QSignalSpy refreshed(form.get(), &TForm1::Refreshed);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE(peer->Requests().size(), 1);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The button stays enabled during a refresh, so it is not a disabled button that swallows the
    // second click.
    QVERIFY(form->Button1->isEnabled());
    QTRY_COMPARE(refreshed.count(), 1);
    QTest::qWait(100);
    QCOMPARE(refreshed.count(), 1); // the second click started no refresh of its own
    QCOMPARE(peer->Requests().size(), 2);
    QCOMPARE(form->Edit2->text(), QStringLiteral("2"));
  }

  void returnOrEnterOnTheFocusedButtonClicksIt_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }

  void returnOrEnterOnTheFocusedButtonClicksIt() {
    QFETCH(int, key);
    peer->Enqueue(PeerReply::Page(QuotePage("30,1")));
    peer->Enqueue(PeerReply::Page(QuotePage("33,1")));
    // A widget gets the application's focus only in an active window, and activation may take a
    // while, hence the wait for focusWidget() before the key is sent.
    QApplication::setActiveWindow(form.get());
    form->Button1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->Button1);
    QSignalSpy refreshed(form.get(), &TForm1::Refreshed);
    QTest::keyClick(form->Button1, Qt::Key(key));
    QVERIFY(refreshed.wait());
    QCOMPARE(peer->Requests().size(), 2);
    QCOMPARE(form->Edit2->text(), QStringLiteral("33,1"));
  }

  void returnInABoxClicksNothing() {
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->Edit1);
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    QTest::keyClick(form->Edit1, Qt::Key_Enter);
    // No signal tells that nothing happened, so the test gives a wrongly started refresh time to
    // reach the peer.
    QTest::qWait(200);
    QCOMPARE(peer->Requests().size(), 0);
  }

  void theWindowIsBusyWhileARefreshRuns_data() {
    QTest::addColumn<bool>("failing");
    // Both outcomes are run because the busy state has to end after an error as well as after a
    // success.
    QTest::newRow("success") << false;
    QTest::newRow("error") << true;
  }

  // The busy cursor for the eye, the busy state for a screen reader.
  void theWindowIsBusyWhileARefreshRuns() {
    QFETCH(bool, failing);
    const auto busy = [this] {
      return QAccessible::queryAccessibleInterface(form.get())->state().busy;
    };
    peer->Enqueue(
        {.bytes = PeerReply::Page(QuotePage("1")).bytes, .delay = std::chrono::milliseconds(200)});
    peer->Enqueue(failing ? PeerReply::Status("HTTP/1.1 500 Oops")
                          : PeerReply::Page(QuotePage("2")));
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!busy());
    QSignalSpy refreshed(form.get(), &TForm1::Refreshed);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Checked with no wait in between: the click itself must switch the cursor and the state,
    // before any reply is in.
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);
    QVERIFY(busy());
    // In the failing row the error box is closed only after this wait, so Refreshed must not
    // depend on the user closing it.
    QVERIFY(refreshed.wait(30'000));
    if (failing)
      QCOMPARE(CloseErrorBox().text, QStringLiteral("HTTP/1.1 500 Oops."));
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!busy());
    QVERIFY(form->Button1->isEnabled());
  }

  // Qt's line edit holds 32,767 characters unless told otherwise.
  void aLongQuoteIsShownWhole() {
    // A box left at Qt's limit would drop the last 7,233 of these 40,000 characters.
    const QByteArray quote(40'000, '7');
    peer->Enqueue(PeerReply::Page(QuotePage(quote)));
    peer->Enqueue(PeerReply::Page(QuotePage("33,1")));
    clickAndWait();
    QCOMPARE(form->Edit1->text(), QString::fromLatin1(quote));
  }

  void theWindowPaintsDuringARefresh() {
    // The peer never answers, so the refresh cannot finish under the test; cleanup() then ends the
    // form in the middle of it.
    peer->Enqueue({.silent = true});
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE(peer->Requests().size(), 1);
    // A window that the refresh blocked could not handle this repaint or this typing.
    form->Edit2->setFocus();
    QTest::keyClicks(form->Edit2, QStringLiteral("typed"));
    form->repaint();
    QCOMPARE(form->Edit2->text(), QStringLiteral("typed"));
    // Still busy, which proves that the typing and the repaint took place during the refresh and
    // not after it.
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);
  }

  void closingTheWindowDuringARefreshEndsIt() {
    peer->Enqueue({.bytes = PeerReply::Page(QuotePage("late")).bytes,
                   .delay = std::chrono::milliseconds(200)});
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Closing before the request has reached the peer would test a refresh that had not yet got
    // that far.
    QTRY_COMPARE(peer->Requests().size(), 1);
    // A QPointer turns null when its widget is destroyed, so it can still be asked after the form
    // is gone.
    QPointer<QLineEdit> box = form->Edit1;
    form->close();
    form.reset();
    QVERIFY(box.isNull());
    QTRY_COMPARE(peer->OpenConnections(), 0);
    QTest::qWait(300); // the reply's time comes and goes with nobody to write to
  }

private:
  // For refreshes whose replies are already queued. The spy is made before the click so that the
  // signal cannot slip past. A failed QVERIFY here leaves only this helper: the test is marked
  // failed, but its next lines still run.
  void clickAndWait() {
    QSignalSpy refreshed(form.get(), &TForm1::Refreshed);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QVERIFY(refreshed.wait(30'000));
  }

  // Declared before the form, so that it is destroyed after it even without cleanup().
  std::unique_ptr<ScriptedPeer> peer;
  std::unique_ptr<TForm1> form;
  InProcessFetch *fetch = nullptr; // the form's
};

QUOTES_WINDOW_TEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
