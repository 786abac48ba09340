#include "Confinement.h"

#include "Descriptor.h"
#include "LandlockRights.h"
#include "Messages.h"
#include "SystemReason.h"
#include "Translations.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

using Translations::translate;

namespace {
// Debian 12's kernel headers stop at ABI 2; the rights of later ABIs, as the kernel numbers them.
constexpr __u64 TruncateFile = 1ULL << 14;       // ABI 3
constexpr __u64 BindTcp = 1ULL << 0;             // ABI 4
constexpr __u64 ConnectTcp = 1ULL << 1;          // ABI 4
constexpr int NetPortRule = 2;                   // ABI 4: LANDLOCK_RULE_NET_PORT
constexpr __u64 ScopeAbstractSocket = 1ULL << 0; // ABI 6
constexpr __u64 ScopeSignal = 1ULL << 1;         // ABI 6
constexpr unsigned RestrictSelfTsync = 1U << 3;  // ABI 8: LANDLOCK_RESTRICT_SELF_TSYNC

// The ruleset's attributes as ABI 6 has them; an older kernel takes the larger struct as long
// as the fields it does not know are zero.
struct RulesetAttributes {
  __u64 handledAccessFs;
  __u64 handledAccessNet;
  __u64 scoped;
};

struct NetPortAttributes {
  __u64 allowedAccess;
  __u64 port;
};

// Everything that makes or changes a file; reading stays as it is (libraries, certificates,
// the settings file, /etc).
constexpr __u64 MakesOrChangesFiles =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | TruncateFile;

// The three calls, which glibc does not wrap.
int landlockAbi() {
  return int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
}

int createRuleset(const RulesetAttributes &attributes) {
  return int(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
}

long addRule(int ruleset, int type, const void *rule) {
  return syscall(SYS_landlock_add_rule, ruleset, type, rule, 0);
}

long restrictSelf(int ruleset, unsigned flags) {
  return syscall(SYS_landlock_restrict_self, ruleset, flags);
}

// The threads of this process, as the kernel lists them; 0 where it cannot be told.
int threadCount() {
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QString failed(const QString &step) {
  return QStringLiteral("%1: %2").arg(step, SystemReason(errno));
}
} // namespace

// What each ABI adds to what it can handle of ours.
quint64 FileRightsOf(int abi) {
  __u64 rights = LANDLOCK_ACCESS_FS_EXECUTE | MakesOrChangesFiles;
  if (abi < 2)
    rights &= ~LANDLOCK_ACCESS_FS_REFER;
  if (abi < 3)
    rights &= ~TruncateFile;
  return rights;
}

bool MeansNoLandlock(int error) {
  return error == ENOSYS || error == EOPNOTSUPP;
}

namespace {
Confinement landlock(const ConfinementRules &rules) {
  const int abi = landlockAbi();
  // Not built into the kernel, or turned off at boot: the program runs as it always has.
  if (abi < 0)
    return {.abi = 0,
            .refusal = MeansNoLandlock(errno)
                           ? std::nullopt
                           : std::optional(failed(QStringLiteral("landlock_create_ruleset")))};
  const std::optional<unsigned> restrictFlags =
      RestrictSelfFlags(abi, rules.everyThread ? threadCount() : 1, rules.everyThread);
  if (!restrictFlags)
    return {.abi = abi, .refusal = std::nullopt};
  const __u64 fileRights = FileRightsOf(abi);
  const RulesetAttributes attributes{.handledAccessFs = fileRights,
                                     .handledAccessNet = abi >= 4 ? BindTcp | ConnectTcp : 0,
                                     .scoped = abi >= 6 ? ScopeAbstractSocket | ScopeSignal : 0};
  const Descriptor ruleset(createRuleset(attributes));
  if (ruleset.get() < 0)
    return {.abi = abi, .refusal = failed(QStringLiteral("landlock_create_ruleset"))};

  if (!rules.writableFolder.isEmpty()) {
    const Descriptor folder(open(QFile::encodeName(rules.writableFolder).constData(),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
      return {.abi = abi, .refusal = failed(rules.writableFolderRole)};
    const landlock_path_beneath_attr beneath{.allowed_access = fileRights & MakesOrChangesFiles,
                                             .parent_fd = folder.get()};
    if (addRule(ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath) != 0)
      return {.abi = abi, .refusal = failed(QStringLiteral("landlock_add_rule"))};
  }
  if (abi >= 4)
    for (const quint16 port : rules.tcpPorts) {
      const NetPortAttributes connect{.allowedAccess = ConnectTcp, .port = port};
      if (addRule(ruleset.get(), NetPortRule, &connect) != 0)
        return {.abi = abi, .refusal = failed(QStringLiteral("landlock_add_rule"))};
    }

  // Landlock asks an unprivileged process to give up gaining privileges first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return {.abi = abi, .refusal = failed(QStringLiteral("PR_SET_NO_NEW_PRIVS"))};
  if (restrictSelf(ruleset.get(), *restrictFlags) != 0)
    return {.abi = abi, .refusal = failed(QStringLiteral("landlock_restrict_self"))};
  return {.abi = abi, .landlocked = true, .refusal = std::nullopt};
}
} // namespace

Confinement Confine(const ConfinementRules &rules) {
  Confinement confinement = landlock(rules);
  SystemCallRules calls = rules.calls;
  calls.everyThread = rules.everyThread;
  const SystemCallWall wall = RaiseSystemCallWall(calls);
  confinement.walled = wall.raised;
  if (!confinement.refusal)
    confinement.refusal = wall.refusal;
  return confinement;
}

std::optional<unsigned> RestrictSelfFlags(int abi, int threads, bool everyThread) {
  if (abi >= 8)
    return RestrictSelfTsync;
  if (everyThread && threads != 1)
    return std::nullopt;
  return 0;
}

void ConfineOrSaySo(const ConfinementRules &rules) {
  const Confinement confinement = Confine(rules);
  if (confinement.refusal)
    WriteErrorLine(translate("Confinement", "cannot confine itself, going on without: %1")
                       .arg(*confinement.refusal));
  else if (!confinement.landlocked && !confinement.walled)
    WriteErrorLine(translate("Confinement", "the kernel offers neither Landlock nor seccomp: "
                                            "going on unconfined"));
}
