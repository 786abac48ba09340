#include "InProcessFetch.h"
#include "RecordWriter.h"
#include "Refresher.h"
#include "ScriptedPeer.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

namespace {
// Dollar replies that fail the refresh at once. (A close before any reply is not among them:
// on a kept-alive connection curl rightly asks again on a new one.)
QList<PeerReply> faults() {
  using Then = PeerReply::Then;
  const QByteArray page = QuotePage("1,0000");
  return {
      {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + page, .then = Then::Reset},
      {.bytes = "HTTP/1.1 abc\r\n\r\n", .then = Then::Close},
      {.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", .then = Then::Close},
      {.bytes = page, .then = Then::Close},
      PeerReply::Status("HTTP/1.1 404 Not Found"),
  };
}
} // namespace

// Many refreshes, good and bad, in one process: every one ends, and memory and descriptors
// stay where they were.
class TestSoak : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void tenThousandRefreshesLeaveNothingBehind() {
    ScriptedPeer peer;
    TForm1 form(std::make_unique<InProcessFetch>(peer.HostAndPort()));
    form.show();
    const QList<PeerReply> bad = faults();
    int failed = 0;

    const auto refresh = [&](int i) {
      // One in four fails at the dollar page; the others show both quotes.
      const bool failing = i % 4 == 3;
      const QByteArray quote = QByteArray::number(i);
      if (failing) {
        peer.Enqueue(bad[(i / 4) % bad.size()]);
      } else {
        peer.Enqueue(PeerReply::Page(QuotePage(quote)));
        peer.Enqueue(PeerReply::Page(QuotePage(quote)));
      }
      QSignalSpy refreshed(&form, &TForm1::Refreshed);
      form.Button1Click();
      if (!refreshed.wait(20'000)) {
        for (const PeerRequest &request : peer.Requests())
          qWarning("request on connection %d: %s", request.connection,
                   request.head.left(30).constData());
        return false;
      }
      peer.ForgetRequests();
      if (failing) {
        ++failed;
        return !CloseErrorBox().text.isEmpty();
      }
      return ErrorBoxText().isEmpty() && form.Edit2->text() == QString::fromLatin1(quote);
    };

    constexpr int warmUp = 1000;
    constexpr int total = 10'000;
    for (int i = 0; i < warmUp; ++i)
      QVERIFY2(refresh(i), qPrintable(QStringLiteral("refresh %1").arg(i)));
    const qint64 residentBefore = ResidentBytes();
    const qsizetype descriptorsBefore = OpenDescriptors();

    for (int i = warmUp; i < total; ++i)
      QVERIFY2(refresh(i), qPrintable(QStringLiteral("refresh %1").arg(i)));
    QCOMPARE(failed, total / 4);

    // The event loop still runs deferred deletes after all those errors were reported.
    QPointer<QObject> probe = new QObject;
    QEventLoop loop;
    QTimer::singleShot(0, probe, [&probe] { probe->deleteLater(); });
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(probe.isNull());

    const qint64 growth = ResidentBytes() - residentBefore;
    qInfo("resident memory grew by %lld bytes over %d refreshes", growth, total - warmUp);
    QVERIFY2(growth < 1024 * 1024, qPrintable(QString::number(growth)));
    QTRY_COMPARE(OpenDescriptors(), descriptorsBefore);
  }
  // A --watch that runs for long: one refresher, one client, thousands of refreshes, a quarter
  // of them failing, every one a record.
  void aLongWatchLeavesNothingBehind() {
    ScriptedPeer peer;
    constexpr int warmUp = 500;
    constexpr int total = 4000;
    for (int i = 0; i < total + 10; ++i) {
      if (i % 4 == 3) {
        peer.Enqueue(PeerReply::Status("HTTP/1.1 503 Busy"));
      } else {
        peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
        peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
      }
    }
    std::FILE *records = std::fopen("/dev/null", "w");
    QVERIFY(records);
    Refresher refresher(peer.HostAndPort());
    RecordWriter writer(QuotesFormat::Json, records);
    int refreshes = 0;
    connect(&refresher, &Refresher::Refreshed, &writer,
            [&](const QuotesOutcome &, const RefreshRecord &record, const WatchState &) {
              ++refreshes;
              writer.Show(record);
            });
    refresher.Watch(std::chrono::milliseconds(1));
    QVERIFY(WaitUntil(
        [&] {
          peer.ForgetRequests();
          return refreshes >= warmUp;
        },
        60'000));
    const qint64 residentBefore = ResidentBytes();
    const qsizetype descriptorsBefore = OpenDescriptors();
    QVERIFY(WaitUntil(
        [&] {
          peer.ForgetRequests();
          return refreshes >= total;
        },
        120'000));
    const qint64 growth = ResidentBytes() - residentBefore;
    const qsizetype descriptors = OpenDescriptors();
    std::fclose(records);
    QVERIFY2(growth < 1024 * 1024, qPrintable(QString::number(growth)));
    QCOMPARE(descriptors, descriptorsBefore);
    QCOMPARE(peer.Connections(), 1);
  }
};

QUOTES_WINDOW_TEST_MAIN(TestSoak)
#include "tst_soak.moc"
