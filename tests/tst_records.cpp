/*
 * Runs the built program as a child process against portals on this machine and checks what a
 * script or a status bar would get: stdout, stderr, exit code and its answer to signals. Most
 * tests queue replies in a ScriptedPeer; a refresh asks for the dollar page and then the euro
 * page, so the order of the queue decides which page gets which reply, and a failed dollar page
 * ends the refresh after one reply. One-shot runs are judged after they exit, while watches are
 * read or polled as they run and are then ended. The README's commands are run in the same way, by
 * the real bar where it is installed. Scope guards stop child processes when a check fails
 * halfway.
 */
#include "ProgramSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// --print and --watch as scripts and status bars run them: records, exit codes, signals, stdout.
class TestRecords : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // The run confines itself before it reaches out: before its first connection to the portal
  // and, in a watch, before it touches the meeting place. The process's own system calls, in
  // the order strace sees them.
  void theRunIsConfinedBeforeItReachesOut_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--print") << QStringList{QStringLiteral("--print")};
    // Ten minutes between refreshes, so only the first one falls within the trace.
    QTest::newRow("--watch") << QStringList{QStringLiteral("--print"), QStringLiteral("--watch"),
                                            QStringLiteral("600")};
  }

  void theRunIsConfinedBeforeItReachesOut() {
    QFETCH(QStringList, arguments);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    // A missing tool or kernel feature skips the test instead of failing it, since it says nothing
    // about the program.
    if (strace.isEmpty())
      QSKIP("strace is not installed (scripts/setup test installs it)");
    if (KernelLandlockAbi() == 0)
      QSKIP("the running kernel has no Landlock");
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // A runtime directory of its own gives the meeting place a path that nothing else uses, and
    // keeps a watch already running on the machine out of the test.
    const QTemporaryDir runtime;
    const QTemporaryDir traceDir;
    const QString trace = traceDir.filePath(QStringLiteral("trace"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess traced;
    traced.setProcessEnvironment(environment);
    // With -f the trace covers threads and child processes too, and -o sends it to a file, so that
    // stdout carries only the program's records, which the wait below relies on. Only the calls
    // that the comparison needs are traced.
    traced.start(strace,
                 QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                             QStringLiteral("trace=landlock_restrict_self,connect,openat"),
                             QStringLiteral("-o"), trace, QStringLiteral(QUOTES_BINARY)} +
                     arguments + QStringList{QStringLiteral("--host"), peer.HostAndPort()});
    const auto stop = qScopeGuard([&traced] {
      traced.kill();
      traced.waitForFinished();
    });
    // A line on stdout means that the first refresh is over, so both the confinement and the first
    // connection are in the trace by then. The other way out is strace ending early, for instance
    // because it may not trace.
    QVERIFY(WaitUntil(
        [&] { return traced.canReadLine() || traced.state() == QProcess::NotRunning; }, 30'000));
    if (traced.readAllStandardError().contains("ptrace"))
      QSKIP("strace may not trace here");
    // A watch goes on: it is ended as a bar ends it, through strace's one child, if strace has
    // not ended with it.
    SignalChildrenOf(traced, SIGTERM);
    QVERIFY(WaitUntil([&] { return traced.state() == QProcess::NotRunning; }, 30'000));
    QFile calls(trace);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = calls.readAll().split('\n');
    const QByteArray meeting = QFile::encodeName(runtime.filePath(QStringLiteral("quotes/watch-")));
    // -1 stands for not seen yet; the loop keeps the first line of each kind.
    qsizetype confined = -1;
    qsizetype reachedOut = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QByteArray &line = lines[i];
      // Only a call that returned 0 counts: strace shows a failed one as = -1, and that would
      // leave the process unconfined.
      if (confined < 0 && line.contains("landlock_restrict_self(") && line.contains("= 0"))
        confined = i;
      // The text sa_family=AF_INET is also the beginning of AF_INET6, so one test covers both
      // families. Opening or connecting to a path at the meeting place counts as well.
      if (reachedOut < 0 && (line.contains("sa_family=AF_INET") || line.contains(meeting)))
        reachedOut = i;
    }
    // Checked first so that a run which did nothing fails with a message of its own.
    QVERIFY2(reachedOut >= 0, "it never reached out");
    // confined must be tested for -1 by itself: -1 is less than any index, so the comparison alone
    // would pass a run that was never confined. On failure the message is the first call that
    // reached out.
    QVERIFY2(confined >= 0 && confined < reachedOut, lines.value(reachedOut).constData());
  }

  void printShowsBothQuotesOfTheDemoPortal() {
    DemoPortal portal;
    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--host"), portal.host});
    QCOMPARE(print.exitCode, 0);
    // Anchored at both ends, so a third line or a stray character fails it. The demo portal's
    // figures vary, so only their form is checked: digits, a comma and four decimals, as in
    // 30,5412.
    QVERIFY2(QRegularExpression(QStringLiteral("^USD: \\d+,\\d{4}\nEUR: \\d+,\\d{4}\n$"))
                 .match(QString::fromLatin1(print.out))
                 .hasMatch(),
             print.out.constData());
    QCOMPARE(print.err, QByteArray());
  }

  void printReportsAFailedDownloadOnStderrOnly_data() {
    QTest::addColumn<bool>("dollarFails");
    QTest::newRow("dollar page 404") << true;
    QTest::newRow("euro page 404") << false;
  }

  void printReportsAFailedDownloadOnStderrOnly() {
    QFETCH(bool, dollarFails);
    ScriptedPeer peer;
    // For the euro row the dollar page succeeds first and the 404 goes to the second request. For
    // the dollar row the 404 is the first and only reply.
    if (!dollarFails)
      peer.Enqueue(PeerReply::Page("<span class=\"b-quote__sgn\"></span>30,5412</td>"));
    peer.Enqueue(PeerReply::Status("HTTP/1.1 404 Not Found"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    // In the euro row the dollar quote had already arrived; it must not be printed alone, as a
    // script would take it for a whole record.
    QCOMPARE(print.out, QByteArray());
    QCOMPARE(print.err, "quotes: the " + QByteArray(dollarFails ? "dollar" : "euro") +
                            " page: HTTP/1.1 404 Not Found.\n");
  }

  // Whatever the portal sends, two lines on success and one on error, and no control
  // character in them but the line feeds.
  void printWritesWhatThePortalSentAsText_data() {
    QTest::addColumn<QByteArray>("usdQuote");
    QTest::addColumn<QByteArray>("usdLine");
    // The length is given because the array would otherwise end at the NUL: 30, the NUL, the comma
    // and 5 make five bytes.
    QTest::newRow("NUL") << QByteArray("30\0,5", 5) << QByteArray("USD: 30\\x00,5");
    // The line feed is written as the four characters \x0a, so the forged text stays on the USD
    // line and the real EUR line is still the second.
    QTest::newRow("a forged EUR line")
        << QByteArray("30\nEUR: 99") << QByteArray("USD: 30\\x0aEUR: 99");
    QTest::newRow("OSC title and bell")
        << QByteArray("\x1b]0;owned\x07") << QByteArray("USD: \\x1b]0;owned\\x07");
    QTest::newRow("CR overwriting the line") << QByteArray("1\r2") << QByteArray("USD: 1\\x0d2");
    // The literal is split because a hex escape takes every hex digit that follows: \x9b2 would be
    // read as one number. The bytes c2 9b are U+009B in UTF-8, which is shown by its code point as
    // \x9b, not byte by byte.
    QTest::newRow("DEL and C1 CSI") << QByteArray("\x7f\xc2\x9b"
                                                  "2J")
                                    << QByteArray("USD: \\x7f\\x9b2J");
    QTest::newRow("a right-to-left override") << QByteArray("\xe2\x80\xae"
                                                            "5,03")
                                              << QByteArray("USD: \\u202e5,03");
    // Escaping is not a matter of being outside ASCII: ordinary letters come through byte for
    // byte.
    QTest::newRow("Cyrillic stays")
        << QByteArray("\xd1\x80\xd1\x83\xd0\xb1.") << QByteArray("USD: \xd1\x80\xd1\x83\xd0\xb1.");
  }

  void printWritesWhatThePortalSentAsText() {
    QFETCH(QByteArray, usdQuote);
    QFETCH(QByteArray, usdLine);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage(usdQuote)));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 0);
    // The whole output is compared, so nothing can follow the EUR line.
    QCOMPARE(print.out, usdLine + "\nEUR: 33,1\n");
  }

  void printWritesAHostileStatusLineAsText() {
    ScriptedPeer peer;
    // Raw, this would clear a terminal's screen and move the cursor to the start of the line.
    // Error messages must get the same treatment as quotes.
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 \x1b[2J\rgone"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.err, QByteArray("quotes: the dollar page: HTTP/1.1 500 \\x1b[2J\\x0dgone.\n"));
  }

  void printFailsWhenItCannotWrite_data() {
    QTest::addColumn<QString>("redirection");
    // Writes to /dev/full fail for want of space, although opening it works; a closed stdout fails
    // in another way, with no descriptor at all.
    QTest::newRow("a full disk") << QStringLiteral(">/dev/full");
    QTest::newRow("stdout closed") << QStringLiteral(">&-");
  }

  void printFailsWhenItCannotWrite() {
    QFETCH(QString, redirection);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // exec puts the program in the shell's place, so the exit code and stderr are its own. The
    // three-argument form of arg fills the places in one pass, so a percent sign in the path is
    // not taken for a place.
    const Run print = run(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec %1 --print --host %2 %3")
                                                     .arg(QStringLiteral(QUOTES_BINARY),
                                                          peer.HostAndPort(), redirection)});
    QCOMPARE(print.exitCode, 1);
    // Only the beginning is compared, as the reason after it differs between the two rows.
    QVERIFY2(print.err.startsWith("quotes: cannot write the quotes: "), print.err.constData());
  }

  // A one-shot run whose record reaches nobody fails with its line, and a refresh's own failure
  // is never hidden by a reader that left: `quotes --print … | true` under pipefail fails.
  void printOnceToNobodyFailsAndKeepsItsError_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<NowhereToWrite>("nowhere");
    QTest::addColumn<bool>("portalThere");
    for (const char *format : {"plain", "json", "waybar"}) {
      QTest::addRow("%s, the reader gone", format) << format << NowhereToWrite::ReaderGone << true;
      QTest::addRow("%s, the reader gone, the portal refusing", format)
          << format << NowhereToWrite::ReaderGone << false;
      QTest::addRow("%s, stdout closed, the portal refusing", format)
          << format << NowhereToWrite::Closed << false;
    }
  }

  void printOnceToNobodyFailsAndKeepsItsError() {
    QFETCH(QString, format);
    QFETCH(NowhereToWrite, nowhere);
    QFETCH(bool, portalThere);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    // In the refusing rows the peer's replies stay unused, because the program is sent to a port
    // where nothing listens.
    const QString host = portalThere ? peer.HostAndPort() : RefusedHostAndPort();
    // The texts below are in English, so the locale is fixed rather than taken from the machine.
    const Run print = runWritingNowhere(nowhere,
                                        {QStringLiteral("--print"), QStringLiteral("--format"),
                                         format, QStringLiteral("--host"), host},
                                        withLocale({QStringLiteral("LANG=C.UTF-8")}));
    QCOMPARE(print.exitCode, 1);
    // The host has the form address:port, and section 1 is the part after the first colon, so the
    // port in the message follows the one picked for this run.
    const QByteArray refused =
        "quotes: the dollar page: cannot connect to the portal 127.0.0.1 port " +
        host.section(u':', 1).toLatin1() + ": connection refused.\n";
    const QByteArray notWritten =
        nowhere == NowhereToWrite::Closed
            ? "quotes: cannot write the quotes: standard output is closed.\n"
            : "quotes: cannot write the quotes: broken pipe.\n";
    // The order of the lines shows the order of the work. In plain a failed refresh is a line on
    // stderr and no record, so a reader that left goes unnoticed, while a closed stdout is still
    // reported after it. In json and waybar the failure is itself a record: writing it fails
    // first, and the refresh's own error follows, so that it is not lost with the record.
    if (portalThere)
      QCOMPARE(print.err, notWritten);
    else if (format == u"plain") // the error is its line, and no record is written after it
      QCOMPARE(print.err, nowhere == NowhereToWrite::Closed ? refused + notWritten : refused);
    else
      QCOMPARE(print.err, notWritten + refused);
  }

  // tmux's #(...) gives a watch a socket for its stdout: when tmux goes, the watch goes at
  // once, as with a pipe; a reader that only stops writing to it still reads, and the watch
  // goes on.
  void aWatchWhoseStdoutIsASocketEndsWithItsReader_data() {
    QTest::addColumn<bool>("stopsWriting");
    QTest::addColumn<bool>("closes");
    QTest::newRow("the reader closes its end") << false << true;
    QTest::newRow("the reader only stops writing") << true << false;
    QTest::newRow("the reader stops writing, then closes, as tmux does") << true << true;
  }

  void aWatchWhoseStdoutIsASocketEndsWithItsReader() {
    QFETCH(bool, stopsWriting);
    QFETCH(bool, closes);
    DemoPortal portal;
    int ends[2];
    // Close-on-exec matters here: if the watch inherited the reader's end, the socket would stay
    // open after the test closed its copy, and the watch would never learn that the reader had
    // gone. dup2 below gives the watch its stdout without that flag.
    QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    QProcess watch;
    // Runs in the child between fork and exec, where only async-signal-safe calls such as dup2 are
    // allowed.
    watch.setChildProcessModifier([&ends] { dup2(ends[1], STDOUT_FILENO); });
    // With 600 seconds between refreshes, a closing reader cannot be noticed through the next
    // failed write, so the watch must be watching the socket itself. Where the reader stays, one
    // second brings further records soon.
    watch.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("line"),
                 QStringLiteral("--watch"), QString::number(closes ? 600 : 1),
                 QStringLiteral("--host"), portal.host});
    QVERIFY(watch.waitForStarted());
    // From here only the watch holds this end.
    close(ends[1]);
    // ends[0] is -1 once the test has closed it, so the guard does not close that number a second
    // time.
    const auto stop = qScopeGuard([&] {
      watch.kill();
      watch.waitForFinished();
      if (ends[0] >= 0)
        close(ends[0]);
    });
    QByteArray written;
    // Takes what is there without waiting, at most 4096 bytes a call, and returns the count of
    // lines so far; WaitUntil calls it again until the count is reached.
    const auto lines = [&] {
      pollfd readable{.fd = ends[0], .events = POLLIN, .revents = 0};
      char bytes[4096];
      if (poll(&readable, 1, 0) > 0) {
        const ssize_t got = ::read(ends[0], bytes, sizeof bytes);
        if (got > 0)
          written.append(bytes, got);
      }
      return written.count('\n');
    };
    QVERIFY(WaitUntil([&] { return lines() >= 1; }, 30'000));
    QVERIFY(written.startsWith("USD "));
    // The watch now sees end of file when it reads from the socket, yet its writes still arrive.
    // This half-closed state must not be taken for a reader that left.
    if (stopsWriting)
      QVERIFY(::shutdown(ends[0], SHUT_WR) == 0);
    if (closes) {
      // exchange stores the -1 that the scope guard looks for.
      close(std::exchange(ends[0], -1));
      // The wait is far shorter than the 600-second interval, so the watch ends because of the
      // socket and not at a refresh.
      QVERIFY(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }, 30'000));
      QCOMPARE(watch.exitCode(), 0);
    } else {
      // Records beyond the first show that the watch refreshes as before, not just that its
      // process is still there.
      QVERIFY(WaitUntil([&] { return lines() >= 3; }, 30'000));
      QCOMPARE(watch.state(), QProcess::Running);
    }
  }

  void printWritesJsonAndWaybarRecordsOfARealServer() {
    DemoPortal portal;
    const Run json = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("--print"), QStringLiteral("--format"),
                          QStringLiteral("json"), QStringLiteral("--host"), portal.host});
    QCOMPARE(json.exitCode, 0);
    // One line feed: the record stands on a single line, so a reader can take it line by line.
    QCOMPARE(json.out.count('\n'), 1);
    const QJsonObject quotes = recordOf(json.out);
    QVERIFY2(quotes.value(u"usd").toString().contains(u','), json.out.constData());
    QVERIFY(quotes.value(u"eur").toString().contains(u','));
    QCOMPARE(quotes.value(u"host").toString(), portal.host);
    QVERIFY(QDateTime::fromString(quotes.value(u"fetched_at").toString(), Qt::ISODate).isValid());
    // The Z marks UTC. A valid ISO date alone could also be a local time.
    QVERIFY(quotes.value(u"fetched_at").toString().endsWith(u'Z'));

    const Run waybar = run(QStringLiteral(QUOTES_BINARY),
                           {QStringLiteral("--print"), QStringLiteral("--format"),
                            QStringLiteral("waybar"), QStringLiteral("--host"), portal.host});
    QCOMPARE(waybar.exitCode, 0);
    const QJsonObject module = recordOf(waybar.out);
    QVERIFY2(module.value(u"text").toString().startsWith(u"USD "), waybar.out.constData());
    QVERIFY(module.value(u"tooltip").toString().contains(portal.host));
    QCOMPARE(module.value(u"class").toString(), QStringLiteral("ok"));
  }

  void aFailureIsARecordInJsonAndWaybar_data() {
    QTest::addColumn<QString>("format");
    // The member that carries the message: error in json, tooltip in waybar, whose text member is
    // what the bar itself shows.
    QTest::addColumn<QString>("key");
    QTest::newRow("json") << QStringLiteral("json") << QStringLiteral("error");
    QTest::newRow("waybar") << QStringLiteral("waybar") << QStringLiteral("tooltip");
  }

  void aFailureIsARecordInJsonAndWaybar() {
    QFETCH(QString, format);
    QFETCH(QString, key);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Status("HTTP/1.1 503 <i>Busy</i>\x1b[2J"));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print"), QStringLiteral("--format"),
                                            format, QStringLiteral("--host"), peer.HostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out.count('\n'), 1);
    // Checked on the raw bytes: JSON writes ESC as an escape sequence, so none may appear before
    // the record is parsed.
    QVERIFY2(!print.out.contains('\x1b'), print.out.constData());
    const QString said = recordOf(print.out).value(key).toString();
    QVERIFY2(said.contains(u"503"), print.out.constData());
    if (format == u"waybar") { // Pango markup: the portal's tags come through as text
      QVERIFY(said.contains(u"&lt;i&gt;Busy&lt;/i&gt;"));
      QCOMPARE(recordOf(print.out).value(u"class").toString(), QStringLiteral("error"));
    } else {
      // Once parsed, the json record gives back the portal's text as it was, with ESC and tags;
      // showing it safely is left to whoever reads the record. Only waybar's text is markup and
      // gets its tags escaped.
      QVERIFY(said.contains(u"<i>Busy</i>\x1b[2J"));
    }
  }

  // One record a refresh, on one kept-alive connection that carries the first reply's cookie.
  void watchRefreshesOnOneConnectionWithItsCookies() {
    ScriptedPeer peer;
    // Only this reply sets the cookie, so later requests can carry it only if the watch kept it.
    // With the nine pages below there are ten, enough for five refreshes.
    peer.Enqueue(PeerReply::Page(QuotePage("1"), "Set-Cookie: sid=abc; Path=/\r\n"));
    for (int i = 0; i < 9; ++i)
      peer.Enqueue(PeerReply::Page(QuotePage(QByteArray::number(i))));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    // Three records take six pages, a dollar and a euro page each, which is where the six requests
    // below come from.
    for (int i = 0; i < 3; ++i)
      QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    QCOMPARE(watch.Terminate(), 0);
    QCOMPARE(peer.Connections(), 1);
    // At least six, not exactly: the next refresh may have begun before the watch was ended.
    QVERIFY(peer.Requests().size() >= 6);
    // Starts at 1 because the first request goes out before any cookie is known. The line breaks
    // on both sides make it a whole header line with no other cookie in it.
    for (qsizetype i = 1; i < peer.Requests().size(); ++i)
      QVERIFY2(peer.Requests()[i].head.contains("\r\nCookie: sid=abc\r\n"),
               peer.Requests()[i].head.constData());
  }

  // A portal that goes away and comes back: error records while it is gone, quotes again
  // after, and the watch runs on throughout.
  void watchRunsThroughAPortalThatStopsAndStartsAgain() {
    // A port where nothing listens is picked once and used for both portals: the watch keeps the
    // host it was started with, so the second portal has to come back at the same place.
    const quint16 port = RefusedHostAndPort().section(u':', 1).toUShort();
    auto portal = std::make_unique<DemoPortal>(port);
    QVERIFY(!portal->host.isEmpty());
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("json"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 portal->host});
    QVERIFY(recordOf(watch.NextLine()).contains(u"usd"));
    portal.reset();
    QByteArray line;
    // Skips good records written before the portal went. An empty line ends the loop as well, so a
    // watch that has stopped writing fails the check below instead of looping forever.
    while (!(line = watch.NextLine()).isEmpty() && !recordOf(line).contains(u"error")) {
    }
    QVERIFY2(recordOf(line).value(u"error").toString().contains(u"connect"), line.constData());
    portal = std::make_unique<DemoPortal>(port);
    // The same loop for the way back: error records may still be queued from the time without a
    // portal.
    while (!(line = watch.NextLine()).isEmpty() && !recordOf(line).contains(u"usd")) {
    }
    QVERIFY2(recordOf(line).contains(u"usd"), line.constData());
    QCOMPARE(watch.Terminate(), 0);
  }

  void watchInPlainWritesErrorsToStderrAndGoesOn() {
    ScriptedPeer peer;
    // The first refresh ends at this reply, so the two pages after it belong to the second
    // refresh, 1 for the dollar and 2 for the euro.
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    peer.Enqueue(PeerReply::Page(QuotePage("1")));
    peer.Enqueue(PeerReply::Page(QuotePage("2")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("1"),
                 QStringLiteral("--host"), peer.HostAndPort()});
    // The first line on stdout already comes from the second refresh, as the failed one left
    // nothing there.
    QCOMPARE(watch.NextLine(), QByteArray("USD: 1"));
    QCOMPARE(watch.NextLine(), QByteArray("EUR: 2"));
    QCOMPARE(watch.Terminate(), 0);
    // The error is written once, in the same words as for a one-shot run.
    QCOMPARE(watch.Errors(), QByteArray("quotes: the dollar page: HTTP/1.1 500 Oops.\n"));
  }

  // The README's i3blocks blocks, run by i3blocks itself, which writes what a bar would show.
  void theReadmesI3blocksBlocksShowTheQuotes_data() {
    QTest::addColumn<bool>("failing");
    QTest::newRow("quotes") << false;
    QTest::newRow("an error") << true;
  }

  void theReadmesI3blocksBlocksShowTheQuotes() {
    QFETCH(bool, failing);
    const QString i3blocks = QStandardPaths::findExecutable(QStringLiteral("i3blocks"));
    if (i3blocks.isEmpty())
      QSKIP("i3blocks is not installed (scripts/setup test installs it)");
    // One refresh for each block, at the same time: every page is the same.
    ScriptedPeer peer;
    // Two blocks with two pages each. When the portal fails, each block needs only its first
    // reply.
    for (int i = 0; i < 4; ++i)
      peer.Enqueue(failing ? PeerReply::Status("HTTP/1.1 503 Busy")
                           : PeerReply::Page(QuotePage("30,5")));
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    const QByteArray blocks = readmeI3blocksBlocks();
    // If the README's wording changed, the replacement below would match nothing and i3blocks
    // would run whatever quotes it finds on the PATH, or none.
    QCOMPARE(blocks.count("\ncommand=quotes "), 2);
    // Only the program's path and the test's host go in; the README's other options are kept, as
    // they are what is being tested.
    config.write(QByteArray(blocks).replace("\ncommand=quotes ",
                                            "\ncommand=" + QByteArray(QUOTES_BINARY) + " --host " +
                                                peer.HostAndPort().toLatin1() + ' '));
    // Closing writes out the buffered text before i3blocks reads the file.
    config.close();

    // In a process group of its own, so that the blocks' commands, which it starts and does
    // not stop, go with it.
    QProcess bar;
    // With zeros, setpgid makes the child the leader of a new group whose number is its own
    // process id, so the guard can signal the whole group.
    bar.setChildProcessModifier([] { setpgid(0, 0); });
    bar.start(i3blocks, {QStringLiteral("-c"), config.fileName()});
    QVERIFY(bar.waitForStarted());
    const auto stopBar = qScopeGuard([&bar] {
      SignalOwnChildsGroup(bar, SIGKILL);
      bar.waitForFinished();
    });
    QByteArray shown;
    const QByteArray expected =
        failing ? "The dollar page: HTTP/1.1 503 Busy." : "USD 30,5  EUR 30,5";
    // i3blocks writes the whole bar again at each change, one line a state, so the last line is
    // what the bar shows now.
    const auto last = [&shown] { return shown.trimmed().split('\n').last(); };
    QVERIFY2(WaitUntil(
                 [&] {
                   shown += bar.readAllStandardOutput();
                   // Both blocks must show the text in the same state of the bar. A line that has
                   // only partly arrived falls short of two and is looked at again.
                   return last().count("\"full_text\":\"" + expected + '"') == 2;
                 },
                 15'000),
             shown.right(600).constData());
    // i3blocks marks a block urgent when its command exits with 33, so this also shows that the
    // exit code reached it.
    QCOMPARE(last().contains("\"urgent\":true"), failing);
  }

  // The README's polybar module, run as polybar runs it (sh -c, its stdout and stderr both
  // shown line by line): during an outage the bar keeps showing the stale quotes, never the
  // error line.
  void theReadmesPolybarModuleShowsTheStaleQuotes() {
    const QByteArray exec = readmeLine("exec = quotes ");
    // Without --watch the module would be a one-shot run, and the interval replaced below would
    // not be there.
    QVERIFY2(exec.contains("--watch"), exec.constData());
    ScriptedPeer peer;
    // One good refresh, then four that fail at the dollar page. Two stale lines are enough for the
    // test, so the replies outlast it.
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    for (int i = 0; i < 4; ++i)
      peer.Enqueue(PeerReply::Status("HTTP/1.1 503 Busy"));
    QProcess module;
    // stderr comes in with stdout, as in the bar, so an error line on either would turn up in the
    // text checked below.
    module.setProcessChannelMode(QProcess::MergedChannels);
    // mid(7) drops the seven characters of the key, exec with its equals sign and spaces. The
    // interval goes from 300 seconds to 1, so that the stale lines come while the test waits.
    const QByteArray command = QByteArray(exec.mid(7))
                                   .replace("quotes ", QUOTES_BINARY " ")
                                   .replace("--watch 300", "--watch 1") +
                               " --host " + peer.HostAndPort().toLatin1();
    module.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
    const auto stop = qScopeGuard([&module] {
      module.kill();
      module.waitForFinished();
    });
    QByteArray shown;
    QVERIFY2(WaitUntil(
                 [&] {
                   shown += module.readAll();
                   return shown.count("(stale, ") >= 2;
                 },
                 30'000),
             shown.constData());
    // Covers the good line and the stale ones alike: a stale line still begins with the quotes.
    for (const QByteArray &line : shown.trimmed().split('\n'))
      QVERIFY2(line.startsWith("USD "), line.constData());
  }

  // The README's tmux status line, run by a tmux server with a client attached, as a user runs
  // it: its watch shows the quotes and ends with the server, leaving no socket behind.
  void theReadmesTmuxLineEndsWithTmux() {
    const QString tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (tmux.isEmpty() || script.isEmpty())
      QSKIP("tmux or script is not installed (scripts/setup test installs them)");
    const QByteArray line = readmeLine("set -g status-right '#(quotes ");
    QVERIFY2(line.contains("--watch"), line.constData());
    DemoPortal portal;
    QTemporaryDir dir;
    // A runtime directory is meant to be open to its owner alone, and this one serves both tmux
    // and the watch.
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QFile config(dir.filePath(QStringLiteral("tmux.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // tmux redraws its status line every second instead of at its slower default. The host goes in
    // just before the closing parenthesis and quote, so the README's own options stay in place.
    config.write("set -g status-interval 1\n" +
                 QByteArray(line)
                     .replace("#(quotes ", "#(" + QByteArray(QUOTES_BINARY) + ' ')
                     .replace(")'", " --host " + portal.host.toLatin1() + ")'") +
                 '\n');
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The watch's sockets land in the test's own directory, so the listings below show no other
    // watch's.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("TMUX_TMPDIR"), dir.path());
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    // Inside a tmux session this variable is set, and tmux would refuse to attach from there.
    environment.remove(QStringLiteral("TMUX"));
    // A server name and a configuration of its own keep the test away from a tmux that the user is
    // running; kill-server below would otherwise end that one.
    const QStringList server{QStringLiteral("-L"), QStringLiteral("quotes-test"),
                             QStringLiteral("-f"), config.fileName()};
    QProcess session;
    session.setProcessEnvironment(environment);
    // new-session -d returns once the server is up, while the server goes on in the background.
    // The sleep keeps the session, and so the server, from ending by itself.
    session.start(tmux, server + QStringList{QStringLiteral("new-session"), QStringLiteral("-d"),
                                             QStringLiteral("sleep 600")});
    QVERIFY(session.waitForFinished(30'000) && session.exitCode() == 0);
    const auto killServer = [&] {
      QProcess kill;
      kill.setProcessEnvironment(environment);
      kill.start(tmux, server + QStringList{QStringLiteral("kill-server")});
      kill.waitForFinished(30'000);
    };
    // Not const, because the test kills the server itself later and then dismisses the guard.
    // Until then a failed check must not leave a server behind.
    auto stopServer = qScopeGuard(killServer);
    // tmux runs a status line's commands only for an attached client.
    QProcess client;
    client.setProcessEnvironment(environment);
    // script gives the client a terminal, without which tmux does not attach, and passes on what
    // is drawn to its stdout, which drawn collects below.
    client.start(script, {QStringLiteral("-qfc"), tmux + QStringLiteral(" -L quotes-test attach"),
                          QStringLiteral("/dev/null")});
    const auto stopClient = qScopeGuard([&client] {
      client.kill();
      client.waitForFinished();
    });
    // The watch, found by the portal in its arguments, which no other test's watch reads.
    pid_t watch = 0;
    QVERIFY(WaitUntil(
        [&] {
          // Entries that are no process either have no cmdline or fail the comparison, so they
          // need no filter.
          for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            const QByteArray arguments = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : "";
            // Arguments in cmdline are separated by NULs. Asking for the program's path with its
            // NUL as the first one leaves out the shell that tmux runs the command through, whose
            // own arguments hold the same text.
            if (arguments.startsWith(QByteArray(QUOTES_BINARY) + '\0') &&
                arguments.contains('\0' + portal.host.toLatin1()))
              watch = pid_t(pid.toInt());
          }
          return watch > 0;
        },
        30'000));
    const QString socket = QStringLiteral("/proc/%1/fd/1").arg(watch);
    // The link reads socket: and a number. This confirms that tmux still gives the watch a socket,
    // on which aWatchWhoseStdoutIsASocketEndsWithItsReader rests.
    QVERIFY2(QFileInfo(socket).symLinkTarget().contains(u"socket:"),
             qPrintable(QFileInfo(socket).symLinkTarget()));
    // QDir lists sockets only with the System filter. The socket must be seen here first;
    // otherwise its absence at the end would prove nothing.
    QVERIFY(WaitUntil([&] {
      return !QDir(dir.filePath(QStringLiteral("quotes")))
                  .entryList({QStringLiteral("*.sock")}, QDir::System)
                  .isEmpty();
    }));
    // Its first record shown in the status line that the client draws: one written after tmux
    // has gone would end the watch by SIGPIPE, as it ends any Unix tool, before it cleans up.
    QByteArray drawn;
    QVERIFY(WaitUntil(
        [&] {
          drawn += client.readAllStandardOutput();
          return drawn.contains("USD");
        },
        30'000));
    // The guard would otherwise run kill-server again at the end, with no server left.
    stopServer.dismiss();
    killServer();
    // Gone, or a zombie that nobody reaps: tmux, its parent, is gone.
    QVERIFY(WaitUntil(
        [&] {
          // A process that is gone has no stat file. In the file, the state letter follows the
          // command name in parentheses, and Z is a zombie.
          QFile stat(QStringLiteral("/proc/%1/stat").arg(watch));
          return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        },
        30'000));
    // The watch had time to clean up, so it ended in an orderly way and was not cut off by a
    // signal.
    QVERIFY(QDir(dir.filePath(QStringLiteral("quotes")))
                .entryList({QStringLiteral("*.sock")}, QDir::System)
                .isEmpty());
  }

  void aPageWithoutItsQuoteIsAnErrorInScripts_data() {
    QTest::addColumn<QByteArray>("usdPage");
    QTest::addColumn<QByteArray>("eurPage");
    QTest::addColumn<QByteArray>("message");
    const QByteArray good = QuotePage("33,1");
    // Each message names the page and the missing marker. A page that arrives with status 200 but
    // without a quote is a failure here, not an empty quote.
    QTest::newRow("dollar page, no start marker")
        << QByteArray("<html>maintenance</html>") << good
        << QByteArray("the dollar page has no quote: the start marker is missing.");
    QTest::newRow("dollar page, no end marker")
        << QByteArray("<span class=\"b-quote__sgn\"></span>30,5") << good
        << QByteArray("the dollar page has no quote: the end marker is missing.");
    // An empty body is reported like a page without the start marker, since that one is looked for
    // first.
    QTest::newRow("euro page, no start marker")
        << good << QByteArray()
        << QByteArray("the euro page has no quote: the start marker is missing.");
  }

  void aPageWithoutItsQuoteIsAnErrorInScripts() {
    QFETCH(QByteArray, usdPage);
    QFETCH(QByteArray, eurPage);
    QFETCH(QByteArray, message);
    // Each format gets a peer of its own, as a run uses up the queued replies.
    for (const char *format : {"plain", "json"}) {
      ScriptedPeer peer;
      peer.Enqueue(PeerReply::Page(usdPage));
      peer.Enqueue(PeerReply::Page(eurPage));
      const Run print =
          run(QStringLiteral(QUOTES_BINARY),
              {QStringLiteral("--print"), QStringLiteral("--format"), QString::fromLatin1(format),
               QStringLiteral("--host"), peer.HostAndPort()});
      QCOMPARE(print.exitCode, 1);
      if (QByteArray(format) == "plain") {
        QCOMPARE(print.out, QByteArray());
        QCOMPARE(print.err, "quotes: " + message + '\n');
      } else {
        // The record holds the bare message; the program's name before it belongs to the stderr
        // line only.
        QCOMPARE(recordOf(print.out).value(u"error").toString(), QString::fromLatin1(message));
      }
    }
  }

  // ok, then stale while the portal fails, then ok again.
  void aWatchKeepsTheLastGoodQuotesMarkedStale() {
    ScriptedPeer peer;
    // Five replies for three refreshes: two pages, then the one failure that ends the second
    // refresh, then two pages.
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    peer.Enqueue(PeerReply::Page(QuotePage("30,6")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,2")));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("waybar"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QStringList classes;
    QStringList texts;
    for (int i = 0; i < 3; ++i) {
      const QJsonObject record = recordOf(watch.NextLine());
      classes << record.value(u"class").toString();
      texts << record.value(u"text").toString();
    }
    QCOMPARE(classes,
             (QStringList{QStringLiteral("ok"), QStringLiteral("stale"), QStringLiteral("ok")}));
    // The second record repeats the quotes of the first, as its own refresh brought none. The
    // third has new figures, so it cannot be the old ones with the mark taken off.
    QCOMPARE(texts[1], QStringLiteral("USD 30,5  EUR 33,1 (stale)"));
    QCOMPARE(texts[2], QStringLiteral("USD 30,6  EUR 33,2"));
    QCOMPARE(watch.Terminate(), 0);
  }

  void sigusr1RefreshesAtOnce() {
    ScriptedPeer peer;
    for (int i = 0; i < 2; ++i) {
      peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
      peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    }
    // The next refresh is ten minutes away, so a second record can come only from the signal.
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("line"),
                 QStringLiteral("--watch"), QStringLiteral("600"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1"));
    watch.Signal(SIGUSR1);
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1"));
    QCOMPARE(watch.Terminate(), 0);
  }

  // A bar that stopped reading: the watch's stdout is a pipe left full, and SIGTERM ends it
  // with exit code 0 wherever it lands: while it fetches, while a record goes out, once the
  // pipe is full.
  void sigtermEndsAWatchWhoseStdoutIsFull_data() {
    QTest::addColumn<int>("queuedBeforeSigterm"); // bytes in the pipe; -1: it is full
    // Zero bytes are in the pipe from the start, so the signal goes out as soon as the first
    // request has been seen.
    QTest::newRow("while it fetches") << 0;
    QTest::newRow("while a record goes out") << 1;
    QTest::newRow("once the pipe is full") << -1;
  }

  void sigtermEndsAWatchWhoseStdoutIsFull() {
    QFETCH(int, queuedBeforeSigterm);
    ScriptedPeer peer;
    // 256 KiB, while a pipe holds 64 KiB by default on Linux, so a record cannot go out whole with
    // nobody reading.
    const QByteArray big(256 * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
      peer.Enqueue(PeerReply::Page(QuotePage(big)));
      peer.Enqueue(PeerReply::Page(QuotePage(big)));
    }
    int full[2];
    QVERIFY(pipe(full) == 0);
    QProcess watch;
    watch.setChildProcessModifier([&full] { dup2(full[1], STDOUT_FILENO); });
    watch.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("1"),
                 QStringLiteral("--host"), peer.HostAndPort()});
    QVERIFY(watch.waitForStarted());
    // The test keeps only the reading end, which it never reads; it just asks how much is waiting
    // there.
    close(full[1]);
    // Once the dollar page is asked for, the watch answers signals; the first record alone is
    // larger than the pipe holds.
    QVERIFY(WaitUntil([&] { return !peer.Requests().isEmpty(); }));
    // Asked of the kernel and not assumed, since the size can be configured.
    const int capacity = fcntl(full[0], F_GETPIPE_SZ);
    QVERIFY(capacity > 0);
    const int queued = queuedBeforeSigterm < 0 ? capacity : queuedBeforeSigterm;
    // FIONREAD gives the bytes waiting without taking them out, so checking does not make room for
    // the watch to write more.
    QVERIFY(WaitUntil([&] {
      int inPipe = 0;
      return ioctl(full[0], FIONREAD, &inPipe) == 0 && inPipe >= queued;
    }));
    watch.terminate();
    QVERIFY(WaitUntil([&] { return watch.state() == QProcess::NotRunning; }, 30'000));
    close(full[0]);
    // Checked before the exit code, which means nothing for a process that a signal killed: the
    // watch must catch SIGTERM and exit by itself.
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
  }

  // A stale line stays short for a bar; why it is stale goes to stderr.
  void aStaleLineStaysShort() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    peer.Enqueue(PeerReply::Status("HTTP/1.1 500 Oops"));
    Watch watch({QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("line"),
                 QStringLiteral("--watch"), QStringLiteral("1"), QStringLiteral("--host"),
                 peer.HostAndPort()});
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1"));
    // The failure comes about a second after the good quotes, so their age is given as under a
    // minute.
    QCOMPARE(watch.NextLine(), QByteArray("USD 30,5  EUR 33,1 (stale, < 1 min)"));
    QCOMPARE(watch.Terminate(), 0);
    QCOMPARE(watch.Errors(), QByteArray("quotes: the dollar page: HTTP/1.1 500 Oops.\n"));
  }

  void anI3blocksErrorExitsWith33() {
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--format"), QStringLiteral("i3blocks"),
             QStringLiteral("--host"), RefusedHostAndPort()});
    // 33 is the exit code that i3blocks shows as urgent, in place of the 1 that the other formats
    // give.
    QCOMPARE(print.exitCode, 33);
    // i3blocks reads a block's output by position: the full text, the short text, then the colour.
    QCOMPARE(print.out.count('\n'), 3);
    QVERIFY2(print.out.contains("connect"), print.out.constData());
  }

  void printReportsARefusedConnection() {
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()});
    QCOMPARE(print.exitCode, 1);
    QCOMPARE(print.out, QByteArray());
    QVERIFY2(print.err.contains("connect"), print.err.constData());
  }

  // Descriptors closed at start: curl's socket pair must not take stdout, and quotes written
  // to a stdout that was closed are an error.
  void closedStandardDescriptorsAtStartFailTheWrite_data() {
    // A process started with low descriptors closed gets those numbers for the next things it
    // opens, so without care a socket could become descriptor 1 and receive the quotes.
    QTest::addColumn<QString>("closing");
    QTest::newRow("stdin and stdout") << QStringLiteral("<&- >&-");
    QTest::newRow("stdin, stdout and stderr") << QStringLiteral("<&- >&- 2>&-");
  }

  void closedStandardDescriptorsAtStartFailTheWrite() {
    QFETCH(QString, closing);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print = run(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec %1 --print --host %2 %3")
                               .arg(QStringLiteral(QUOTES_BINARY), peer.HostAndPort(), closing)});
    QCOMPARE(print.exitCode, 1);
    // With stderr closed too, the message has nowhere to go, and the exit code is all that is left
    // to check.
    if (!closing.contains(u"2>&-"))
      QCOMPARE(print.err,
               QByteArray("quotes: cannot write the quotes: standard output is closed.\n"));
  }

  // A --print run, once or watching, maps no GUI library: read from the process while the
  // portal holds its reply.
  void printMapsNoGuiLibrary_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("once") << QStringList{QStringLiteral("--print")};
    QTest::newRow("watch, json") << QStringList{QStringLiteral("--print"),
                                                QStringLiteral("--format"), QStringLiteral("json"),
                                                QStringLiteral("--watch"), QStringLiteral("60")};
  }

  void printMapsNoGuiLibrary() {
    QFETCH(QStringList, arguments);
    ScriptedPeer peer;
    // A peer that takes the request and does not answer holds the program in the middle of its
    // fetch, when the libraries for the network are loaded.
    peer.Enqueue({.silent = true});
    QProcess print;
    print.start(QStringLiteral(QUOTES_BINARY),
                arguments << QStringLiteral("--host") << peer.HostAndPort());
    QVERIFY(print.waitForStarted());
    QVERIFY(WaitUntil([&] { return peer.Requests().size() == 1; }));
    // Read while the process lives: its map is gone once it is killed.
    const QByteArray mapped = MappedFilesOf(print.processId());
    print.kill();
    print.waitForFinished();
    // Shows that the list was really read, and late enough; an empty one would pass the loop
    // below.
    QVERIFY(mapped.contains("libQt6Network"));
    for (const char *library :
         {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libX11", "libxcb", "libGL", "libEGL",
          "libfontconfig", "libfreetype", "libharfbuzz", "quotes-window"})
      QVERIFY2(!mapped.contains(library), library);
  }
};

// The test itself runs without a display too, on a QCoreApplication, as the program does in these
// runs.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
