// Running the administrator's hooks: posix_spawn of an argument vector, a bounded wait, then a kill.
#include "hooks.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "log.h"

// Picks the hooks that an outcome and the age of the last current run call for, and runs them one
// after another. RunHooks collects the due argument vectors and hands each to RunHook, which
// spawns the program and waits in WaitWithin. A hook's failure ends as a log line, so the next one
// still runs.
extern char** environ;

namespace {

// The process's environment with the context's variables in front (they replace any of the same name).
std::vector<std::string> HookEnvironment(const tagHOOK_CONTEXT& c)
{
    std::vector<std::string> v = {"UPDATE_OUTCOME=" + c.sOutcome, "UPDATE_EXIT_CODE=" + std::to_string(c.nExitCode),
                                  "UPDATE_VERSION=" + c.sVersion, "UPDATE_INSTALL=" + c.sInstallFolder};
    // Everything that begins with UPDATE_ is dropped, not just the four names set above: an
    // inherited UPDATE_FOO=1 does not reach the hook.
    for (char** p = environ; p != nullptr && *p != nullptr; ++p)
        if (strncmp(*p, "UPDATE_", 7) != 0)
            v.push_back(*p);
    return v;
}

// The result points into the strings of v, so v must outlive it and stay unchanged; the closing
// nullptr marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (std::string& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for the child until the limit; kills and reaps it past the limit. The wait status, or -1.
int WaitWithin(pid_t pid, long nTimeoutSec, bool& bTimedOut)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSec);
    int nStatus = 0;
    for (;;) {
        // Polled before the clock is read, so a child that has already ended keeps its own status
        // even at a limit of 0.
        pid_t r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid)
            return nStatus;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= tEnd) {
            bTimedOut = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
            while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
            }
            return nStatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string HookName(const std::vector<std::string>& argv) { return argv.empty() ? "" : argv.front(); }

} // namespace

bool RunHook(const std::vector<std::string>& argv, const tagHOOK_CONTEXT& context, long nTimeoutSec,
             std::string& sWhy)
{
    if (argv.empty() || argv.front().empty() || argv.front()[0] != '/') {
        sWhy = "a hook's program must be an absolute path";
        return false;
    }
    std::vector<std::string> args = argv, env = HookEnvironment(context);
    std::vector<char*> a = Pointers(args), e = Pointers(env);
    pid_t pid = 0;
    // posix_spawn searches no PATH and returns its error number, hence strerror(nError).
    int nError = posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data());
    if (nError != 0) {
        sWhy = std::string("cannot start it: ") + strerror(nError);
        return false;
    }
    bool bTimedOut = false;
    int nStatus = WaitWithin(pid, nTimeoutSec, bTimedOut);
    if (bTimedOut)
        sWhy = "killed after " + std::to_string(nTimeoutSec) + " seconds";
    else if (nStatus < 0 || !WIFEXITED(nStatus))
        sWhy = "ended by a signal";
    else if (WEXITSTATUS(nStatus) != 0)
        sWhy = "exited with " + std::to_string(WEXITSTATUS(nStatus));
    // An empty sWhy means success, so callers pass it in empty.
    return sWhy.empty();
}

bool IsFault(Outcome e)
{
    // Lists the good outcomes, so a newly added one counts as a fault until named here.
    return e != Outcome::Applied && e != Outcome::Repaired && e != Outcome::NothingToDo && e != Outcome::Deferred;
}

void RunHooks(const tagHOOKS& hooks, Outcome eOutcome, const tagHOOK_CONTEXT& context, time_t tLastCurrent,
              time_t tNow)
{
    std::vector<const std::vector<std::string>*> due;
    if (eOutcome == Outcome::Applied && !hooks.vOnUpdate.empty())
        due.push_back(&hooks.vOnUpdate);
    if (IsFault(eOutcome) && !hooks.vOnError.empty())
        due.push_back(&hooks.vOnError);
    // With the default of 604800 seconds, an age of exactly 604800 is not yet outdated, 604801 is.
    // This hook can follow either of the others.
    bool bOutdated = tLastCurrent == 0 || tNow - tLastCurrent > hooks.nOutdatedSec;
    if (bOutdated && !hooks.vOnOutdated.empty())
        due.push_back(&hooks.vOnOutdated);
    for (const std::vector<std::string>* p : due) {
        std::string sWhy;
        if (!RunHook(*p, context, hooks.nTimeoutSec, sWhy))
            LogLine(LogSeverity::Warning, "update-client: the hook " + HookName(*p) + " failed: " + sWhy);
    }
}
