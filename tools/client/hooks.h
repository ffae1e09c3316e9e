// Commands an administrator has run after a run's outcome is known: on an applied update, on a fault,
// and when no update was applied for longer than a set age. Each is an argument vector run without a
// shell, with a time limit and the outcome in its environment; a failing hook is logged and changes
// nothing else.
#ifndef HOOKS_H
#define HOOKS_H

#include <time.h>

#include <string>
#include <vector>

#include "outcome.h"

// The hooks of a run, from the command line or the configuration file.
struct tagHOOKS {
    std::vector<std::string> vOnUpdate;    // run after an update was applied
    std::vector<std::string> vOnError;     // run after a run that ended in a fault
    std::vector<std::string> vOnOutdated;  // run when no run left the folder current for nOutdatedSec
    long nOutdatedSec = 7 * 86400;         // age after which the install folder counts as outdated
    long nTimeoutSec = 60;                 // longest a hook may run; it is killed then
};

// What a hook is told.
struct tagHOOK_CONTEXT {
    std::string sOutcome;        // the outcome's short name
    int nExitCode = 0;           // the run's exit code
    std::string sVersion;        // the installed version after the run
    std::string sInstallFolder;  // the install folder
};

// Runs argv (argv[0] a program path, no shell) with the context in UPDATE_OUTCOME, UPDATE_EXIT_CODE,
// UPDATE_VERSION and UPDATE_INSTALL added to the environment; kills it after nTimeoutSec. True when it
// exited with 0 in time; false with the reason in sWhy.
bool RunHook(const std::vector<std::string>& argv, const tagHOOK_CONTEXT& context, long nTimeoutSec,
             std::string& sWhy);
// True for outcomes that are faults (not applied, repaired, nothing to do or deferred).
bool IsFault(Outcome eOutcome);
// Runs the hooks the outcome calls for; tLastCurrent is when a run last applied an update or found
// nothing newer (0: never). A failing hook is one line on standard error.
void RunHooks(const tagHOOKS& hooks, Outcome eOutcome, const tagHOOK_CONTEXT& context, time_t tLastCurrent,
              time_t tNow);

#endif
