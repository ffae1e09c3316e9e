// The publisher: turns a manifest into a server tree (stamps, type indexes, definition files, the
// outbreak and incremental streams' files) and, on request, a fresh install folder. Output is
// deterministic, and each folder is written beside its target and renamed into place at the end.
#ifndef PUBLISH_H
#define PUBLISH_H

#include <sys/types.h>

#include <map>
#include <string>

#include "deltas.h"
#include "manifest.h"
#include "snapshot.h"

// Files of a tree: path relative to the tree's root to content. Ordered, so writing is deterministic.
typedef std::map<std::string, std::string> FileTree;

// What a signature covers besides the files, from the command line.
struct tagSIGNING {
    std::string sSecretKeyFile;   // the secret key file; empty for an unsigned tree
    long long nRelease = 0;       // release number, above the one of the tree already published
    long long tPublished = 0;     // publish time, seconds since 1970 (UTC)
    long long tExpires = 0;       // expiry time, after the publish time
    bool bSnapshot = false;       // the manifest names the release folder ("root") its files are in
};

// What to publish, from the command line.
struct tagPUBLISH_REQUEST {
    std::string sManifest;       // the manifest file
    std::string sServerFolder;   // the server tree to write (replaced as a whole when it exists), or with
                                 // bSnapshots the snapshot tree's root to add a release folder to
    std::string sInstallFolder;  // a fresh install folder to seed; empty for none (must not exist)
    std::string sModulesFolder;  // where the four product modules are taken from for the install folder
    std::string sWorkFolder;     // scratch space for the arj program (default: the system's)
    tagSIGNING signing;          // the signature of the server tree; unsigned without a key file
    bool bSnapshots = false;     // write a snapshot tree (signed only)
    unsigned nKeep = 3;          // snapshot tree: release folders kept, from 1
    tagDELTA_REQUEST deltas;     // signed trees: deltas from earlier releases (none by default)
};

// The server tree of a manifest. sPreviousTree is the tree published before (empty when none); a
// stream's stamp changes only when its files changed against it, and the master stamp only when a
// stream's stamp did. Throws CManifestError when a payload cannot be built.
FileTree BuildServerTree(const tagMANIFEST& m, const std::string& sPreviousTree, const std::string& sWorkFolder);
// The install folder of a manifest: "scanver.cnf", "enupinfo.dat" (when the manifest gives the
// product's compatibility), "updtconf.dat", "section.ini" and the four modules read from sModules.
FileTree BuildInstallTree(const tagMANIFEST& m, const std::string& sModules);
// Permission bits of a written tree.
struct tagTREE_MODES {
    mode_t nFolder;   // folders, the root included
    mode_t nFile;     // files
    mode_t nModule;   // ".so" files
};
// Writes the tree into a new folder beside sTarget and renames it into place, replacing an existing
// sTarget only when bReplace. Returns "" on success, else the message; nothing partial is left.
std::string WriteTreeInPlace(const FileTree& tree, const std::string& sTarget, bool bReplace,
                             const tagTREE_MODES& modes);
// The whole publication: returns "" on success, else one message naming the bad field or file. The
// hook sees the steps of a snapshot publish (none by default).
std::string Publish(const tagPUBLISH_REQUEST& request, const SnapshotHook& hook = {});

#endif
