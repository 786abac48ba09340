// Runs a program as on a kernel without Landlock: its three calls fail with ENOSYS, as they do
// where Landlock is not built in; with --no-seccomp, as on one without seccomp filters either:
// seccomp(2) fails with ENOSYS and prctl's PR_GET_SECCOMP and PR_SET_SECCOMP with EINVAL.
// Usage: quotes-without-landlock [--no-seccomp] PROGRAM [ARGUMENT...]
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
constexpr unsigned Architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned Architecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

int main(int argc, char *argv[]) {
  const bool noSeccomp = argc > 1 && std::strcmp(argv[1], "--no-seccomp") == 0;
  if (noSeccomp) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fputs("usage: quotes-without-landlock [--no-seccomp] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  constexpr unsigned NumberAt = offsetof(seccomp_data, nr);
  constexpr unsigned ArchitectureAt = offsetof(seccomp_data, arch);
  constexpr unsigned FirstArgumentAt = offsetof(seccomp_data, args);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArchitectureAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Architecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, NumberAt),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, SYS_landlock_create_ruleset, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SYS_landlock_restrict_self, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      // Without --no-seccomp, on to the end.
      BPF_STMT(BPF_JMP | BPF_JA, noSeccomp ? 0U : 7U),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FirstArgumentAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_GET_SECCOMP, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{.len = sizeof filter / sizeof filter[0], .filter = filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("quotes-without-landlock: seccomp");
    return 2;
  }
  execv(argv[1], argv + 1);
  std::perror("quotes-without-landlock: execv");
  return 2;
}
