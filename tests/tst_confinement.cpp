#include "Confinement.h"
#include "LandlockRights.h"
#include "SystemCallWall.h"
#include "SystemSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/io_uring.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A TCP socket listening on a free loopback port, closed with the test.
class Listener {
public:
  Listener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 at bind(), so the kernel picks a free one and getsockname() reads it
    // back. Nothing calls accept(): a connection completes in the listen queue, which is enough
    // for connectTo().
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
      qFatal("cannot listen on loopback");
    port = ntohs(address.sin_port);
  }
  // A copy would close the same descriptor a second time.
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener() { close(fd); }

  quint16 port = 0;

private:
  const int fd;
};

// 0, or the errno of a failed call.
int connectTo(quint16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  close(fd);
  return result == 0 ? 0 : error;
}

int bindAnyPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  const int error = errno;
  close(fd);
  return result == 0 ? 0 : error;
}

// A UNIX socket listening on an abstract name, outside any confinement, closed with the test.
class AbstractListener {
public:
  AbstractListener() : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address.sun_family = AF_UNIX;
    const QByteArray name = "quotes-confinement-test-" + QByteArray::number(getpid());
    std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
    size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 4) != 0)
      qFatal("cannot listen on an abstract socket");
  }
  AbstractListener(const AbstractListener &) = delete;
  AbstractListener &operator=(const AbstractListener &) = delete;
  ~AbstractListener() { close(fd); }

  // 0, or the errno of a failed connection.
  int Connect() const {
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int result = connect(client, reinterpret_cast<const sockaddr *>(&address), size);
    const int error = errno;
    close(client);
    return result == 0 ? 0 : error;
  }

private:
  const int fd;
  sockaddr_un address{};
  socklen_t size = 0;
};

// Pass the system call itself as the argument, so that nothing runs between its failure and the
// reading of errno.
int resultOf(int result) {
  return result >= 0 ? 0 : errno;
}

int openedOf(int fd) {
  if (fd < 0)
    return errno;
  close(fd);
  return 0;
}

QByteArray path(const QTemporaryDir &folder, const char *name) {
  return QFile::encodeName(folder.filePath(QString::fromLatin1(name)));
}

// The path of a file made in folder, with something in it; empty where it could not be made.
QByteArray existingFile(const QTemporaryDir &folder, const char *name) {
  QFile file(folder.filePath(QString::fromLatin1(name)));
  if (!file.open(QIODevice::WriteOnly) || file.write("kept") != 4)
    return {};
  return QFile::encodeName(file.fileName());
}
} // namespace

using Attempt = std::function<int()>;
Q_DECLARE_METATYPE(Attempt)
Q_DECLARE_METATYPE(SystemCallRules)

namespace {
// Everything allowed but what a row walls off.
SystemCallRules allBut(bool SystemCallRules::*walledOff) {
  SystemCallRules rules;
  if (walledOff)
    rules.*walledOff = false;
  return rules;
}

// The attempt's errno in a child walled as rules say, on another thread than the one that
// raised the wall when everyThread asks; 255 when the wall could not be raised.
int walledAttempt(const SystemCallRules &rules, const Attempt &attempt) {
  const pid_t child = fork();
  if (child == 0) {
    int result = 0;
    if (rules.everyThread) {
      // A thread started before the wall, as a window's platform threads are.
      std::atomic<bool> walled{false};
      std::thread other([&] {
        while (!walled.load()) {
        }
        result = attempt();
      });
      const SystemCallWall wall = RaiseSystemCallWall(rules);
      walled = true;
      other.join();
      _exit(wall.raised ? result & 0x7f : 255);
    }
    if (!RaiseSystemCallWall(rules).raised)
      _exit(255);
    _exit(attempt() & 0x7f);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}
} // namespace

class tst_Confinement : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void confined_data();
  void confined();
  void noRuntimeFolderNoException();
  void everyThreadOrNone_data();
  void everyThreadOrNone();
  void eachAbiIsAskedOnlyTheRightsItKnows_data();
  void eachAbiIsAskedOnlyTheRightsItKnows();
  void aKernelWithoutLandlockIsNoRefusal_data();
  void aKernelWithoutLandlockIsNoRefusal();
  void anOrdinaryUserIsConfinedToo();
  void theWallDeniesWithAnError_data();
  void theWallDeniesWithAnError();

private:
  QTemporaryDir runtime;
  QTemporaryDir outside;
  Listener allowed;
  Listener other;
  AbstractListener abstract;
};

// What a parser that went wrong would try, and what it gets: 0 for done, else the errno.
void tst_Confinement::confined_data() {
  QTest::addColumn<Attempt>("attempt");
  QTest::addColumn<int>("abi");   // the first ABI that denies it
  QTest::addColumn<int>("error"); // 0: still allowed

  const QByteArray existingPath = existingFile(outside, "existing");
  QVERIFY(!existingPath.isEmpty());
  const QByteArray newOutside = path(outside, "new");
  const QByteArray newInside = path(runtime, "new");
  const QByteArray folderOutside = path(outside, "folder");
  const QByteArray fifoOutside = path(outside, "fifo");
  const QByteArray linkOutside = path(outside, "link");
  const QByteArray folderInside = path(runtime, "folder");
  const quint16 allowedPort = allowed.port;
  const quint16 otherPort = other.port;

  QTest::newRow("create a file outside")
      << Attempt([=] { return openedOf(open(newOutside, O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); })
      << 1 << EACCES;
  QTest::newRow("write an existing file")
      << Attempt([=] { return openedOf(open(existingPath, O_WRONLY | O_CLOEXEC)); }) << 1 << EACCES;
  QTest::newRow("truncate an existing file")
      << Attempt([=] { return resultOf(truncate(existingPath, 0)); }) << 3 << EACCES;
  QTest::newRow("remove a file outside")
      << Attempt([=] { return resultOf(unlink(existingPath)); }) << 1 << EACCES;
  QTest::newRow("make a folder outside")
      << Attempt([=] { return resultOf(mkdir(folderOutside, 0700)); }) << 1 << EACCES;
  QTest::newRow("make a FIFO outside")
      << Attempt([=] { return resultOf(mkfifo(fifoOutside, 0600)); }) << 1 << EACCES;
  QTest::newRow("make a link outside")
      << Attempt([=] { return resultOf(symlink("/etc/passwd", linkOutside)); }) << 1 << EACCES;
  QTest::newRow("run a program") << Attempt([] {
    char *const arguments[] = {const_cast<char *>("true"), nullptr};
    return resultOf(execve("/bin/true", arguments, environ));
  }) << 1 << EACCES;
  QTest::newRow("connect to another port")
      << Attempt([=] { return connectTo(otherPort); }) << 4 << EACCES;
  QTest::newRow("bind a TCP port") << Attempt(bindAnyPort) << 4 << EACCES;
  const AbstractListener *const abstractOutside = &abstract;
  QTest::newRow("connect to an abstract socket outside")
      << Attempt([=] { return abstractOutside->Connect(); }) << 6 << EPERM;
  QTest::newRow("signal a process outside")
      << Attempt([] { return resultOf(kill(getppid(), 0)); }) << 6 << EPERM;

  QTest::newRow("make and write a file inside") << Attempt([=] {
    return openedOf(open(newInside, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600));
  }) << 1 << 0;
  QTest::newRow("make a folder inside")
      << Attempt([=] { return resultOf(mkdir(folderInside, 0700)); }) << 1 << 0;
  QTest::newRow("read a file") << Attempt([=] {
    return openedOf(open(existingPath, O_RDONLY | O_CLOEXEC));
  }) << 1 << 0;
  QTest::newRow("read the system's certificates")
      << Attempt([] { return openedOf(open("/etc/ssl/certs", O_RDONLY | O_DIRECTORY)); }) << 1 << 0;
  QTest::newRow("connect to the allowed port")
      << Attempt([=] { return connectTo(allowedPort); }) << 4 << 0;
}

// In a child of the test, which the confinement cannot outlive.
void tst_Confinement::confined() {
  QFETCH(Attempt, attempt);
  QFETCH(int, abi);
  QFETCH(int, error);
  const int running = KernelLandlockAbi();
  if (error != 0 && running < abi)
    QSKIP(qPrintable(QStringLiteral("the running kernel's Landlock ABI is %1; this needs %2")
                         .arg(running)
                         .arg(abi)));
  const ConfinementRules rules{.writableFolder = runtime.path(),
                               .writableFolderRole = {},
                               .tcpPorts = {allowed.port},
                               .everyThread = false,
                               .calls = {}};
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    const Confinement confinement = Confine(rules);
    if (confinement.refusal || confinement.abi != running)
      _exit(255);
    _exit(attempt() & 0x7f);
  }
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  QVERIFY2(WEXITSTATUS(status) != 255, "the kernel refused the confinement");
  QCOMPARE(WEXITSTATUS(status), error);
}

// A watch with nowhere to meet writes nothing anywhere.
void tst_Confinement::noRuntimeFolderNoException() {
  if (KernelLandlockAbi() == 0)
    QSKIP("the running kernel has no Landlock");
  const QByteArray inside = path(runtime, "unshared");
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    if (Confine({}).refusal)
      _exit(255);
    _exit(openedOf(open(inside, O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) & 0x7f);
  }
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  QCOMPARE(WEXITSTATUS(status), EACCES);
}

// Which threads a confinement reaches, by the kernel's ABI: all of them from ABI 8 on; before,
// only the calling thread, which is the whole process while it has one, and a process whose
// threads must all be confined goes unconfined rather than half-confined.
void tst_Confinement::everyThreadOrNone_data() {
  QTest::addColumn<int>("abi");
  QTest::addColumn<int>("threads");
  QTest::addColumn<bool>("everyThread");
  QTest::addColumn<int>("flags"); // -1: not confined at all
  constexpr int allThreads = 1 << 3;
  QTest::newRow("ABI 8, a window's threads") << 8 << 6 << true << allThreads;
  QTest::newRow("ABI 11, the console") << 11 << 1 << false << allThreads;
  QTest::newRow("ABI 7, a window's threads") << 7 << 6 << true << -1;
  QTest::newRow("ABI 2, a window before its first thread") << 2 << 1 << true << 0;
  QTest::newRow("ABI 2, the console") << 2 << 1 << false << 0;
  QTest::newRow("ABI 2, threads it cannot count") << 2 << 0 << true << -1;
}

void tst_Confinement::everyThreadOrNone() {
  QFETCH(int, abi);
  QFETCH(int, threads);
  QFETCH(bool, everyThread);
  QFETCH(int, flags);
  const std::optional<unsigned> asked = RestrictSelfFlags(abi, threads, everyThread);
  QCOMPARE(asked ? int(*asked) : -1, flags);
}

// The rights over files by ABI, as the kernel numbers them: a right of a later ABI asked of an
// older kernel (Debian 12's has ABI 2) makes it refuse the whole ruleset.
void tst_Confinement::eachAbiIsAskedOnlyTheRightsItKnows_data() {
  QTest::addColumn<int>("abi");
  QTest::addColumn<quint64>("known"); // every right over files of that ABI
  QTest::addColumn<quint64>("added"); // those it adds, which confinement asks for
  constexpr quint64 abi1 = (1ULL << 13) - 1;
  constexpr quint64 refer = 1ULL << 13;
  constexpr quint64 truncate = 1ULL << 14;
  QTest::newRow("ABI 1") << 1 << abi1 << quint64(LANDLOCK_ACCESS_FS_EXECUTE);
  QTest::newRow("ABI 2") << 2 << (abi1 | refer) << refer;
  QTest::newRow("ABI 3") << 3 << (abi1 | refer | truncate) << truncate;
  QTest::newRow("ABI 6") << 6 << ((1ULL << 16) - 1) << truncate;
}

void tst_Confinement::eachAbiIsAskedOnlyTheRightsItKnows() {
  QFETCH(int, abi);
  QFETCH(quint64, known);
  QFETCH(quint64, added);
  const quint64 rights = FileRightsOf(abi);
  QCOMPARE(rights & ~known, quint64(0));
  QCOMPARE(rights & added, added);
  // Reading stays as it was.
  QCOMPARE(rights & (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR), quint64(0));
}

// A kernel built without Landlock, or with it turned off at boot, runs the program as before
// and silently; any other failure to ask is a refusal, named once.
void tst_Confinement::aKernelWithoutLandlockIsNoRefusal_data() {
  QTest::addColumn<int>("error");
  QTest::addColumn<bool>("none");
  QTest::newRow("not built in (ENOSYS)") << ENOSYS << true;
  QTest::newRow("turned off at boot (EOPNOTSUPP)") << EOPNOTSUPP << true;
  QTest::newRow("refused (EPERM)") << EPERM << false;
  QTest::newRow("refused (EINVAL)") << EINVAL << false;
}

void tst_Confinement::aKernelWithoutLandlockIsNoRefusal() {
  QFETCH(int, error);
  QFETCH(bool, none);
  QCOMPARE(MeansNoLandlock(error), none);
}

// Landlock exempts no ordinary user from giving up new privileges first: confined as uid 65534
// (the suite runs as root, which the kernel exempts), the child is confined and says nothing.
void tst_Confinement::anOrdinaryUserIsConfinedToo() {
  if (KernelLandlockAbi() == 0)
    QSKIP("the running kernel has no Landlock");
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(254);
    const Confinement confinement = Confine({});
    _exit(confinement.refusal ? 255 : 0);
  }
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  QVERIFY2(WEXITSTATUS(status) != 254, "cannot become uid 65534 here");
  QVERIFY2(WEXITSTATUS(status) == 0, "the kernel refused the confinement of an ordinary user");
}

QTEST_GUILESS_MAIN(tst_Confinement)
#include "tst_confinement.moc"

// The seccomp wall, on any kernel with seccomp: each call it walls off fails with its errno (the
// process lives on to say so), what it leaves stays, and a thread started before it is held too
// where every thread is asked for.
void tst_Confinement::theWallDeniesWithAnError_data() {
  QTest::addColumn<SystemCallRules>("rules");
  QTest::addColumn<Attempt>("attempt");
  QTest::addColumn<int>("error");

  const QByteArray existingPath = existingFile(outside, "walled");
  QVERIFY(!existingPath.isEmpty());
  const QByteArray newPath = path(outside, "walled-new");
  const QByteArray folderPath = path(outside, "walled-folder");
  const auto openWith = [existingPath](int flags) {
    return Attempt([=] { return openedOf(open(existingPath, flags | O_CLOEXEC, 0600)); });
  };
  const auto socketOf = [](int family) {
    return Attempt([=] { return openedOf(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)); });
  };
  const Attempt run = [] {
    char *const arguments[] = {const_cast<char *>("true"), nullptr};
    return resultOf(execve("/bin/true", arguments, environ));
  };
  SystemCallRules everyThread = allBut(&SystemCallRules::internetSockets);
  everyThread.everyThread = true;

  QTest::newRow("an IPv4 socket") << allBut(&SystemCallRules::internetSockets) << socketOf(AF_INET)
                                  << EACCES;
  QTest::newRow("an IPv6 socket") << allBut(&SystemCallRules::internetSockets) << socketOf(AF_INET6)
                                  << EACCES;
  QTest::newRow("a local socket stays")
      << allBut(&SystemCallRules::internetSockets) << socketOf(AF_UNIX) << 0;
  QTest::newRow("a local socket") << allBut(&SystemCallRules::localSockets) << socketOf(AF_UNIX)
                                  << EACCES;
  QTest::newRow("a pair of local sockets stays")
      << allBut(&SystemCallRules::localSockets) << Attempt([] {
           int pair[2];
           const int result = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
           if (result == 0) {
             close(pair[0]);
             close(pair[1]);
           }
           return resultOf(result);
         })
      << 0;
  QTest::newRow("an IPv4 socket in a thread started before")
      << everyThread << socketOf(AF_INET) << EACCES;
  QTest::newRow("run a program") << allBut(&SystemCallRules::execute) << run << EACCES;
  QTest::newRow("run a program by its descriptor")
      << allBut(&SystemCallRules::execute) << Attempt([] {
           char *const arguments[] = {const_cast<char *>("true"), nullptr};
           const int program = open("/bin/true", O_PATH | O_CLOEXEC);
           return resultOf(
               int(syscall(SYS_execveat, program, "", arguments, environ, AT_EMPTY_PATH)));
         })
      << EACCES;
  QTest::newRow("open to write") << allBut(&SystemCallRules::writeFiles) << openWith(O_WRONLY)
                                 << EACCES;
  QTest::newRow("open to read and write")
      << allBut(&SystemCallRules::writeFiles) << openWith(O_RDWR) << EACCES;
  QTest::newRow("open to truncate")
      << allBut(&SystemCallRules::writeFiles) << openWith(O_RDONLY | O_TRUNC) << EACCES;
  QTest::newRow("create a file") << allBut(&SystemCallRules::writeFiles) << Attempt([=] {
    return openedOf(open(newPath, O_CREAT | O_RDONLY | O_CLOEXEC, 0600));
  }) << EACCES;
  QTest::newRow("make a folder") << allBut(&SystemCallRules::writeFiles)
                                 << Attempt([=] { return resultOf(mkdir(folderPath, 0700)); })
                                 << EACCES;
  QTest::newRow("remove a file") << allBut(&SystemCallRules::writeFiles)
                                 << Attempt([=] { return resultOf(unlink(existingPath)); })
                                 << EACCES;
  QTest::newRow("rename a file") << allBut(&SystemCallRules::writeFiles)
                                 << Attempt([=] { return resultOf(rename(existingPath, newPath)); })
                                 << EACCES;
  QTest::newRow("reading stays") << allBut(&SystemCallRules::writeFiles) << openWith(O_RDONLY) << 0;
  QTest::newRow("bind a port") << allBut(&SystemCallRules::listen) << Attempt(bindAnyPort)
                               << EACCES;
  QTest::newRow("trace a process") << allBut(&SystemCallRules::trace) << Attempt([] {
    const pid_t traced = fork();
    if (traced == 0) {
      pause();
      _exit(0);
    }
    if (traced < 0)
      return -1;
    const int result = resultOf(int(ptrace(PTRACE_ATTACH, traced, nullptr, nullptr)));
    kill(traced, SIGKILL); // our own child, not yet waited for
    waitpid(traced, nullptr, 0);
    return result;
  }) << (QUOTES_SANITIZED ? 0 : EACCES); // a sanitized build's leak check traces itself
  QTest::newRow("io_uring, which no filter sees into") << allBut(nullptr) << Attempt([] {
    io_uring_params parameters{};
    return openedOf(int(syscall(SYS_io_uring_setup, 1, &parameters)));
  }) << ENOSYS;
}

void tst_Confinement::theWallDeniesWithAnError() {
  QFETCH(SystemCallRules, rules);
  QFETCH(Attempt, attempt);
  QFETCH(int, error);
  const int result = walledAttempt(rules, attempt);
  if (result == 255)
    QSKIP("the running kernel has no seccomp");
  QCOMPARE(result, error);
}
