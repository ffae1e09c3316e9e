// The record of the last run of an install folder, kept in its state folder for `update-client status`:
// when it ran, how it ended, against which server, and the last update it applied.
#ifndef LASTRUN_H
#define LASTRUN_H

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

// Name of the last-run record in an install folder's state folder.
constexpr char CLIENT_LASTRUN_FILE[] = "update-client.lastrun";

// One run as the record keeps it.
struct tagRUN_RECORD {
    time_t tTime = 0;          // when the run ended; 0 when there is none
    std::string sOutcome;      // the outcome's short name ("applied", "nothing-to-do", ...)
    int nExitCode = 0;         // the run's exit code
    std::string sServer;       // the server it used
    std::string sVersion;      // the installed version after it, when known
    uint64_t nRelease = 0;     // the signed release it applied; 0 for none or an unsigned tree
    std::vector<std::string> vSkipped{};  // with several servers: each one it left, "URL: why"
};

// The last run, the last run that applied an update, and the last that left the folder current.
struct tagLASTRUN {
    tagRUN_RECORD last;        // the last run of any outcome
    tagRUN_RECORD applied;     // the last run that applied an update
    tagRUN_RECORD current;     // the last run that applied an update or found nothing newer
};

// The record in the state folder; empty records when it is missing, not a regular file or damaged.
tagLASTRUN LoadLastRun(const std::string& sStateFolder);
// The record from its bytes (the same rules).
tagLASTRUN ParseLastRun(const std::string& sBytes);
// Records the run (and, when it applied, as the last applied one; when it applied or found nothing
// newer, as the last current one), replacing the file as the other state files are replaced. False
// with a message in sError.
bool SaveLastRun(const std::string& sStateFolder, const tagRUN_RECORD& run, std::string& sError);

#endif
