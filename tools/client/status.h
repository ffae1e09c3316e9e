// `update-client status`: what an administrator asks of an install folder, read without contacting a
// server and without taking the update's lock: the installed version, the last run, the last applied
// update, an active cool-down, a pending rollback and the pinned key.
#ifndef STATUS_H
#define STATUS_H

#include <cstdint>
#include <string>

#include "lastrun.h"
#include "runstate.h"

// What status shows of one install folder.
struct tagINSTALL_STATUS {
    std::string sInstallFolder;   // the install folder as given
    std::string sVersion;         // installed version ("12.05"), "" when "scanver.cnf" cannot be read
    std::string sDate;            // date of the installed definitions, "" likewise
    tagLASTRUN lastRun;           // the last run and the last applied one (empty records when none)
    uint64_t nRelease = 0;        // highest signed release applied, 0 for none
    tagCOOLDOWN coolDown;         // a recorded request to wait (tNotBefore 0 for none)
    int nRollbackPending = -1;    // 1 when an interrupted update waits to be rolled back, 0 when not, -1 unknown
    std::string sKeyFile;         // the pinned public key file, "" when none
    std::string sKeyFingerprint;  // SHA-256 of the pinned key, "" when none or unreadable
    std::string sKeyProblem;      // why the pinned key cannot be used, "" when it can
};

// Collects the status of the install folder; the state is looked up below sStateRoot and never made.
tagINSTALL_STATUS CollectStatus(const std::string& sInstallFolder, const std::string& sStateRoot,
                                const std::string& sKeyOption);
// The status as lines for a person (every line ends with a line feed).
std::string StatusText(const tagINSTALL_STATUS& status, time_t tNow);
// The status as one JSON object on one line.
std::string StatusJson(const tagINSTALL_STATUS& status, time_t tNow);

#endif
