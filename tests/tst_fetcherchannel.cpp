#include "FetcherLine.h"
#include "FetcherLink.h"
#include "FetcherMessages.h"
#include "TestSupport.h"

#include <QTest>

#include <array>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QByteArray base64(const QByteArray &text) {
  return text.toBase64();
}

// The fetcher's end of a window's channel, scripted by the test: what the window asked, and
// what it is told.
class ScriptedFetcher {
public:
  ScriptedFetcher() {
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0)
      qFatal("socketpair");
    window = Descriptor(ends[0]);
    fetcher = Descriptor(ends[1]);
  }
  bool Say(const QByteArray &bytes) const {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t written =
          ::write(fetcher.get(), bytes.constData() + done, std::size_t(bytes.size() - done));
      if (written > 0)
        done += written;
      else if (errno == EAGAIN)
        QCoreApplication::processEvents(); // the window reads
      else
        return false;
    }
    return true;
  }
  // What the window has asked, once it has.
  QByteArray Asked() {
    WaitUntil(
        [&] {
          std::array<char, 256> buffer{};
          const ssize_t got = ::read(fetcher.get(), buffer.data(), buffer.size());
          if (got > 0)
            asked.append(buffer.data(), got);
          return asked.endsWith('\n');
        },
        10'000);
    return std::exchange(asked, {});
  }

  Descriptor window;
  Descriptor fetcher;

private:
  QByteArray asked;
};

// A refresh through the link, as the window makes one.
struct Watched {
  QList<QString> usd;
  std::optional<QuotesOutcome> outcome;
  int ended = 0;
  QuotesRefresh steps() {
    return {.usdFound = [this](const PageQuote &quote) { usd << quote.text; },
            .done =
                [this](const QuotesOutcome &done) {
                  outcome = done;
                  ++ended;
                }};
  }
};
} // namespace

class TestFetcherChannel : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // Each line is read as the message it is, or refused whole.
  void eachLineIsCheckedWhole_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");
    const QByteArray rouble = base64("30,5 \xe2\x82\xbd");
    QTest::newRow("the dollar quote") << "usd found " + rouble + "\n" << true;
    QTest::newRow("a page without its quote") << QByteArray("usd nostart =\n") << true;
    QTest::newRow("both quotes") << "done found " + base64("1") + " noend = - - - -\n" << true;
    QTest::newRow("a status line as sent")
        << "done - - - - protocol other 503 " + base64("HTTP/1.1 503 busy") + "\n"
        << true;
    QTest::newRow("a cause") << "done found = - - transport certificate 0 " + base64("x") + "\n"
                             << true;
    QTest::newRow("killed") << QByteArray("ended signal 9\n") << true;
    QTest::newRow("exited") << QByteArray("ended exit 0\n") << true;

    QTest::newRow("no end") << QByteArray("ended exit 0") << false;
    QTest::newRow("an unknown word") << QByteArray("eur found =\n") << false;
    QTest::newRow("a space too many") << QByteArray("usd  found =\n") << false;
    QTest::newRow("a field too few") << QByteArray("done - - - - - - -\n") << false;
    QTest::newRow("half an error") << QByteArray("done - - - - protocol - - -\n") << false;
    QTest::newRow("base64 not canonical") << QByteArray("usd found MQ\n") << false;
    QTest::newRow("an empty word for an empty text") << QByteArray("usd nostart \n") << false;
    QTest::newRow("not base64") << QByteArray("usd found !!\n") << false;
    QTest::newRow("not UTF-8") << "usd found " + base64("\xff") + "\n" << false;
    QTest::newRow("an unknown kind") << "done - - - - fatal other 0 " + base64("x") + "\n" << false;
    QTest::newRow("a status code out of range")
        << "done - - - - protocol other 1000 " + base64("x") + "\n"
        << false;
    QTest::newRow("a number with a sign") << QByteArray("ended exit +1\n") << false;
    QTest::newRow("a leading zero") << QByteArray("ended exit 01\n") << false;
    QTest::newRow("signal 0") << QByteArray("ended signal 0\n") << false;
    QTest::newRow("an exit status out of range") << QByteArray("ended exit 256\n") << false;
    QTest::newRow("a quote longer than the channel takes")
        << "usd found " + QByteArray(MaxQuoteOnChannel + 1, 'x').toBase64() + "\n"
        << false;
  }
  void eachLineIsCheckedWhole() {
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);
    const std::optional<FetcherMessage> message = ParseFetcherMessage(line);
    QCOMPARE(message.has_value(), taken);
    if (message)
      QCOMPARE(FetcherLine(*message), line);
  }

  // What the fetcher makes, the window reads back as it was; a quote longer than the channel
  // takes arrives cut there, still valid UTF-8.
  void whatIsSentIsReadBack() {
    const QString longQuote = QString(MaxQuoteOnChannel / 2 + 1, QChar(0x20BD));
    const QuotesOutcome outcome{.usd = PageQuote{QStringLiteral("a\nb\tc"), QuoteMarkers::Found},
                                .eur = PageQuote{longQuote, QuoteMarkers::Found},
                                .error = HttpError::Transport(QStringLiteral("Couldn't connect"),
                                                              HttpError::Cause::Unreachable)};
    const std::optional<FetcherMessage> read = ParseFetcherMessage(RefreshDoneMessage(outcome));
    QVERIFY(read && std::holds_alternative<RefreshDone>(*read));
    const QuotesOutcome &back = std::get<RefreshDone>(*read).outcome;
    QCOMPARE(back.usd->text, outcome.usd->text);
    QVERIFY(longQuote.startsWith(back.eur->text));
    QVERIFY(back.eur->text.toUtf8().size() <= MaxQuoteOnChannel);
    QCOMPARE(back.error->cause, HttpError::Cause::Unreachable);
    QCOMPARE(back.error->message, outcome.error->message);
    for (const QByteArray &line : {UsdFoundMessage(*outcome.usd), FetchEndedMessage({true, 15})})
      QCOMPARE(FetcherLine(ParseFetcherMessage(line).value()), line);
  }

  // The window's end against a fetcher scripted to keep its word, lie, flood or end: each ends
  // the refresh under way once, in words that say what happened, and asks the fetcher to end a
  // process that lied; what that process still says is let go, and the next refresh is served.
  void theWindowTrustsNothingItIsSent_data() {
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QString>("error"); // empty: the refresh ends well
    QTest::addColumn<bool>("stopAsked");
    const QByteArray usd = "usd found " + base64("30,1") + "\n";
    const QByteArray done =
        "done found " + base64("30,1") + " found " + base64("33,1") + " - - - -\n";
    const QString lie = QStringLiteral("the fetch process sent what no fetch process sends");
    QTest::newRow("its word kept") << usd + done << QString() << false;
    QTest::newRow("a lie") << QByteArray("usd found !!\n") << lie << true;
    QTest::newRow("the dollar quote twice") << usd + usd << lie << true;
    QTest::newRow("a flood without a line end")
        << QByteArray(MaxFetcherMessage + 1, 'A') << lie << true;
    QTest::newRow("killed during the refresh")
        << usd + "ended signal 9\n"
        << QStringLiteral(
               "the fetch process ended, killed by SIGKILL; the next click starts another")
        << false;
    QTest::newRow("exited during the refresh")
        << QByteArray("ended exit 3\n")
        << QStringLiteral("the fetch process ended, with exit status 3") << false;
  }
  void theWindowTrustsNothingItIsSent() {
    QFETCH(QByteArray, said);
    QFETCH(QString, error);
    QFETCH(bool, stopAsked);
    ScriptedFetcher fetcher;
    FetcherLink link(std::move(fetcher.window), -1, Descriptor());
    Watched refresh;
    link.Refresh(refresh.steps());
    QCOMPARE(fetcher.Asked(), FetchRequest);
    QVERIFY(fetcher.Say(said));
    QVERIFY(WaitUntil([&] { return refresh.ended > 0; }, 10'000));
    QCOMPARE(refresh.ended, 1);
    if (error.isEmpty()) {
      QVERIFY(refresh.outcome->ok());
      QCOMPARE(refresh.usd, QList<QString>{QStringLiteral("30,1")});
      QCOMPARE(refresh.outcome->eur->text, QStringLiteral("33,1"));
    } else {
      QVERIFY2(refresh.outcome->error->message.startsWith(error),
               qPrintable(refresh.outcome->error->message));
    }
    if (stopAsked) {
      QCOMPARE(fetcher.Asked(), StopRequest);
      // What the stopped process still says is let go until the fetcher says it has ended.
      QVERIFY(fetcher.Say("done - - - - - - - -\nended signal 9\n"));
    }
    Watched next;
    link.Refresh(next.steps());
    QCOMPARE(fetcher.Asked(), FetchRequest);
    QVERIFY(
        fetcher.Say("done found " + base64("30,2") + " found " + base64("33,2") + " - - - -\n"));
    QVERIFY(WaitUntil([&] { return next.ended > 0; }, 10'000));
    QVERIFY(next.outcome->ok());
    QCOMPARE(next.outcome->eur->text, QStringLiteral("33,2"));
    QCOMPARE(refresh.ended, 1);
  }

  // A fetch process that ends between refreshes costs nothing; a message out of turn is a lie.
  void betweenRefreshes() {
    ScriptedFetcher fetcher;
    FetcherLink link(std::move(fetcher.window), -1, Descriptor());
    QVERIFY(fetcher.Say("ended signal 9\n"));
    QVERIFY(fetcher.Say("usd found " + base64("1") + "\n"));
    QCOMPARE(fetcher.Asked(), StopRequest);
    QVERIFY(fetcher.Say("ended signal 9\n"));
    Watched refresh;
    link.Refresh(refresh.steps());
    QCOMPARE(fetcher.Asked(), FetchRequest);
    QVERIFY(fetcher.Say("done - - - - - - - -\n"));
    QVERIFY(fetcher.Say("done found " + base64("1") + " found " + base64("2") + " - - - -\n"));
    QVERIFY(WaitUntil([&] { return refresh.ended > 0; }, 10'000));
    QVERIFY(refresh.outcome->ok());
  }

  // A fetcher that has gone: each refresh says so, and that only a restart fetches again.
  void aFetcherGoneIsSaid() {
    ScriptedFetcher fetcher;
    FetcherLink link(std::move(fetcher.window), -1, Descriptor());
    fetcher.fetcher.Reset();
    for (int click = 0; click < 2; ++click) {
      Watched refresh;
      link.Refresh(refresh.steps());
      QVERIFY(WaitUntil([&] { return refresh.ended > 0; }, 10'000));
      QVERIFY2(refresh.outcome->error->message.contains(u"restart quotes"),
               qPrintable(refresh.outcome->error->message));
    }
  }
};

QTEST_GUILESS_MAIN(TestFetcherChannel)
#include "tst_fetcherchannel.moc"
