// The reference host's run: creates the updater object, drives its stages in the calling order,
// fetches every listed file, applies, backs up when asked, and always deletes the object.
#ifndef STAGELOOP_H
#define STAGELOOP_H

#include <string>
#include <vector>

#include "delta_fetch.h"
#include "fetch.h"
#include "outcome.h"

// Everything one run needs, from the command line.
struct tagRUN_OPTIONS {
    std::string sInstallFolder;   // the product's install folder
    std::string sDownloadFolder;  // where listed files are fetched to (during a run: its private folder)
    std::string sStateFolder;     // the install folder's state folder (state_folder.h); empty in repair
    std::vector<std::string> vServers;  // the servers in the order they are tried (mirrors)
    std::string sServer;          // during a run: the server of vServers it fetches from
    std::string sBackupFolder;    // where the applied update is copied; empty for none
    std::string sPublicKey;       // pinned public key file; empty for "update.pub" in the install folder, if any
    int nFlatLayout = 0;          // factory argument: flat layout (files fetched from the server's root)
    int nPathSource = 0;          // factory argument: the source is a local path
    int nFullUpdate = 0;          // factory argument: plan every stream in full
    int nNotifyEngine = 0;        // factory argument: hand the update to the scanner engine
    tagFETCH_SETTINGS fetch;      // download behaviour
    tagDELTA_SETTINGS deltas;     // definition files rebuilt from deltas (signed trees only)
    bool bRevalidateAll = false;  // during a run: every fetch asks caches to check with the server
};

// Runs one update; the install-folder lock and the cool-down are the caller's. With a pinned key the
// signed manifest is fetched and verified first, every fetched file is checked against it, and the
// applied release is recorded in the state folder.
tagRUN_OUTCOME RunUpdate(const tagRUN_OPTIONS& options, IFetchProgress& progress, time_t& tNotBefore);
// RunUpdate with the given fetcher of the server's files, on the server it has chosen. A stale stamp
// has the run begin once more with every fetch revalidated, the download folder emptied first.
tagRUN_OUTCOME RunUpdateWith(const tagRUN_OPTIONS& options, IFetcher& fetcher, time_t& tNotBefore);
// Creates and releases the updater object only, so that an interrupted update is rolled back.
tagRUN_OUTCOME RunRepair(const tagRUN_OPTIONS& options);
// True when a listed name and folder are safe to fetch: a bare name (tree_path.h) and an empty folder
// or a tree folder.
bool IsSafeListing(const std::string& sName, const std::string& sFolder);

#endif
