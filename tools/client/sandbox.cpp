// Dropping root for the fetching process, and its system call filter (libseccomp).
#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <pwd.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Calls allowed with any arguments: memory, files in the working folder, sockets once made, waiting,
// time, signals, randomness and the ends of the process and of its threads.
const char* const kAllowed[] = {
    "read", "write", "readv", "writev", "pread64", "pwrite64", "openat", "close", "fstat", "newfstatat",
    "statx", "statfs", "fstatfs", "lseek", "fcntl", "unlinkat", "unlink", "mmap", "munmap", "mprotect", "mremap",
    "brk", "madvise",
    "connect", "bind", "getsockopt", "setsockopt", "getsockname", "getpeername", "sendto", "recvfrom", "sendmsg",
    "recvmsg", "sendmmsg", "shutdown", "poll", "ppoll", "select", "pselect6", "epoll_create1", "epoll_ctl",
    "epoll_wait", "epoll_pwait", "pipe2", "eventfd2", "futex", "clock_gettime", "gettimeofday", "nanosleep",
    "clock_nanosleep", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "getrandom", "uname", "getpid",
    "gettid", "set_robust_list", "rseq", "sysinfo", "getdents64", "exit", "exit_group",
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;  // built with the address sanitizer
#else
constexpr bool kSanitizer = false; // built without the address sanitizer
#endif
// What the address sanitizer's runtime adds for each thread it starts and at exit: the thread's own
// signal stack and a read of its processor set. Allowed in sanitizer builds only.
const char* const kSanitizerAllowed[] = {"sigaltstack", "sched_getaffinity"};

// Socket families a download opens: the network, and local sockets and netlink for the resolver.
const scmp_datum_t kFamilies[] = {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK};

// Requests of ioctl the transfers and the progress output make.
const scmp_datum_t kIoctls[] = {FIONREAD, FIONBIO, TCGETS, TIOCGWINSZ};

std::string Failure(const char* pszStep) { return std::string(pszStep) + ": " + strerror(errno); }

template <size_t N>
bool AllowNamed(scmp_filter_ctx ctx, const char* const (&names)[N])
{
    for (const char* pszName : names) {
        int nCall = seccomp_syscall_resolve_name(pszName);
        if (nCall != __NR_SCMP_ERROR && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nCall, 0) != 0)
            return false;
    }
    return true;
}

// Sockets of the listed families, local socket pairs (libcurl's wake-up), ioctl of the listed requests, and clone for threads only (a new
// process cannot be made); clone3, whose flags a filter cannot see, answers ENOSYS so that the C
// library falls back to clone.
bool AllowWithArguments(scmp_filter_ctx ctx)
{
    for (scmp_datum_t nFamily : kFamilies)
        if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, nFamily)) != 0)
            return false;
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX)) != 0)
        return false;
    for (scmp_datum_t nRequest : kIoctls)
        if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, nRequest)) != 0)
            return false;
    return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0 &&
           seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
}

// True when no id of the process is 0 any more and none can be taken back.
bool DroppedForGood(const tagFETCH_USER& user)
{
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0 || getgroups(0, nullptr) != 0)
        return false;
    bool bIds = r == user.nUid && e == user.nUid && s == user.nUid && rg == user.nGid && eg == user.nGid &&
                sg == user.nGid;
    return bIds && setuid(0) != 0 && setgid(0) != 0;
}

bool DropPrivileges(const tagFETCH_USER& user, std::string& sError)
{
    sError.clear();
    if (setgroups(0, nullptr) != 0)
        sError = Failure("setgroups");
    else if (setresgid(user.nGid, user.nGid, user.nGid) != 0)
        sError = Failure("setresgid");
    else if (setresuid(user.nUid, user.nUid, user.nUid) != 0)
        sError = Failure("setresuid");
    else if (!DroppedForGood(user))
        sError = "root's privileges could be taken back";
    return sError.empty();
}

} // namespace

bool LookUpFetchUser(const std::string& sName, tagFETCH_USER& user, std::string& sError)
{
    std::string sWanted = sName.empty() ? DEFAULT_FETCH_USER : sName;
    struct passwd* pw = getpwnam(sWanted.c_str());
    if (pw == nullptr && sName.empty()) {
        sWanted = FALLBACK_FETCH_USER;
        pw = getpwnam(sWanted.c_str());
    }
    if (pw == nullptr) {
        sError = "no such fetch user: " + sWanted;
        return false;
    }
    if (pw->pw_uid == 0 || pw->pw_gid == 0) {
        sError = "the fetch user " + sWanted + " must not be root or in root's group";
        return false;
    }
    user = {sWanted, pw->pw_uid, pw->pw_gid};
    return true;
}

std::string FetchUserProblem(const std::string& sName)
{
    tagFETCH_USER user;
    std::string sError;
    return sName.empty() ? "the fetch user must be named" : LookUpFetchUser(sName, user, sError) ? "" : sError;
}

bool EnterSandbox(const tagFETCH_USER& user, const std::string& sFolder, std::string& sError)
{
    if (chdir(sFolder.c_str()) != 0)
        sError = Failure("chdir to the fetch folder");
    else if (!DropPrivileges(user, sError))
        return false;
    else if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        sError = Failure("PR_SET_NO_NEW_PRIVS");
    else if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        sError = Failure("PR_SET_PDEATHSIG");
    else
        return InstallFetchFilter(sError);
    return false;
}

bool InstallFetchFilter(std::string& sError)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (ctx == nullptr) {
        sError = "seccomp_init failed";
        return false;
    }
    bool bOk = AllowNamed(ctx, kAllowed) && (!kSanitizer || AllowNamed(ctx, kSanitizerAllowed)) && AllowWithArguments(ctx);
    int nLoad = bOk ? seccomp_load(ctx) : 0;
    seccomp_release(ctx);
    if (!bOk || nLoad != 0)
        sError = bOk ? std::string("seccomp_load: ") + strerror(-nLoad) : "the system call filter could not be built";
    return bOk && nLoad == 0;
}
