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

// The bridge with one easy handle on it, aimed at a URL again and again, its body appended to
// a string: each transfer is started, then run to its end.
struct Bridge {
  Bridge() {
    QVERIFY(easy);
    QCOMPARE(CurlOptions(easy.get())
                 .Set(CURLOPT_WRITEFUNCTION, &keep)
                 .Set(CURLOPT_WRITEDATA, &body)
                 .Set(CURLOPT_NOSIGNAL, 1L)
                 .Set(CURLOPT_PROXY, "")
                 .Set(CURLOPT_TIMEOUT_MS, 20'000L)
                 .Result(),
             CURLE_OK);
    QObject::connect(&multi, &CurlMulti::TransferDone, &multi, [this](CURL *done, CURLcode code) {
      ++ended;
      if (done == easy.get())
        result = code;
    });
  }
  // Whether curl took the transfer.
  bool Start(const QString &url) {
    body.clear();
    result.reset();
    url8 = url.toStdString();
    return curl_easy_setopt(easy.get(), CURLOPT_URL, url8.c_str()) == CURLE_OK &&
           !multi.Add(easy.get());
  }
  // How the transfer ended, once it has; none if it did not in time.
  std::optional<CURLcode> Finish() {
    const bool ended = WaitUntil([&] { return result.has_value(); });
    multi.Remove(easy.get());
    return ended ? result : std::nullopt;
  }

  CurlMulti multi;
  CurlEasy easy{curl_easy_init()};
  std::string url8;
  std::string body;
  std::optional<CURLcode> result;
  int ended = 0; // transfers curl has reported finished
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
    Bridge bridge;
    for (int i = 0; i < Gets; ++i) {
      QVERIFY(bridge.Start(QStringLiteral("http://%1/").arg(peer.HostAndPort())));
      QCOMPARE(bridge.Finish(), CURLE_OK);
      QCOMPARE(bridge.body, std::to_string(i));
      // Between transfers curl watches the kept connection no more, and its watch is gone.
      QCOMPARE(notifiersOf(bridge.multi), 0);
    }
    QCOMPARE(peer.Connections(), 1);
  }

  // curl asks to be woken at once from outside its callbacks too, as when a paused transfer is
  // let go: the bridge's timer wakes it at zero, and the transfer ends.
  void aZeroTimeoutWakesCurl() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page("let go"));
    Bridge bridge;
    PausedBody body;
    QCOMPARE(CurlOptions(bridge.easy.get())
                 .Set(CURLOPT_WRITEFUNCTION, &pauseOnce)
                 .Set(CURLOPT_WRITEDATA, &body)
                 .Result(),
             CURLE_OK);
    QVERIFY(bridge.Start(QStringLiteral("http://%1/").arg(peer.HostAndPort())));
    QVERIFY(WaitUntil([&] { return body.paused; }));
    QCOMPARE(curl_easy_pause(bridge.easy.get(), CURLPAUSE_CONT), CURLE_OK);
    QCOMPARE(bridge.Finish(), CURLE_OK);
    QCOMPARE(body.bytes, std::string("let go"));
  }

  // An upload larger than the socket's buffers gets through only if the bridge wakes curl
  // when the socket can take more.
  void bothDirectionsAreWatched() {
    const std::string upload(16 * 1024 * 1024, 'x');
    Sink sink(qint64(upload.size()));
    Bridge bridge;
    QCOMPARE(CurlOptions(bridge.easy.get())
                 .Set(CURLOPT_POSTFIELDS, upload.data())
                 .Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(upload.size()))
                 .Result(),
             CURLE_OK);
    QVERIFY(bridge.Start(sink.Url()));
    // The sink reads nothing yet: curl fills the socket and waits to be told it can write.
    QVERIFY(WaitUntil([&] { return notifiersOf(bridge.multi, QSocketNotifier::Write) == 1; }));
    sink.StartReading();
    QCOMPARE(bridge.Finish(), CURLE_OK);
    QCOMPARE(bridge.body, std::string("ok"));
    QVERIFY(sink.Received() >= qint64(upload.size()));
  }

  void aTransferRemovedMidFlightEndsQuietly() {
    ScriptedPeer peer;
    peer.Enqueue({.silent = true});
    Bridge bridge;
    QVERIFY(bridge.Start(QStringLiteral("http://%1/").arg(peer.HostAndPort())));
    QVERIFY(WaitUntil([&] { return peer.Requests().size() == 1; }));
    QCOMPARE(notifiersOf(bridge.multi, QSocketNotifier::Read), 1);
    bridge.multi.Remove(bridge.easy.get());
    // curl closes the connection it was reading and lets go of its socket.
    QVERIFY(WaitUntil([&] { return peer.OpenConnections() == 0; }));
    QCOMPARE(notifiersOf(bridge.multi), 0);
    // The next transfer's end is reported alone: curl hands over every finished one at once.
    peer.Enqueue(PeerReply::Page("after"));
    QVERIFY(bridge.Start(QStringLiteral("http://%1/").arg(peer.HostAndPort())));
    QCOMPARE(bridge.Finish(), CURLE_OK);
    QCOMPARE(bridge.body, std::string("after"));
    QCOMPARE(bridge.ended, 1);
  }

  // A portal that closes after each reply: curl closes its socket and opens another, often on
  // the same descriptor, and each gets a watch of its own.
  void aSocketClosedAndOpenedAgainIsWatchedAnew() {
    ScriptedPeer peer;
    constexpr int Gets = 5;
    for (int i = 0; i < Gets; ++i)
      peer.Enqueue({.bytes = PeerReply::Page("page", "Connection: close\r\n").bytes,
                    .then = PeerReply::Then::Close});
    Bridge bridge;
    for (int i = 0; i < Gets; ++i) {
      QVERIFY(bridge.Start(QStringLiteral("http://%1/").arg(peer.HostAndPort())));
      QCOMPARE(bridge.Finish(), CURLE_OK);
      QCOMPARE(bridge.body, std::string("page"));
    }
    QCOMPARE(peer.Connections(), Gets);
    QCOMPARE(notifiersOf(bridge.multi), 0);
  }
};

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
