// Which deltas a publisher keeps for a new release: one per file and distinct earlier version of it,
// only when the delta is much smaller than the file. A pure function of its inputs.
#ifndef DELTA_PLAN_H
#define DELTA_PLAN_H

#include <map>
#include <string>
#include <vector>

#include "signed_tree.h"

// Folder of the delta files, inside the files' folder of the tree (the release folder of a snapshot tree).
constexpr char DELTA_FOLDER[] = "deltas";

// The files of an earlier release, as bases of deltas.
struct tagDELTA_RELEASE {
    std::map<std::string, std::string> files;    // path -> bytes
    std::map<std::string, std::string> renamed;  // a new release's path -> this release's path of the same
                                                 // file, where names change with the version
};

// What the planner keeps.
struct tagDELTA_PLAN_OPTIONS {
    unsigned nSharePercent = 50;  // a delta is kept only when smaller than this share of its target
};

// The deltas kept, for the manifest and the tree.
struct tagDELTA_PLAN {
    std::vector<tagSIGNED_DELTA> deltas;        // by target path, then base SHA-256
    std::map<std::string, std::string> files;   // delta path -> the delta's bytes, one per path
};

// The delta file of a target from a base: "deltas/<first 16 hex of the target's SHA-256>-from-<first
// 16 hex of the base's>.zst".
std::string DeltaPath(const std::string& sTargetSha256, const std::string& sBaseSha256);

// Plans the deltas of the new release's files (path -> bytes) from the earlier releases (the last few,
// any order): for each file, every distinct earlier version of it (at its own path or, when the release
// renames it, at the mapped path) other than the file itself gives a delta, kept when smaller than the
// share. Files or bases over DELTA_MAX_FILE_SIZE get none, nor does a pair whose delta path another pair
// already takes with other bytes. False only when memory ran out; the plan is then empty.
bool PlanDeltas(const std::map<std::string, std::string>& newFiles, const std::vector<tagDELTA_RELEASE>& earlier,
                const tagDELTA_PLAN_OPTIONS& options, tagDELTA_PLAN& plan);

#endif
