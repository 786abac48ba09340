/*
 * Checks how arguments and the settings file turn into a run or a refusal. Some tests call
 * ReadCommandLine() or SettingsFile in this process; the others start the built program and judge
 * its exit code, stdout and stderr. A settings file has to be in place, under a temporary
 * directory that XDG_CONFIG_HOME names, before anything reads it. Where a run is to succeed, a
 * ScriptedPeer holds two pages, the dollar's queued before the euro's. Refused usage ends with
 * exit code 2, and a run that failed or an answer that could not be written with 1.
 */
#include "CommandLine.h"
#include "ProgramSupport.h"
#include "SettingsFile.h"

#include <variant>

// The command line and the settings file: one parse, what is refused, what is read.
class TestCommandLine : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // The parser ends nothing itself: each end it decides on comes back as a value, with its words
  // and exit code, for main to carry out, and the test process reading it goes on.
  void eachEndIsAValue_data() {
    // The arguments leave out the program's name, which the test puts in front of them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings"); // the settings file's bytes; "fifo" for a FIFO
    QTest::addColumn<int>("exitCode");        // -1: no early exit, the run goes on
    QTest::addColumn<QString>("words");       // how the early exit's text starts
    const QString printOption = QStringLiteral("--print");
    // No --host is given, so the host the test finds in the result can only have come from the
    // settings file.
    QTest::newRow("a run") << QStringList{printOption} << QByteArray("host=127.0.0.1:1") << -1
                           << QString();
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QByteArray() << 0
                               << QStringLiteral("quotes ");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QByteArray() << 0
                            << QStringLiteral("Usage: ");
    QTest::newRow("an unknown option")
        << QStringList{QStringLiteral("--nonsense")} << QByteArray() << 2
        << QStringLiteral("unknown option --nonsense; quotes "
                          "--help lists the options");
    QTest::newRow("an unknown one-letter option")
        << QStringList{QStringLiteral("-z")} << QByteArray() << 2
        << QStringLiteral("unknown option -z; quotes --help lists the options");
    QTest::newRow("an option without its value")
        << QStringList{QStringLiteral("--host")} << QByteArray() << 2
        << QStringLiteral("missing value after '--host'; quotes --help lists the options");
    QTest::newRow("an argument") << QStringList{QStringLiteral("x")} << QByteArray() << 2
                                 << QStringLiteral("unexpected argument \"x\"");
    QTest::newRow("--refresh with more")
        << QStringList{QStringLiteral("--refresh"), printOption} << QByteArray() << 2
        << QStringLiteral("--refresh goes alone");
    QTest::newRow("--watch without --print")
        << QStringList{QStringLiteral("--watch"), QStringLiteral("5")} << QByteArray() << 2
        << QStringLiteral("--watch goes with --print");
    QTest::newRow("--format xml") << QStringList{printOption, QStringLiteral("--format"),
                                                 QStringLiteral("xml")}
                                  << QByteArray() << 2 << QStringLiteral("--format takes");
    QTest::newRow("--watch 0") << QStringList{printOption, QStringLiteral("--watch"),
                                              QStringLiteral("0")}
                               << QByteArray() << 2 << QStringLiteral("--watch takes");
    QTest::newRow("--host with a password")
        << QStringList{printOption, QStringLiteral("--host"), QStringLiteral("u:p@x")}
        << QByteArray() << 2 << QStringLiteral("--host takes no user name or password");
    QTest::newRow("--host with a page's path")
        << QStringList{printOption, QStringLiteral("--host"),
                       QStringLiteral("http://127.0.0.1:8080/quotes/1.html")}
        << QByteArray() << 2
        << QStringLiteral("--host takes the portal without a path: http://127.0.0.1:8080, not "
                          "\"http://127.0.0.1:8080/quotes/1.html\"");
    // The expected words stop here because the path of the settings file follows, and the
    // temporary directory has another name on each run.
    QTest::newRow("host= with a page's path")
        << QStringList{printOption} << QByteArray("host=127.0.0.1/quotes/1.html") << 2
        << QStringLiteral("host= in ");
    QTest::newRow("--proxy with a password")
        << QStringList{printOption, QStringLiteral("--proxy"),
                       QStringLiteral("http://u:p@127.0.0.1:3128")}
        << QByteArray() << 2 << QStringLiteral("--proxy takes no user name or password");
    QTest::newRow("proxy= without its port")
        << QStringList{printOption} << QByteArray("proxy=http://127.0.0.1") << 2
        << QStringLiteral("the proxy URL of proxy= in ");
    QTest::newRow("--cacert that holds no certificate")
        << QStringList{printOption, QStringLiteral("--cacert"), QStringLiteral("/dev/null")}
        << QByteArray() << 2 << QStringLiteral("\"/dev/null\" is no readable file");
    QTest::newRow("a settings file that is a FIFO")
        << QStringList{printOption} << QByteArray("fifo") << 2
        << QStringLiteral("cannot use the settings file ");
    // The limit is 64 KiB, which is 65,536 bytes, so 70,000 are refused for their number, whatever
    // they say.
    QTest::newRow("a settings file too large")
        << QStringList{printOption} << QByteArray(70'000, '#') << 2
        << QStringLiteral("cannot use the settings file ");
  }

  // Lays out the row's settings file, builds the arguments as main would get them, and parses them
  // in this process. The result holds either a CommandLine or an EarlyExit, and the exit code
  // column says which one to expect.
  void eachEndIsAValue() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, words);
    QTemporaryDir config;
    // The directory has to exist before a file or FIFO can be made in it. It is made in the rows
    // without a settings file too, where it stays empty.
    QVERIFY(QDir(config.path()).mkpath(QStringLiteral("quotes")));
    const QByteArray file =
        QFile::encodeName(config.filePath(QStringLiteral("quotes/quotes.conf")));
    if (settings == "fifo") {
      // Opening a FIFO to read normally waits for a writer, and none ever comes here: a parser
      // that simply opened the file would hang instead of refusing it.
      QVERIFY(mkfifo(file.constData(), 0600) == 0);
    } else if (!settings.isEmpty()) {
      QFile written(QString::fromLocal8Bit(file));
      QVERIFY(written.open(QIODevice::WriteOnly) && written.write(settings + '\n') > 0);
    }
    // The parser reads the environment of this process, so the old value is kept and the guard
    // puts it back on every way out, a failing check included. A variable that was not set comes
    // back empty, which the XDG specification treats as not set.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&configHome] { qputenv("XDG_CONFIG_HOME", configHome); });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Owns the characters that argv points into, so it must outlive the parse and must not be
    // changed once the pointers are taken.
    QByteArrayList bytes{"quotes"};
    for (const QString &argument : std::as_const(arguments))
      bytes << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
      argv.push_back(argument.data());
    // The array ends in a null pointer, as main's does, and argc does not count it: for --print
    // alone, argc is 2 and the array has 3 entries.
    argv.push_back(nullptr);
    int argc = int(bytes.size());
    const OrEarlyExit<CommandLine> read = ReadCommandLine(argc, argv.data());
    // Null when the result holds a CommandLine, so a null here means that the run goes on.
    const EarlyExit *exit = std::get_if<EarlyExit>(&read);
    if (exitCode < 0) {
      QVERIFY2(!exit, exit ? qPrintable(exit->text) : "");
      // Safe to take with std::get because the check above has returned if there was an early
      // exit.
      QCOMPARE(std::get<CommandLine>(read).quotesHost, QStringLiteral("127.0.0.1:1"));
      return;
    }
    QVERIFY(exit);
    QCOMPARE(exit->exitCode, exitCode);
    QVERIFY2(exit->text.startsWith(words), qPrintable(exit->text));
  }

  // No column for the exit code or the words: every row ends the same way, with 2 and a message
  // that begins with an option's name.
  void formatAndWatchAreChecked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--watch without --print")
        << QStringList{QStringLiteral("--watch"), QStringLiteral("5")};
    QTest::newRow("--format without --print") << QStringList{QStringLiteral("--format=json")};
    QTest::newRow("--watch 0") << QStringList{QStringLiteral("--print"), QStringLiteral("--watch"),
                                              QStringLiteral("0")};
    QTest::newRow("--watch soon") << QStringList{QStringLiteral("--print"),
                                                 QStringLiteral("--watch"), QStringLiteral("soon")};
    QTest::newRow("--format xml") << QStringList{QStringLiteral("--print"),
                                                 QStringLiteral("--format"), QStringLiteral("xml")};
    // A day has 86,400 seconds, so this is the first value past it.
    QTest::newRow("--watch past a day") << QStringList{
        QStringLiteral("--print"), QStringLiteral("--watch"), QStringLiteral("86401")};
    // The waits tests shorten are never made longer than a user's, nor nothing; a portal that
    // refuses at once, should one be taken.
    for (const char *waits : {"5001,3000", "5000,3001", "0,100", "100", "100,100,100", "a,b"})
      QTest::addRow("--watch-waits %s", waits) << QStringList{
          QStringLiteral("--print"), QStringLiteral("--host"), QStringLiteral("127.0.0.1:1"),
          QStringLiteral("--watch-waits"), QString::fromLatin1(waits)};
  }

  // The same kind of refusal as above, but through the whole program: here main has to print the
  // words after "quotes: " and return the code.
  void formatAndWatchAreChecked() {
    QFETCH(QStringList, arguments);
    const Run refused = run(QStringLiteral(QUOTES_BINARY), arguments);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.startsWith("quotes: --"), refused.err.constData());
    // Nothing goes to stdout, so a script reading the quotes does not take a refusal for one.
    QCOMPARE(refused.out, QByteArray());
  }

  // host= in $XDG_CONFIG_HOME/quotes/quotes.conf names the portal; --host overrides it.
  // An option given twice is warned of, as a key given twice in the settings file is; the last
  // one counts. A host copied from a browser, with its trailing slash, is taken.
  void aRepeatedOptionIsWarnedOfAndABrowsersHostTaken() {
    // The first --host refuses connections and the second is the peer, so the quotes can be
    // printed only if the last one counts.
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY),
            {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort(),
             QStringLiteral("--host"), QStringLiteral("http://") + peer.HostAndPort() + u'/'});
    // Compared whole, so this also shows that the trailing slash draws no warning of its own.
    QCOMPARE(print.err, QByteArray("quotes: --host is given again; the last one counts\n"));
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
  }

  // The first start of the installed program: no --host, no settings file. The built-in portal
  // cannot be reached, and the message says where a portal is set.
  void theBuiltInPortalSaysWhereAPortalIsSet() {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 80);
    if (probe.waitForConnected(1000))
      QSKIP("something listens on port 80 here, where the built-in portal is");
    // An empty directory stands in for the user's configuration, so that a portal set on the
    // machine running the tests cannot answer.
    QTemporaryDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    // 1 and not 2: the command line was in order, and it is the download that failed.
    QCOMPARE(print.exitCode, 1);
    // Only the end is compared, because the failure's own description comes before it.
    QVERIFY2(print.err.endsWith(" (no portal is set: --host, or host= in " +
                                config.filePath(QStringLiteral("quotes/quotes.conf")).toUtf8() +
                                ").\n"),
             print.err.constData());
  }

  void theSettingsFileNamesThePortal_data() {
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<bool>("withHostOption");
    QTest::newRow("settings file") << true << false;
    QTest::newRow("--host over the settings file") << false << true;
  }

  // In one row host= names the peer. In the other it names a port that refuses, and --host
  // supplies the peer, so the quotes appear only if the option wins.
  void theSettingsFileNamesThePortal() {
    QFETCH(bool, fromSettings);
    QFETCH(bool, withHostOption);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QTemporaryDir config;
    const QProcessEnvironment environment = withSettingsLine(
        config, "host=" + (fromSettings ? peer.HostAndPort() : RefusedHostAndPort()).toLatin1());
    QStringList arguments = {QStringLiteral("--print")};
    if (withHostOption)
      arguments << QStringLiteral("--host") << peer.HostAndPort();
    const Run print = run(QStringLiteral(QUOTES_BINARY), arguments, environment);
    // Overriding the settings file with --host is ordinary use and draws no warning.
    QCOMPARE(print.err, QByteArray());
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
  }

  // The value carries a path, which host= does not take. The message has to name the file, since
  // the user typed nothing wrong on the command line.
  void aBadHostInTheSettingsFileIsRefused() {
    QTemporaryDir config;
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")},
                          withSettingsLine(config, "host=http://x/quotes"));
    QCOMPARE(print.exitCode, 2);
    QVERIFY2(print.err.startsWith("quotes: ") &&
                 print.err.contains(config.filePath(QStringLiteral("quotes/quotes.conf")).toUtf8()),
             print.err.constData());
  }

  // What stands where the settings file should be: nothing of it may hang the program or send
  // it elsewhere in silence.
  void aSettingsFileThatCannotBeUsedIsRefused_data() {
    // The kind says what the test puts at the file's path, and why is a part of the message that
    // must come back.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("a FIFO") << "fifo" << QByteArray("not a regular file");
    QTest::newRow("a symlink loop") << "loop" << QByteArray(": too many levels of symbolic links");
    QTest::newRow("a directory") << "directory" << QByteArray("not a regular file");
    QTest::newRow("too large") << "large" << QByteArray("larger than 64 KiB");
    // With "host=" in front the file has 60,005 bytes, below the limit of 65,536, so it is read
    // and the value itself is refused. The message then gives the value's length.
    QTest::newRow("a huge bad value") << "huge value" << QByteArray("(60000 characters)");
  }

  void aSettingsFileThatCannotBeUsedIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, why);
    QTemporaryDir config;
    // Called for the environment it returns and the directory it lays out. The file it writes is
    // removed again to make room for what the row puts there.
    QProcessEnvironment environment = withSettingsLine(config, "host=127.0.0.1:1");
    const QString file = config.filePath(QStringLiteral("quotes/quotes.conf"));
    QFile::remove(file);
    if (kind == u"fifo") {
      QVERIFY(mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (kind == u"loop") {
      // A link to its own path: following it leads back to itself, so opening it fails with the
      // error for too many links.
      QVERIFY(QFile::link(file, file));
    } else if (kind == u"directory") {
      QVERIFY(QDir().mkpath(file));
    } else {
      QFile big(file);
      QVERIFY(big.open(QIODevice::WriteOnly));
      // The bad value has one x replaced by a space, at index 500, which makes it no host and
      // leaves its length at 60,000. The space lies far enough in that a short excerpt need not
      // show it.
      big.write(kind == u"large" ? QByteArray(70'000, '#')
                                 : "host=" + QByteArray(60'000, 'x').replace(500, 1, " "));
    }
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    QCOMPARE(print.exitCode, 2);
    // The bound on the size keeps the message from quoting a value of 60,000 characters in full.
    QVERIFY2(print.err.startsWith("quotes: ") && print.err.contains(file.toUtf8()) &&
                 print.err.contains(why) && print.err.size() < 1000,
             print.err.left(300).constData());
    // Refused means refused: no quotes from the built-in portal instead.
    QCOMPARE(print.out, QByteArray());
  }

  // One file holds each thing worth a warning, and the run still succeeds, because a warning does
  // not stop the program.
  void aSettingsFileWarnsOfWhatItDoesNotKnow() {
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    QTemporaryDir config;
    const QProcessEnvironment environment = withSettingsLine(
        config, "host=127.0.0.1:1\nhots=a\nHost=b\nhots=again\nhost=" +
                    peer.HostAndPort().toLatin1() + "\n[other]\nhost=127.0.0.1:1\n");
    const Run print = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--print")}, environment);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
    const QByteArray file = config.filePath(QStringLiteral("quotes/quotes.conf")).toUtf8();
    // The last newline is trimmed off first, or the split would add an empty fifth piece and the
    // count would be wrong.
    const QList<QByteArray> lines = print.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 4); // hots once, Host, the second host=, host= under [other]
    QVERIFY2(lines[0].startsWith("quotes: " + file + ":2: ") && lines[0].contains("\"hots\""),
             print.err.constData());
    QVERIFY(lines[1].startsWith("quotes: " + file + ":3: ") && lines[1].contains("\"Host\""));
    QVERIFY(lines[2].startsWith("quotes: " + file + ":5: ") && lines[2].contains("again"));
    QVERIFY(lines[3].startsWith("quotes: " + file + ":7: ") && lines[3].contains("[other]"));
  }

  // A warning quotes the file's text in excerpts, however long the line it warns of.
  void aWarningQuotesOnlyAnExcerpt_data() {
    // In each row the long text stands in another place, as key, as section or as a line without
    // "=", since each is quoted by a warning of its own.
    QTest::addColumn<QByteArray>("line");
    const QByteArray huge(20'000, 'x');
    QTest::newRow("an unknown key") << huge + "=1";
    QTest::newRow("a key under a long section") << "[" + huge + "]\nhost=127.0.0.1:1";
    QTest::newRow("no key=value line") << huge;
  }
  void aWarningQuotesOnlyAnExcerpt() {
    // The lines go to SettingsFile directly, without a file or a process, and the callback
    // collects the warnings.
    QFETCH(QByteArray, line);
    SettingsFile settings;
    QStringList warnings;
    settings.TakeLines(line, [&](int, const QString &warning) { warnings << warning; });
    QCOMPARE(warnings.size(), 1);
    // The count shows that the text was cut and how long it was, and 400 leaves room for the words
    // around the excerpt.
    QVERIFY2(warnings[0].size() < 400 && warnings[0].contains(u"(20000 characters)"),
             qPrintable(warnings[0].left(300)));
  }

  // The XDG base directory specification: a relative XDG_CONFIG_HOME is ignored, so that the
  // directory a program starts in cannot pick its portal.
  void aRelativeConfigHomeIsIgnored() {
    // A settings file that names a live peer lies just where the relative path would lead from the
    // working directory, so using it by mistake would show.
    ScriptedPeer peer;
    QTemporaryDir workingDirectory;
    QTemporaryDir home;
    QDir(workingDirectory.path()).mkpath(QStringLiteral("relative/quotes"));
    QFile file(workingDirectory.filePath(QStringLiteral("relative/quotes/quotes.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("host=" + peer.HostAndPort().toLatin1() + '\n');
    // Closed before the program starts, because QFile buffers what it writes and the program would
    // otherwise find the file empty.
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative"));
    // The fallback is $HOME/.config, so HOME is moved too; otherwise the result would depend on
    // the user running the tests.
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess print;
    print.setProcessEnvironment(environment);
    print.setWorkingDirectory(workingDirectory.path());
    // With --help beside --print the program answers with its help and fetches nothing, which is
    // enough to learn the path it chose.
    print.start(QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--help")});
    QVERIFY(print.waitForFinished(30'000));
    // The help names the file it would read: under HOME, not the working directory.
    QVERIFY2(print.readAllStandardOutput().contains(
                 (home.path() + QStringLiteral("/.config/quotes/quotes.conf")).toUtf8()),
             "the relative XDG_CONFIG_HOME was used");
    // No request came in, so the peer named in the relative file was not asked.
    QCOMPARE(peer.Requests().size(), 0);
  }

  // -style, with its value, and -reverse are Qt's own options. They have to be taken along with
  // ours and not refused as unknown, and --help-all then lists both kinds.
  void qtsOwnOptionsAreTaken() {
    const Run help = run(QStringLiteral(QUOTES_BINARY),
                         {QStringLiteral("-style"), QStringLiteral("fusion"),
                          QStringLiteral("-reverse"), QStringLiteral("--help-all")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.contains("--platform") && help.out.contains("--host"), help.out.constData());
  }

  // All three answers are asked for in an environment without a display, where a program that
  // first opened its window system would fail before it could print them.
  void helpVersionAndPrintNeedNoDisplay() {
    const QProcessEnvironment environment = withoutDisplay();
    const Run helpAll =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--help-all")}, environment);
    QCOMPARE(helpAll.exitCode, 0);
    QVERIFY2(helpAll.out.contains("--platform <") && helpAll.out.contains("--style <"),
             helpAll.out.constData());
    // The option is accepted, as the rows for bad waits above rely on, but it is not shown even in
    // the full help.
    QVERIFY2(!helpAll.out.contains("--watch-waits"), "a test's setting is in the help");
    const Run help = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--help")}, environment);
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--help-all"));
    const Run version =
        run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--version")}, environment);
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("quotes "));
  }

  // An answer that reaches nobody is a failure with its line, as for any tool that writes to a
  // full disk: never exit code 0 for words that went nowhere.
  void anAnswerThatReachesNobodyFails_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<NowhereToWrite>("nowhere");
    QTest::addColumn<QByteArray>("why");
    // Three answers and three places that take no output make nine rows.
    for (const char *answer : {"--help", "--help-all", "--version"}) {
      QTest::addRow("%s, stdout closed", answer)
          << answer << NowhereToWrite::Closed << QByteArray("it is closed");
      QTest::addRow("%s, a full disk", answer)
          << answer << NowhereToWrite::FullDisk << QByteArray("no space left on device");
      QTest::addRow("%s, its reader gone", answer)
          << answer << NowhereToWrite::ReaderGone << QByteArray("broken pipe");
    }
  }

  void anAnswerThatReachesNobodyFails() {
    QFETCH(QString, answer);
    QFETCH(NowhereToWrite, nowhere);
    QFETCH(QByteArray, why);
    // The locale is fixed because the system's words for the error, such as "broken pipe", are
    // compared byte for byte.
    const Run told =
        runWritingNowhere(nowhere, {answer}, withLocale({QStringLiteral("LANG=C.UTF-8")}));
    QCOMPARE(told.exitCode, 1);
    QCOMPARE(told.err, "quotes: cannot write to stdout: " + why + '\n');
  }

  // One parse of the command line: Qt's options and single-dash forms of ours are taken in
  // both modes, and --print never needs a display.
  void oneParseTakesEveryFormOfTheOptions_data() {
    // Each row ends with a host option that still lacks its value; the test adds it.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-print") << QStringList{QStringLiteral("-print"), QStringLiteral("-host")};
    QTest::newRow("-platform offscreen --print")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                       QStringLiteral("--print"), QStringLiteral("--host")};
    QTest::newRow("--style=fusion -reverse --print")
        << QStringList{QStringLiteral("--style=fusion"), QStringLiteral("-reverse"),
                       QStringLiteral("--print"), QStringLiteral("--host")};
  }

  // The peer's port is not known until it runs, so its address is appended here and completes the
  // row's last option.
  void oneParseTakesEveryFormOfTheOptions() {
    QFETCH(QStringList, arguments);
    ScriptedPeer peer;
    peer.Enqueue(PeerReply::Page(QuotePage("30,5")));
    peer.Enqueue(PeerReply::Page(QuotePage("33,1")));
    const Run print =
        run(QStringLiteral(QUOTES_BINARY), arguments << peer.HostAndPort(), withoutDisplay());
    // Empty, so Qt's options draw no warning even though --print has no use for them.
    QCOMPARE(print.err, QByteArray());
    QCOMPARE(print.exitCode, 0);
    QCOMPARE(print.out, QByteArray("USD: 30,5\nEUR: 33,1\n"));
  }

  // A page's address copied whole is told to drop its path; anything else is no host at all.
  void theProgramRefusesAHostThatIsNoHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("aPath");
    QTest::newRow("another scheme") << "ftp://x" << false;
    QTest::newRow("a path after https://") << "https://x/quotes" << true;
    QTest::newRow("two slashes") << "http://x//" << true;
    QTest::newRow("path") << "x/y" << true;
    // There is a slash, but what stands before it has a space and is no host, so advice to drop
    // the path would not help and the general message is expected.
    QTest::newRow("a path after no host") << "a b/y" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("port out of range") << "x:99999" << false;
    QTest::newRow("CR LF") << "x\r\nInjected: 1" << false;
  }

  void theProgramRefusesAHostThatIsNoHost() {
    QFETCH(QString, host);
    QFETCH(bool, aPath);
    const Run refused = run(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--host"), host});
    QCOMPARE(refused.exitCode, 2);
    // Qt may warn before it; our own message is one line of its own.
    const QByteArray starts =
        aPath ? "quotes: --host takes the portal without a path: " +
                    host.section(u'/', 0, aPath && host.contains(u"://") ? 2 : 0).toUtf8() +
                    ", not \""
              : QByteArray("quotes: \"");
    QVERIFY2(refused.err.contains('\n' + starts) || refused.err.startsWith(starts),
             refused.err.constData());
    // The general message ends its line with the option's name, which tells it from the same
    // complaint about host= in the settings file.
    if (!aPath)
      QVERIFY(refused.err.contains("for --host\n"));
    QCOMPARE(refused.out, QByteArray());
  }
};

// The tests need an event loop for their peers and processes but no display, since the program
// under test runs in a process of its own.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
