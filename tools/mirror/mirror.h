// update-mirror's work: keeps a local copy of an upstream snapshot tree. The root manifest is fetched
// and verified with the pinned key first; a release folder the target lacks is filled in a staging
// folder (files already in another release folder copied locally, the rest fetched, each bounded by
// its listed size and checked against its SHA-256), renamed into place, and only then is the root
// manifest replaced and old releases pruned, with the publisher's own steps (snapshot.h).
#ifndef MIRROR_H
#define MIRROR_H

#include <cstdint>
#include <string>

#include "fetch.h"
#include "snapshot.h"

// What to mirror, from the command line.
struct tagMIRROR_REQUEST {
    std::string sSource;    // the upstream snapshot tree: a folder or a file://, http://, https:// URL
    std::string sTarget;    // the local snapshot tree kept as its mirror
    std::string sKeyFile;   // the pinned public key file the upstream tree is signed with
    unsigned nKeep = 3;     // release folders kept in the target, from 1
};

// What a run transferred.
struct tagMIRROR_REPORT {
    uint64_t nRelease = 0;        // the release the target's root names at the end
    int nFetched = 0;             // release files fetched from the source
    long long nFetchedBytes = 0;  // their bytes
    int nCopied = 0;              // release files copied from the target's other release folders
    long long nCopiedBytes = 0;   // their bytes
    long long nRootBytes = 0;     // bytes of the root manifest and signature fetched
};

// Mirrors the source the fetcher reaches into the target; "" on success with the transfers in
// report, else one message. A failed run leaves the target's root as it was. The hook sees the
// snapshot steps (none by default).
std::string MirrorSnapshot(const tagMIRROR_REQUEST& request, IFetcher& fetcher, tagMIRROR_REPORT& report,
                           const SnapshotHook& hook = {});

#endif
