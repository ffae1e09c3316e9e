// A run over several servers (mirrors of one tree): tried in order, each with the run's private folder
// emptied first, moving on when one cannot be reached, fails, is refused by the trust checks, is stale
// or asks to wait; never once the library has begun applying. Each server's request to wait is kept
// for later runs, which skip it until its time.
#ifndef MIRRORS_H
#define MIRRORS_H

#include <time.h>

#include <map>
#include <string>

#include "runstate.h"
#include "stageloop.h"

// True when the run may move on to the next server after this outcome of one server.
bool MayTryNextServer(const tagRUN_OUTCOME& outcome);
// Why a server was left, for the outcome line ("stale: release 4, seen 5").
std::string SkipReason(const tagRUN_OUTCOME& outcome);

// Runs the update over options.vServers with one fetcher of them all (one retry budget and deadline).
// coolDowns holds the recorded waits by server on entry (ignored when bIgnoreCoolDown) and the waits to
// record on return. With every server cooling down: Deferred with the earliest time in tNotBefore.
tagRUN_OUTCOME RunOverServers(const tagRUN_OPTIONS& options, IFetcher& fetcher,
                              std::map<std::string, tagCOOLDOWN>& coolDowns, bool bIgnoreCoolDown, time_t& tNotBefore);
// RunOverServers with the run's fetcher made for the servers.
tagRUN_OUTCOME RunMirrored(const tagRUN_OPTIONS& options, IFetchProgress& progress,
                           std::map<std::string, tagCOOLDOWN>& coolDowns, bool bIgnoreCoolDown, time_t& tNotBefore);

#endif
