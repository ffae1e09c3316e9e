// Snapshot trees: each release's whole signed tree in its own folder "releases/N", written once and
// never changed, and the root's "manifest.json" and "manifest.sig" (the only files that change) naming
// the newest. The steps here are shared by the publisher and the mirror tool; both hold the root's
// lock while they run, so whatever a stopped run left in "releases" besides release folders is its
// staging and is removed by the next run.
#ifndef SNAPSHOT_H
#define SNAPSHOT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Bits of a served tree's folders and files: readable by the web server, written by the publisher.
constexpr mode_t SERVED_FOLDER_MODE = 0755;
constexpr mode_t SERVED_FILE_MODE = 0644;

// The points a snapshot run passes; a hook may stop the run there (tests do, to play a stop).
enum class SnapshotStep {
    ReleaseStaged,     // the release folder is complete in its staging folder
    ReleaseInPlace,    // it is renamed into place; the root still names the release before
    ManifestReplaced,  // the root's manifest.json is new, its manifest.sig not yet
    RootReplaced,      // both root files name the new release; nothing pruned yet
};
typedef std::function<void(SnapshotStep)> SnapshotHook;

// A snapshot root opened for a run: locked, cleaned of a stopped run's leftovers, its root pair mended.
struct tagSNAPSHOT_ROOT {
    std::string sRoot;          // the root folder, without trailing "/"
    int nLockFd = -1;           // the root folder, held with an exclusive lock for the run
    uint64_t nRelease = 0;      // the release the root manifest names, 0 when there is none yet
    std::string sManifest;      // the root's manifest.json bytes ("" when none)
    std::string sSignature;     // the root's manifest.sig bytes ("" when none)

    tagSNAPSHOT_ROOT() = default;
    ~tagSNAPSHOT_ROOT();
    tagSNAPSHOT_ROOT(const tagSNAPSHOT_ROOT&) = delete;
    tagSNAPSHOT_ROOT& operator=(const tagSNAPSHOT_ROOT&) = delete;
    // The folder of release n below the root.
    std::string ReleasePath(uint64_t n) const;
    // The folder of the release the root names; "" when none.
    std::string CurrentFolder() const { return nRelease == 0 ? "" : ReleasePath(nRelease); }
};

// Release number of a release folder's name: decimal digits without a leading zero, from 1; 0 for
// any other name.
uint64_t ReleaseOfName(const std::string& sName);
// Opens sRoot (made with its "releases" folder when missing) into root: takes the lock, removes a
// stopped run's staging folders and root temporaries, refuses a plain tree, reads the root manifest
// and, when a stop fell between the two root renames, mends the pair from the copies in the release
// folder that manifest.json names. "" on success, else the message.
std::string OpenSnapshotRoot(const std::string& sRoot, tagSNAPSHOT_ROOT& root);
// A new staging folder inside "releases" (bits 0755); "" or the message.
std::string MakeStagingFolder(const tagSNAPSHOT_ROOT& root, std::string& sStage);
// Renames the complete staging folder to release n's folder and flushes "releases"; an existing
// release folder is never replaced. "" or the message.
std::string PutReleaseInPlace(const tagSNAPSHOT_ROOT& root, const std::string& sStage, uint64_t n);
// Replaces the root's manifest.json, then its manifest.sig, with release n's copies (each with
// ReplaceFile), and records them in root. "" or the message.
std::string ReplaceRootManifest(tagSNAPSHOT_ROOT& root, uint64_t n, const std::string& sManifest,
                                const std::string& sSignature, const SnapshotHook& hook);
// Removes release folders beyond the newest nKeep, never the one the root names. "" or the message.
std::string PruneReleases(const tagSNAPSHOT_ROOT& root, unsigned nKeep);

#endif
