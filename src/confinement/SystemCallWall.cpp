#include "SystemCallWall.h"

#include "SystemReason.h"

#include <cerrno>
#include <initializer_list>
#include <memory>

#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace {
struct FilterRelease {
  void operator()(void *filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

QString failed(const char *step, int error) {
  return QStringLiteral("%1: %2").arg(QLatin1StringView(step), SystemReason(error));
}

// Each call named fails with EACCES, as a refused permission does.
int denyAll(scmp_filter_ctx filter, std::initializer_list<int> calls) {
  for (const int call : calls)
    if (const int error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0); error != 0)
      return error;
  return 0;
}

// open(2)'s flags are its second argument, openat(2)'s its third: denied when they ask to
// write, create or truncate.
int denyWritingOpens(scmp_filter_ctx filter) {
  for (const auto &[call, flagsAt] : {std::pair{SCMP_SYS(open), 1U}, {SCMP_SYS(openat), 2U}})
    for (const auto &[mask, value] : {std::pair<scmp_datum_t, scmp_datum_t>{O_ACCMODE, O_WRONLY},
                                      {O_ACCMODE, O_RDWR},
                                      {O_CREAT, O_CREAT},
                                      {O_TRUNC, O_TRUNC}}) {
      const scmp_arg_cmp flags{flagsAt, SCMP_CMP_MASKED_EQ, mask, value};
      if (const int error = seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), call, 1, &flags);
          error != 0)
        return error;
    }
  // openat2's flags sit in a struct no filter reads; the C library falls back to openat.
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
}

// socket(2) for one address family, its first argument. (libseccomp's SCMP_A0 is a C compound
// literal, which C++ does not have.)
int denySocketsOf(scmp_filter_ctx filter, int family) {
  const scmp_arg_cmp isFamily{0, SCMP_CMP_EQ, scmp_datum_t(family), 0};
  return seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, &isFamily);
}

int addRules(scmp_filter_ctx filter, const SystemCallRules &rules) {
  // What no filter sees into, nor needs: io_uring's operations pass no system call by.
  if (const int error =
          seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0);
      error != 0)
    return error;
  int error = 0;
  if (!rules.localSockets && (error = denySocketsOf(filter, AF_UNIX)) != 0)
    return error;
  if (!rules.internetSockets)
    for (const int family : {AF_INET, AF_INET6})
      if ((error = denySocketsOf(filter, family)) != 0)
        return error;
  if (!rules.execute && (error = denyAll(filter, {SCMP_SYS(execve), SCMP_SYS(execveat)})) != 0)
    return error;
  if (!rules.listen && (error = denyAll(filter, {SCMP_SYS(bind), SCMP_SYS(listen)})) != 0)
    return error;
  // LeakSanitizer stops the process's threads with ptrace to read their stacks at its exit: a
  // sanitized build traces itself.
  if (!rules.trace && !QUOTES_SANITIZED &&
      (error = denyAll(filter, {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                                SCMP_SYS(process_vm_writev)})) != 0)
    return error;
  if (!rules.writeFiles &&
      ((error = denyWritingOpens(filter)) != 0 ||
       (error =
            denyAll(filter, {SCMP_SYS(creat), SCMP_SYS(truncate), SCMP_SYS(mkdir),
                             SCMP_SYS(mkdirat), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(link),
                             SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat),
                             SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
                             SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rmdir)})) != 0))
    return error;
  return 0;
}
} // namespace

SystemCallWall RaiseSystemCallWall(const SystemCallRules &rules) {
  // A kernel built without seccomp filters: the process runs as it always has.
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0)
    return {.raised = false, .refusal = std::nullopt};
  const Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter)
    return {.raised = false, .refusal = failed("seccomp_init", ENOMEM)};
  // A call of another architecture's numbering (int 0x80 on x86-64) is denied, not killed.
  if (const int error =
          seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
      error != 0)
    return {.raised = false, .refusal = failed("seccomp_attr_set", -error)};
  if (rules.everyThread)
    if (const int error = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1); error != 0)
      return {.raised = false, .refusal = failed("seccomp_attr_set", -error)};
  if (const int error = addRules(filter.get(), rules); error != 0)
    return {.raised = false, .refusal = failed("seccomp_rule_add", -error)};
  if (const int error = seccomp_load(filter.get()); error != 0)
    return {.raised = false, .refusal = failed("seccomp_load", error < 0 ? -error : EAGAIN)};
  return {.raised = true, .refusal = std::nullopt};
}
