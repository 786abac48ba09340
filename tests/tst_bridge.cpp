#include "CurlHandles.h"
#include "CurlMulti.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace {
size_t keep(char *data, size_t size, size_t count, void *body) {
  static_cast<std::string *>(body)->append(data, size * count);
  return size * count;
}

// A body that its first write pauses: curl keeps what it was given until it is let go.
struct PausedBody {
  std::string bytes;
  bool paused = false;
};

size_t pauseOnce(char *data, size_t size, size_t count, void *body) {
  auto *paused = static_cast<PausedBody *>(body);
  if (!std::exchange(paused->paused, true))
    return CURL_WRITEFUNC_PAUSE;
  paused->bytes.append(data, size * count);
  return size * count;
}

// One easy handle, aimed at a URL again and again, its body appended to a string.
struct Handle {
  Handle() {
    QVERIFY(easy);
    QCOMPARE(CurlOptions(easy.get())
                 .Set(CURLOPT_WRITEFUNCTION, &keep)
                 .Set(CURLOPT_WRITEDATA, &body)
                 .Set(CURLOPT_NOSIGNAL, 1L)
                 .Set(CURLOPT_PROXY, "")
                 .Set(CURLOPT_TIMEOUT_MS, 20'000L)
                 .Result(),
             CURLE_OK);
  }
  CURL *Aim(const QString &url) {
    body.clear();
    url8 = url.toStdString();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url8.c_str());
    return easy.get();
  }

  CurlEasy easy{curl_easy_init()};
  std::string url8;
  std::string body;
};

// The sockets' notifiers the bridge holds, once deferred deletes have run.
qsizetype notifiersOf(const CurlMulti &multi, std::optional<QSocketNotifier::Type> type = {}) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QList<QSocketNotifier *> all = multi.findChildren<QSocketNotifier *>();
  return std::count_if(all.begin(), all.end(), [&](QSocketNotifier *notifier) {
    return !type || (notifier->type() == *type && notifier->isEnabled());
  });
}

// A loopback sink that takes one request with a body, reading nothing until told to, and
// answers once the whole body is in.
class Sink : public QObject {
public:
  explicit Sink(qint64 expected) : expected(expected) {
    server.listen(QHostAddress::LocalHost);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      socket = server.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, this, &Sink::read);
    });
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
  void StartReading() {
    reading = true;
    read();
  }
  qint64 Received() const { return received; }

private:
  void read() {
    if (!reading || !socket)
      return;
    received += socket->readAll().size();
    if (!answered && received >= expected) {
      answered = true;
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  }

  const qint64 expected; // bytes of body, at the least
  QTcpServer server;
  QTcpSocket *socket = nullptr;
  bool reading = false;
  bool answered = false;
  qint64 received = 0;
};
} // namespace

// The bridge between curl's multi interface and Qt's event loop, without the client on it.
class TestBridge : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init() {
    // A notifier left on a descriptor that curl closed is a warning from Qt.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
  }

  void manyGetsShareOneConnection() {
    ScriptedPeer peer;
    constexpr int Gets = 200;
    for (int i = 0; i < Gets; ++i)
      peer.Enqueue(PeerReply::Page(QByteArray::number(i)));
    CurlMulti multi;
    Handle handle;
    std::optional<CURLcode> result;
    connect(&multi, &CurlMulti::TransferDone, this, [&](CURL *easy, CURLcode code) {
      QCOMPARE(easy, handle.easy.get());
      result = code;
    });
    for (int i = 0; i < Gets; ++i) {
      result.reset();
      QVERIFY(!multi.Add(handle.Aim(QStringLiteral("http://%1/").arg(peer.HostAndPort()))));
      QVERIFY2(WaitUntil([&] { return result.has_value(); }), qPrintable(QString::number(i)));
      multi.Remove(handle.easy.get());
      QCOMPARE(*result, CURLE_OK);
      QCOMPARE(handle.body, std::to_string(i));
      // Between transfers curl watches the kept connection no more, and its watch is gone.
      QCOMPARE(multi.WatchedSockets(), 0);
    }
    QCOMPARE(peer.Connections(), 1);
    QCOMPARE(notifiersOf(multi), 0);
  }

  // curl asks to be woken at once from outside its callbacks too, as when a paused transfer is
  // let go: the bridge's timer wakes it at zero, and the transfer ends.
  void aZeroTimeoutWakesCurl() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page("let go"));
    CurlMulti multi;
    Handle handle;
    PausedBody body;
    QCOMPARE(CurlOptions(handle.easy.get())
                 .Set(CURLOPT_WRITEFUNCTION, &pauseOnce)
                 .Set(CURLOPT_WRITEDATA, &body)
                 .Result(),
             CURLE_OK);
    std::optional<CURLcode> result;
    connect(&multi, &CurlMulti::TransferDone, this, [&](CURL *, CURLcode code) { result = code; });
    QVERIFY(!multi.Add(handle.Aim(QStringLiteral("http://%1/").arg(peer.HostAndPort()))));
    QVERIFY(WaitUntil([&] { return body.paused; }));
    QCOMPARE(curl_easy_pause(handle.easy.get(), CURLPAUSE_CONT), CURLE_OK);
    QVERIFY(WaitUntil([&] { return result.has_value(); }));
    multi.Remove(handle.easy.get());
    QCOMPARE(*result, CURLE_OK);
    QCOMPARE(body.bytes, std::string("let go"));
  }

  // An upload larger than the socket's buffers gets through only if the bridge wakes curl
  // when the socket can take more.
  void bothDirectionsAreWatched() {
    const std::string body(16 * 1024 * 1024, 'x');
    Sink sink(qint64(body.size()));
    Handle handle;
    CURL *easy = handle.Aim(sink.Url());
    QCOMPARE(CurlOptions(easy)
                 .Set(CURLOPT_POSTFIELDS, body.data())
                 .Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()))
                 .Result(),
             CURLE_OK);
    CurlMulti multi;
    std::optional<CURLcode> result;
    connect(&multi, &CurlMulti::TransferDone, this, [&](CURL *, CURLcode code) { result = code; });
    QVERIFY(!multi.Add(easy));
    // The sink reads nothing yet: curl fills the socket and waits to be told it can write.
    QVERIFY(WaitUntil([&] { return notifiersOf(multi, QSocketNotifier::Write) == 1; }));
    sink.StartReading();
    QVERIFY(WaitUntil([&] { return result.has_value(); }));
    QCOMPARE(*result, CURLE_OK);
    QCOMPARE(handle.body, std::string("ok"));
    QVERIFY(sink.Received() >= qint64(body.size()));
    multi.Remove(easy);
  }

  void aTransferRemovedMidFlightEndsQuietly() {
    ScriptedPeer peer;
    peer.Enqueue({.silent = true});
    CurlMulti multi;
    Handle handle;
    bool done = false;
    connect(&multi, &CurlMulti::TransferDone, this, [&](CURL *, CURLcode) { done = true; });
    QVERIFY(!multi.Add(handle.Aim(QStringLiteral("http://%1/").arg(peer.HostAndPort()))));
    QVERIFY(WaitUntil([&] { return peer.Requests().size() == 1; }));
    QCOMPARE(multi.WatchedSockets(), 1);
    multi.Remove(handle.easy.get());
    // curl closes the connection it was reading and lets go of its socket.
    QVERIFY(WaitUntil([&] { return peer.OpenConnections() == 0; }));
    QCOMPARE(multi.WatchedSockets(), 0);
    QCOMPARE(notifiersOf(multi), 0);
    QTest::qWait(100);
    QVERIFY(!done);
  }

  // A portal that closes after each reply: curl closes its socket and opens another, often on
  // the same descriptor, and each gets a watch of its own.
  void aSocketClosedAndOpenedAgainIsWatchedAnew() {
    ScriptedPeer peer;
    constexpr int Gets = 5;
    for (int i = 0; i < Gets; ++i)
      peer.Enqueue({.bytes = PeerReply::Page("page", "Connection: close\r\n").bytes,
                    .then = PeerReply::Then::Close});
    CurlMulti multi;
    Handle handle;
    std::optional<CURLcode> result;
    connect(&multi, &CurlMulti::TransferDone, this, [&](CURL *, CURLcode code) { result = code; });
    for (int i = 0; i < Gets; ++i) {
      result.reset();
      QVERIFY(!multi.Add(handle.Aim(QStringLiteral("http://%1/").arg(peer.HostAndPort()))));
      QVERIFY(WaitUntil([&] { return result.has_value(); }));
      multi.Remove(handle.easy.get());
      QCOMPARE(*result, CURLE_OK);
      QCOMPARE(handle.body, std::string("page"));
    }
    QCOMPARE(peer.Connections(), Gets);
    QCOMPARE(multi.WatchedSockets(), 0);
    QCOMPARE(notifiersOf(multi), 0);
  }
};

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
