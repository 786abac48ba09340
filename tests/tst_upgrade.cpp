#include "FetcherProcesses.h"
#include "InstalledCopy.h"
#include "ModuleImage.h"
#include "ProgramSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <elf.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// A working folder with libraries planted where a program that looked in it would load them: in
// the folder itself (libcurl, Qt Network) and in ../lib/quotes beside it, as a module path
// relative to the working folder would find them. Each leaves a mark when it is loaded.
class PlantedFolder {
public:
  PlantedFolder() {
    const QString planted = QStringLiteral(QUOTES_NO_MODULE);
    ok = base.isValid() && QDir().mkpath(Path()) &&
         QDir().mkpath(base.filePath(QStringLiteral("lib/quotes")));
    for (const QString &name :
         {Path() + QStringLiteral("/libcurl.so.4"), Path() + QStringLiteral("/libQt6Network.so.6"),
          base.filePath(QStringLiteral("lib/quotes/quotes-transport.so")),
          base.filePath(QStringLiteral("lib/quotes/quotes-window.so"))})
      ok = ok && QFile::copy(planted, name);
  }

  QString Path() const { return base.filePath(QStringLiteral("work")); }
  QString MarkFile() const { return base.filePath(QStringLiteral("mark")); }
  QByteArray Marks() const {
    QFile mark(MarkFile());
    return mark.open(QIODevice::ReadOnly) ? mark.readAll() : QByteArray();
  }
  // The environment of a program run from this folder: its marks go here.
  QProcessEnvironment Environment(const QString &runtimeDir) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUOTES_TEST_MARK"), MarkFile());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return environment;
  }

  bool ok = false;

private:
  QTemporaryDir base;
};

// A program run from a planted folder, read line by line.
class Started {
public:
  // Without Landlock, as on a kernel that has none: a confined process could leave no mark.
  Started(const QString &program, const QStringList &arguments, const PlantedFolder &folder,
          const QString &runtimeDir, bool landlock = true) {
    process.setWorkingDirectory(folder.Path());
    process.setProcessEnvironment(folder.Environment(runtimeDir));
    StartProgram(process, program, arguments, landlock);
  }
  ~Started() {
    process.kill();
    process.waitForFinished();
  }
  QByteArray NextLine() {
    WaitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
              30'000);
    return process.readLine().trimmed();
  }
  qint64 Pid() const { return process.processId(); }

  QProcess process;
};

bool isQuotes(const QByteArray &record) {
  return record.contains("\"usd\"") && !record.contains("\"error\"");
}

QStringList watchOf(const QString &host) {
  return {QStringLiteral("--print"),
          QStringLiteral("--watch"),
          QStringLiteral("1"),
          QStringLiteral("--format"),
          QStringLiteral("json"),
          QStringLiteral("--host"),
          host};
}

Run runFrom(const PlantedFolder &folder, const QString &program, const QStringList &arguments,
            QProcessEnvironment environment) {
  QProcess process;
  process.setWorkingDirectory(folder.Path());
  environment.insert(QStringLiteral("QUOTES_TEST_MARK"), folder.MarkFile());
  process.setProcessEnvironment(environment);
  // Without Landlock, as on a kernel that has none: a confined process could leave no mark.
  StartProgram(process, program, arguments, false);
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000))
    process.kill();
  process.waitForFinished();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

// The program as a package upgrade leaves it: new files renamed over the program and its modules
// while it runs, and libraries planted in its working folder.
class TestUpgrade : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // A watch attached to a fetcher when the upgrade comes takes over when the fetcher goes, and
  // fetches with the transport of its own build, not with what is at its path now, nor with
  // what is planted beside the working folder. Confined, the watch loads its transport all the
  // same; without Landlock, a planted library would leave its mark.
  void aWatchThatTakesOverAfterAnUpgradeFetches_data() { LandlockRows(); }
  void aWatchThatTakesOverAfterAnUpgradeFetches() {
    QFETCH(bool, landlock);
    const Installed installed;
    const PlantedFolder planted;
    const DemoPortal portal;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && !portal.host.isEmpty() && runtime.isValid());
    Started fetcher(installed.Program(), watchOf(portal.host), planted, runtime.path(), landlock);
    QVERIFY(isQuotes(fetcher.NextLine()));
    Started attached(installed.Program(), watchOf(portal.host), planted, runtime.path(), landlock);
    QVERIFY(isQuotes(attached.NextLine()));
    QCOMPARE(TransportLibrariesIn(MappedFilesOf(attached.Pid())), QByteArrayList());

    QVERIFY(installed.Upgrade());
    QVERIFY(SignalOwnChild(fetcher.process, SIGKILL));
    QVERIFY(WaitUntil(
        [&] {
          return TransportLibrariesIn(MappedFilesOf(attached.Pid())).contains("quotes-transport");
        },
        60'000));
    for (int record = 0; record < 3; ++record) {
      const QByteArray line = attached.NextLine();
      QVERIFY2(isQuotes(line), line.constData());
    }
    QCOMPARE(planted.Marks(), QByteArray());
  }

  // A window left open over an upgrade fills both boxes at its first click. Under Xvfb, where
  // it and xdotool and xclip are installed: the box's text is read back through the clipboard.
  void aWindowLeftOpenOverAnUpgradeFetches() {
    const VirtualDisplay display;
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (display.display.isEmpty() || xdotool.isEmpty() || xclip.isEmpty())
      QSKIP("needs Xvfb, xdotool and xclip");
    const Installed installed;
    const PlantedFolder planted;
    const DemoPortal portal;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && !portal.host.isEmpty() && runtime.isValid());
    QProcess window;
    window.setWorkingDirectory(planted.Path());
    window.setProcessEnvironment(display.Environment(planted.Environment(runtime.path())));
    window.start(installed.Program(), {QStringLiteral("--host"), portal.host});
    QByteArray id;
    QVERIFY(WaitUntil(
        [&] {
          id = display
                   .Tool(xdotool, {QStringLiteral("search"), QStringLiteral("--name"),
                                   QStringLiteral("^Form1$")})
                   .out.trimmed();
          return !id.isEmpty();
        },
        30'000));
    QVERIFY(installed.Upgrade());

    const QString windowId = QString::fromLatin1(id.split('\n').first());
    // The button, then the euro box: its text selected and copied.
    QCOMPARE(display
                 .Tool(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                                 QStringLiteral("84"), QStringLiteral("60"),
                                 QStringLiteral("click"), QStringLiteral("1")})
                 .exitCode,
             0);
    const QRegularExpression quote(QStringLiteral("^\\d+,\\d{4}$"));
    QString copied;
    QVERIFY2(WaitUntil(
                 [&] {
                   display.Tool(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                          windowId, QStringLiteral("124"), QStringLiteral("34"),
                                          QStringLiteral("click"), QStringLiteral("1"),
                                          QStringLiteral("key"), QStringLiteral("ctrl+a"),
                                          QStringLiteral("ctrl+c")});
                   copied = QString::fromUtf8(
                       display
                           .Tool(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"),
                                         QStringLiteral("clipboard")})
                           .out);
                   return quote.match(copied).hasMatch();
                 },
                 30'000),
             qPrintable(copied));
    window.kill();
    window.waitForFinished();
    QCOMPARE(planted.Marks(), QByteArray());
  }

  // What stands in a module's place that is not a module of this build, or not whole, is refused
  // with a line that says what to do, before anything of it is mapped or run; what is not a
  // regular file is refused at once, where opening a FIFO would wait for a writer for good.
  void whatIsNotThisBuildsModuleIsRefused_data() {
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("standIn"); // empty: a FIFO
    QTest::addColumn<int>("percent");     // of the stand-in's bytes copied, or of its segments'
    QTest::addColumn<bool>("headless");   // without section headers, which the loader needs not
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("namesPath");
    QTest::addColumn<QByteArray>("marks");
    const QString transport = QStringLiteral(QUOTES_MODULE_DIR "/quotes-transport.so");
    const QString window = QStringLiteral(QUOTES_MODULE_DIR "/quotes-window.so");
    const QString otherBuild =
        QStringLiteral("is of another build of quotes than the running program; restart the "
                       "program");
    const auto reinstall = [](const char *problem) {
      return QLatin1StringView(problem) +
             QStringLiteral("; reinstalling the quotes package restores it");
    };
    QTest::newRow("a transport of another build")
        << "quotes-transport.so" << QUOTES_OTHER_BUILD << 100 << false << false << otherBuild
        << true << QByteArray();
    QTest::newRow("a window of another build")
        << "quotes-window.so" << QUOTES_OTHER_BUILD << 100 << false << true << otherBuild << true
        << QByteArray();
    QTest::newRow("a transport of a newer interface")
        << "quotes-transport.so" << QUOTES_NEWER_INTERFACE << 100 << false << false << otherBuild
        << true << QByteArray();
    QTest::newRow("a window of a newer interface")
        << "quotes-window.so" << QUOTES_NEWER_INTERFACE << 100 << false << true << otherBuild
        << true << QByteArray();
    QTest::newRow("a window in the transport's place")
        << "quotes-transport.so" << window << 100 << false << false
        << reinstall("is not a module of quotes") << true << QByteArray();
    QTest::newRow("a transport that makes no downloader")
        << "quotes-transport.so" << QUOTES_NO_DOWNLOADER << 100 << false << false
        << reinstall("transport made no downloader") << false
        << QByteArray("loaded\ntransport called\n");
    QTest::newRow("a transport that needs a symbol nothing defines")
        << "quotes-transport.so" << QUOTES_MISSING_SYMBOL << 100 << false << false
        << reinstall("undefined symbol: quotes_stand_in_missing") << true << QByteArray();
    QTest::newRow("a library with no note of quotes")
        << "quotes-transport.so" << QUOTES_NO_MODULE << 100 << false << false
        << reinstall("is not a module of quotes") << true << QByteArray();
    QTest::newRow("a library with the note and no entry table")
        << "quotes-transport.so" << QUOTES_NO_TABLE << 100 << false << false
        << reinstall("is not a module of quotes") << true << QByteArray("loaded\n");
    for (const int percent : {5, 40, 75, 99})
      QTest::addRow("a transport cut short at %d%%", percent)
          << "quotes-transport.so" << transport << percent << false << false
          << "is damaged: it is cut short" << true << QByteArray();
    QTest::newRow("a transport cut short, its section headers gone")
        << "quotes-transport.so" << transport << 75 << true << false
        << "is damaged: it is cut short" << true << QByteArray();
    QTest::newRow("a window cut short at half")
        << "quotes-window.so" << window << 50 << false << true << "is damaged: it is cut short"
        << true << QByteArray();
    QTest::newRow("a FIFO") << "quotes-transport.so" << QString() << 100 << false << false
                            << reinstall("is not a regular file") << true << QByteArray();
    QTest::newRow("a FIFO for the window")
        << "quotes-window.so" << QString() << 100 << false << true
        << reinstall("is not a regular file") << true << QByteArray();
  }
  void whatIsNotThisBuildsModuleIsRefused() {
    QFETCH(QString, module);
    QFETCH(QString, standIn);
    QFETCH(int, percent);
    QFETCH(bool, headless);
    QFETCH(bool, window);
    QFETCH(QString, said);
    QFETCH(bool, namesPath);
    QFETCH(QByteArray, marks);
    const Installed installed;
    const PlantedFolder planted;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && runtime.isValid());
    const QString path = installed.Module(module.toLatin1().constData());
    QVERIFY(QFile::remove(path));
    if (standIn.isEmpty()) {
      QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else {
      QFile from(standIn);
      QFile to(path);
      QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly));
      QByteArray bytes = from.readAll();
      qsizetype kept = bytes.size();
      if (headless) {
        Elf64_Ehdr header;
        std::memcpy(&header, bytes.constData(), sizeof header);
        header.e_shoff = 0;
        header.e_shnum = 0;
        header.e_shstrndx = 0;
        bytes.replace(
            0, sizeof header,
            QByteArray::fromRawData(reinterpret_cast<const char *>(&header), sizeof header));
        kept = 0;
        for (int index = 0; index < header.e_phnum; ++index) {
          Elf64_Phdr segment;
          std::memcpy(&segment, bytes.constData() + header.e_phoff + index * sizeof segment,
                      sizeof segment);
          if (segment.p_type == PT_LOAD)
            kept = std::max(kept, qsizetype(segment.p_offset + segment.p_filesz));
        }
      }
      QVERIFY(to.write(bytes.left(kept * percent / 100)) >= 0 && to.flush());
    }
    QProcessEnvironment environment = planted.Environment(runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList print = {QStringLiteral("--print"), QStringLiteral("--host"),
                               RefusedHostAndPort()};
    const Run refused = runFrom(
        planted, installed.Program(),
        window ? QStringList{QStringLiteral("--host"), RefusedHostAndPort()} : print, environment);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(said.toUtf8()) &&
                 (!namesPath || refused.err.contains(QFile::encodeName(path))),
             refused.err.constData());
    QCOMPARE(refused.err.count('\n'), 1);
    QCOMPARE(planted.Marks(), marks);
  }

  // A watch whose transport cannot come back says so in every record, not only in the first,
  // and keeps nothing of the refused file mapped.
  void aWatchSaysInEveryRecordThatItsTransportIsRefused_data() {
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("another build") << QUOTES_OTHER_BUILD << QByteArray("another build of quotes");
    QTest::newRow("the note and no entry table")
        << QUOTES_NO_TABLE << QByteArray("is not a module of quotes");
  }
  void aWatchSaysInEveryRecordThatItsTransportIsRefused() {
    QFETCH(QString, standIn);
    QFETCH(QByteArray, said);
    const Installed installed;
    const PlantedFolder planted;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && runtime.isValid());
    const QString path = installed.Module("quotes-transport.so");
    QVERIFY(QFile::remove(path) && QFile::copy(standIn, path));
    Started watch(installed.Program(), watchOf(RefusedHostAndPort()), planted, runtime.path());
    for (int record = 0; record < 2; ++record) {
      const QByteArray line = watch.NextLine();
      QVERIFY2(line.contains(said), line.constData());
    }
    QCOMPARE(TransportLibrariesIn(MappedFilesOf(watch.Pid())), QByteArrayList());
  }

  // The program's folder is the one the kernel names for the executable it started; where it
  // names none that is the program's (a file renamed over or removed, a path outside the
  // process's root, the dynamic loader started in the program's place), there is none, and
  // nothing is looked for beside what it names.
  void theProgramsFolderIsTheOneTheKernelNames_data() {
    QTest::addColumn<QByteArray>("executable");
    QTest::addColumn<bool>("startedByLoader");
    QTest::addColumn<QString>("folder"); // empty: none
    QTest::newRow("installed") << QByteArray("/usr/bin/quotes") << false << "/usr/bin";
    QTest::newRow("in the root") << QByteArray("/quotes") << false << "/";
    QTest::newRow("renamed over") << QByteArray("/usr/bin/quotes (deleted)") << false << QString();
    QTest::newRow("outside the root") << QByteArray("usr/bin/quotes") << false << QString();
    QTest::newRow("the dynamic loader")
        << QByteArray("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2") << true << QString();
  }
  void theProgramsFolderIsTheOneTheKernelNames() {
    QFETCH(QByteArray, executable);
    QFETCH(bool, startedByLoader);
    QFETCH(QString, folder);
    const ExecutableFolder found = ExecutableFolderOf(executable, startedByLoader);
    QCOMPARE(found.path, folder);
    QCOMPARE(found.error.isEmpty(), !folder.isEmpty());
  }

  // Started through the dynamic loader, the program cannot tell its own folder, and says so
  // instead of looking beside the loader and asking for a reinstall.
  void aProgramStartedThroughTheDynamicLoaderSaysSo() {
    QString loader;
    for (const char *candidate : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
      if (QFileInfo::exists(QLatin1StringView(candidate)))
        loader = QLatin1StringView(candidate);
    if (loader.isEmpty())
      QSKIP("no dynamic loader this test knows of");
    const Installed installed;
    const PlantedFolder planted;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && runtime.isValid());
    const Run refused = run(loader,
                            {installed.Program(), QStringLiteral("--print"),
                             QStringLiteral("--host"), RefusedHostAndPort()},
                            planted.Environment(runtime.path()));
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("the dynamic loader") && !refused.err.contains("reinstall"),
             refused.err.constData());
  }

  // Too low a limit of open files is named with the remedy, before anything fails for want of a
  // descriptor; a soft limit under a hard one that allows enough is raised.
  void aLowDescriptorLimitIsNamed_data() {
    rlimit current{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &current) == 0);
    QTest::addColumn<qulonglong>("soft");
    QTest::addColumn<qulonglong>("hard");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a hard limit of 9")
        << qulonglong(9) << qulonglong(9) << QByteArray("may have only 9 files open at once");
    if (current.rlim_max >= 64)
      QTest::newRow("a soft limit of 9 under a hard one that allows enough")
          << qulonglong(9) << qulonglong(current.rlim_max)
          << QByteArray("cannot connect to the portal");
  }
  void aLowDescriptorLimitIsNamed() {
    QFETCH(qulonglong, soft);
    QFETCH(qulonglong, hard);
    QFETCH(QByteArray, said);
    QProcess process;
    process.setChildProcessModifier([soft, hard] {
      const rlimit limit{rlim_t(soft), rlim_t(hard)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(127);
    });
    process.start(QStringLiteral(QUOTES_BINARY),
                  {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()});
    QVERIFY(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 60'000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(said) && !err.contains("reinstall") && err.count('\n') == 1,
             err.constData());
  }

  // With another allocator preloaded, as jemalloc and tcmalloc are, a one-shot print, a watch
  // and a window with its module loaded and its fetcher's transport run: no module allocates from
  // one allocator what the program frees into the other.
  void anotherAllocatorPreloadedIsShared_data() {
    QTest::addColumn<QString>("allocator");
    QTest::newRow("jemalloc") << QStringLiteral(QUOTES_JEMALLOC);
    QTest::newRow("tcmalloc") << QStringLiteral(QUOTES_TCMALLOC);
  }
  void anotherAllocatorPreloadedIsShared() {
    QFETCH(QString, allocator);
    if (allocator.isEmpty())
      QSKIP("the allocator is not installed");
    if (QUOTES_SANITIZED)
      QSKIP("a sanitizer's runtime must be the first library of the process");
    const PlantedFolder planted;
    const DemoPortal portal;
    const QTemporaryDir runtime;
    QVERIFY(planted.ok && !portal.host.isEmpty() && runtime.isValid());
    QProcessEnvironment environment = planted.Environment(runtime.path());
    environment.insert(QStringLiteral("LD_PRELOAD"), allocator);

    const Run print = run(QStringLiteral(QUOTES_BINARY),
                          {QStringLiteral("--print"), QStringLiteral("--format"),
                           QStringLiteral("json"), QStringLiteral("--host"), portal.host},
                          environment);
    QVERIFY2(print.exitCode == 0 && isQuotes(print.out), print.err.constData());

    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(QStringLiteral(QUOTES_BINARY), watchOf(portal.host));
    for (int record = 0; record < 2; ++record) {
      QVERIFY(WaitUntil([&] { return watch.canReadLine(); }, 30'000));
      const QByteArray line = watch.readLine();
      QVERIFY2(isQuotes(line), line.constData());
    }
    watch.kill();
    watch.waitForFinished();

    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUOTES_BINARY), {QStringLiteral("--host"), portal.host});
    // The window maps its own module; its fetcher's fetch process maps the transport.
    QVERIFY(WaitUntil(
        [&] {
          if (window.state() == QProcess::NotRunning)
            return true;
          const qint64 fetcher = OnlyChildOf(window.processId());
          const qint64 fetch = fetcher ? OnlyChildOf(fetcher) : 0;
          return MappedFilesOf(window.processId()).contains("quotes-window") && fetch &&
                 TransportLibrariesIn(MappedFilesOf(fetch)).contains("quotes-transport");
        },
        30'000));
    QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());
    window.kill();
    window.waitForFinished();
  }

  // A transport missing when the watch starts fails each refresh with the reason, and the
  // refresh after it comes back fetches: the watch heals without a restart.
  void aWatchHealsWhenItsTransportComesBack() {
    const Installed installed;
    const PlantedFolder planted;
    const DemoPortal portal;
    const QTemporaryDir runtime;
    QVERIFY(installed.ok && planted.ok && !portal.host.isEmpty() && runtime.isValid());
    const QString path = installed.Module("quotes-transport.so");
    const QString away = path + QStringLiteral(".away");
    QVERIFY(QFile::rename(path, away));
    Started watch(installed.Program(), watchOf(portal.host), planted, runtime.path());
    const QByteArray failed = watch.NextLine();
    QVERIFY2(failed.contains("cannot be loaded") && failed.contains(": no such file"),
             failed.constData());
    QVERIFY(QFile::rename(away, path));
    // The watch backs off after failures: a few records may still say so.
    QByteArray line = watch.NextLine();
    for (int record = 0; record < 10 && !line.isEmpty() && !isQuotes(line); ++record)
      line = watch.NextLine();
    QVERIFY2(isQuotes(line), line.constData());
  }

  // Nothing in the working folder is loaded by the program as it is built, whatever it is named.
  void nothingInTheWorkingFolderIsLoaded() {
    const PlantedFolder planted;
    const QTemporaryDir runtime;
    QVERIFY(planted.ok && runtime.isValid());
    const Run version = runFrom(planted, QStringLiteral(QUOTES_BINARY),
                                {QStringLiteral("--version")}, planted.Environment(runtime.path()));
    QCOMPARE(version.exitCode, 0);
    const Run print =
        runFrom(planted, QStringLiteral(QUOTES_BINARY),
                {QStringLiteral("--print"), QStringLiteral("--host"), RefusedHostAndPort()},
                planted.Environment(runtime.path()));
    QCOMPARE(print.exitCode, 1);
    QVERIFY2(print.err.contains("127.0.0.1"), print.err.constData());
    QCOMPARE(planted.Marks(), QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
