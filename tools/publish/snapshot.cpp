// The steps of writing a snapshot tree, shared by the publisher and the mirror tool.
#include "snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "durable_file.h"
#include "signed_tree.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

// Prepares a snapshot root for a run, puts a finished release folder in place, points the root
// files at it and prunes old folders. OpenSnapshotRoot comes first and fills the tagSNAPSHOT_ROOT
// that the other steps take; its open descriptor is the run's lock. A run then calls
// MakeStagingFolder, PutReleaseInPlace, ReplaceRootManifest and PruneReleases in that order, so
// the root never names a folder that is not complete. Each step returns "" or a message, and the
// run must stop at the first message.
constexpr size_t kMaxSignatureRead = 4096;  // a signature is 64 bytes; more is damage, read no further
// With this, "manifest.sig.a1B2c3" is 12 + 7 = 19 characters long and counts as a temporary, while
// "manifest.json.bak" is too short.
constexpr size_t kTempSuffix = 7;           // ReplaceFile's temporaries: the name, "." and six characters

// Reads errno when called, so use it straight after the failing call, before another call can
// change it.
std::string Errno(const std::string& sWhat) { return sWhat + ": " + strerror(errno); }

// The names of a folder's entries but "." and ".."; false when it cannot be read.
bool ListFolder(const std::string& sFolder, std::vector<std::string>& vNames)
{
    DIR* d = opendir(sFolder.c_str());
    if (d == nullptr)
        return false;
    for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            vNames.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting makes the entry named in a message the same from run
    // to run.
    std::sort(vNames.begin(), vNames.end());
    return true;
}

bool IsRootTemporary(const std::string& sName)
{
    for (const char* p : {SIGNED_MANIFEST_NAME, SIGNED_SIGNATURE_NAME})
        if (sName.size() == strlen(p) + kTempSuffix && sName.compare(0, strlen(p) + 1, std::string(p) + ".") == 0)
            return true;
    return false;
}

// An existing folder is fine, so repeated runs pass. lstat does not follow links, so a symbolic
// link to a folder is refused too.
std::string MakeFolder(const std::string& sFolder)
{
    struct stat st;
    if (mkdir(sFolder.c_str(), SERVED_FOLDER_MODE) != 0 && errno != EEXIST)
        return Errno(sFolder + ": cannot be made");
    if (lstat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return sFolder + ": not a folder";
    return "";
}

std::string MakeReleasesFolder(tagSNAPSHOT_ROOT& root)
{
    return MakeFolder(root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER);
}

std::string Lock(tagSNAPSHOT_ROOT& root)
{
    // The descriptor goes into root before the lock is tried, so the destructor closes it on the
    // failure paths as well. Locking the folder itself needs no lock file, which CheckRootEntries
    // would refuse.
    root.nLockFd = open(root.sRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root.nLockFd < 0)
        return Errno(root.sRoot + ": cannot be opened");
    // LOCK_NB makes a second run fail at once with a message instead of waiting for the first to
    // end.
    if (flock(root.nLockFd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? root.sRoot + ": another publish or mirror run is writing it"
                                    : Errno(root.sRoot + ": cannot be locked");
    return "";
}

// The root holds the two root files and "releases" only; a stopped ReplaceFile's temporary is removed.
std::string CheckRootEntries(tagSNAPSHOT_ROOT& root)
{
    std::vector<std::string> vNames;
    if (!ListFolder(root.sRoot, vNames))
        return Errno(root.sRoot + ": cannot be read");
    for (const std::string& s : vNames) {
        // A temporary is removed here only because the lock is held; without it this could delete
        // the file a running ReplaceFile is about to rename. One that cannot be removed falls
        // through to the refusal below.
        if (IsRootTemporary(s) && unlink((root.sRoot + "/" + s).c_str()) == 0)
            continue;
        if (s != SIGNED_MANIFEST_NAME && s != SIGNED_SIGNATURE_NAME && s != SNAPSHOT_RELEASES_FOLDER)
            return root.sRoot + ": holds \"" + s + "\", so it is a plain tree, not a snapshot tree";
    }
    return "";
}

// Removes what a stopped run left in "releases": every entry that is not a release folder.
std::string RemoveStaging(tagSNAPSHOT_ROOT& root)
{
    const std::string sReleases = root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER;
    std::vector<std::string> vNames;
    if (!ListFolder(sReleases, vNames))
        return Errno(sReleases + ": cannot be read");
    for (const std::string& s : vNames) {
        std::error_code ec;
        // ".staging-a1B2c3" and "07" both give 0 and are removed, while "7" is kept. remove_all
        // reports an error as the largest uintmax_t, not as 0, which means that nothing was there.
        if (ReleaseOfName(s) == 0 && std::filesystem::remove_all(sReleases + "/" + s, ec) == static_cast<uintmax_t>(-1))
            return sReleases + "/" + s + ": cannot be removed: " + ec.message();
    }
    return "";
}

// Reads a root file or its release copy; "" on success or when missing (sBytes empty then).
std::string ReadTreeFile(const std::string& sPath, size_t nMax, std::string& sBytes)
{
    // Missing counts as success because a new root has neither file; callers tell that case by the
    // empty bytes.
    ReadStatus e = ReadUntrustedFile(sPath, nMax, sBytes);
    return e == ReadStatus::Ok || e == ReadStatus::Missing ? "" : sPath + ": cannot be read";
}

std::string ReadRootManifest(tagSNAPSHOT_ROOT& root)
{
    const std::string sPath = root.sRoot + "/" + SIGNED_MANIFEST_NAME;
    std::string sError = ReadTreeFile(sPath, UPDATE_SIGNED_MANIFEST_MAX_SIZE, root.sManifest);
    if (sError.empty())
        sError = ReadTreeFile(root.sRoot + "/" + SIGNED_SIGNATURE_NAME, kMaxSignatureRead, root.sSignature);
    // No manifest means no release yet: nRelease stays 0, and MendRootPair and CurrentFolder rely
    // on that.
    if (!sError.empty() || root.sManifest.empty())
        return sError;
    tagSIGNED_MANIFEST m;
    std::string sField;
    if (!ParseManifest(root.sManifest, m, sField))
        return sPath + ": " + sField + ": not a valid manifest";
    if (m.sRoot.empty())
        return sPath + ": a plain tree's manifest (no \"root\"), not a snapshot tree";
    root.nRelease = m.nRelease;
    return "";
}

// After a stop between the two root renames manifest.json is new and manifest.sig old: the release
// folder's copy, written before either rename, puts the pair right.
std::string MendRootPair(tagSNAPSHOT_ROOT& root)
{
    // Nothing published yet, so there is no release folder to compare with.
    if (root.nRelease == 0)
        return "";
    std::string sCopy, sCopySig;
    const std::string sFolder = root.CurrentFolder();
    std::string sError = ReadTreeFile(sFolder + "/" + SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sCopy);
    if (sError.empty())
        sError = ReadTreeFile(sFolder + "/" + SIGNED_SIGNATURE_NAME, kMaxSignatureRead, sCopySig);
    if (!sError.empty())
        return sError;
    // The manifest copies must match byte for byte before the signature is taken over, since a
    // signature fits one exact byte string. An absent copy of the signature is refused rather than
    // written over the root's.
    if (sCopy != root.sManifest || sCopySig.empty())
        return root.sRoot + ": the root manifest names " + sFolder + ", which does not hold the same manifest";
    if (sCopySig == root.sSignature)
        return "";
    // Example: a run stopped after writing release 8's manifest.json leaves release 7's
    // manifest.sig beside it; the copy in "releases/8" replaces it here.
    if (!ReplaceFile(root.sRoot + "/" + SIGNED_SIGNATURE_NAME, sCopySig, SERVED_FILE_MODE))
        return Errno(root.sRoot + "/" + SIGNED_SIGNATURE_NAME + ": cannot be replaced");
    root.sSignature = sCopySig;
    return "";
}

} // namespace

tagSNAPSHOT_ROOT::~tagSNAPSHOT_ROOT()
{
    // Closing the descriptor gives up the lock, so root must live until the run's last step is
    // done.
    if (nLockFd >= 0)
        close(nLockFd);
}

std::string tagSNAPSHOT_ROOT::ReleasePath(uint64_t n) const
{
    return sRoot + "/" + SnapshotFolder(n);
}

uint64_t ReleaseOfName(const std::string& sName)
{
    // The limit of 19 digits keeps stoull from overflowing: 9999999999999999999 still fits in 64
    // bits, whereas some 20-digit numbers do not.
    if (sName.empty() || sName.size() > 19 || sName[0] == '0' || sName.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(sName);
}

std::string OpenSnapshotRoot(const std::string& sRoot, tagSNAPSHOT_ROOT& root)
{
    root.sRoot = sRoot;
    // With a trailing "/" lstat would follow a symbolic link and MakeFolder would accept it. A
    // root of "/" alone is left as it is.
    while (root.sRoot.size() > 1 && root.sRoot.back() == '/')
        root.sRoot.pop_back();
    typedef std::string (*Step)(tagSNAPSHOT_ROOT&);
    std::string sError = MakeFolder(root.sRoot);
    // The order matters. Lock comes before anything is removed, CheckRootEntries before "releases"
    // is added so that a plain tree is left without it, and ReadRootManifest before MendRootPair,
    // which needs the release number and both root files' bytes.
    for (Step step : {Lock, CheckRootEntries, MakeReleasesFolder, RemoveStaging, ReadRootManifest, MendRootPair}) {
        if (sError.empty())
            sError = step(root);
    }
    return sError;
}

std::string MakeStagingFolder(const tagSNAPSHOT_ROOT& root, std::string& sStage)
{
    // Staging inside "releases" keeps the later rename within one folder, and the leading "."
    // makes ReleaseOfName give 0, so RemoveStaging clears it after a stopped run.
    sStage = root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER + "/.staging-XXXXXX";
    // mkdtemp writes the real name over the X's in sStage and makes the folder with bits 0700,
    // hence the chmod for the web server.
    if (mkdtemp(sStage.data()) == nullptr || chmod(sStage.c_str(), SERVED_FOLDER_MODE) != 0)
        return Errno(root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER + ": cannot make a staging folder");
    return "";
}

std::string PutReleaseInPlace(const tagSNAPSHOT_ROOT& root, const std::string& sStage, uint64_t n)
{
    const std::string sTarget = root.ReleasePath(n);
    // RENAME_NOREPLACE tests and renames in one step; a plain rename would replace an existing
    // empty folder. n must be 1 or more, since RemoveStaging would take a folder "0" for staging.
    if (renameat2(AT_FDCWD, sStage.c_str(), AT_FDCWD, sTarget.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? sTarget + ": already exists (a release folder is never changed)"
                               : Errno(sTarget + ": cannot be put in place");
    // The rename is flushed before the caller goes on to the root files, so that after a crash
    // they do not name a folder that was lost.
    if (!SyncFolder(root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER))
        return Errno(root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER + ": cannot be flushed");
    return "";
}

std::string ReplaceRootManifest(tagSNAPSHOT_ROOT& root, uint64_t n, const std::string& sManifest,
                                const std::string& sSignature, const SnapshotHook& hook)
{
    // manifest.json first: the pair is whole again when manifest.sig lands, and a stop between the two
    // is mended forward (MendRootPair) to the release whose folder is already complete.
    if (!ReplaceFile(root.sRoot + "/" + SIGNED_MANIFEST_NAME, sManifest, SERVED_FILE_MODE))
        return Errno(root.sRoot + "/" + SIGNED_MANIFEST_NAME + ": cannot be replaced");
    if (hook)
        hook(SnapshotStep::ManifestReplaced);
    if (!ReplaceFile(root.sRoot + "/" + SIGNED_SIGNATURE_NAME, sSignature, SERVED_FILE_MODE))
        return Errno(root.sRoot + "/" + SIGNED_SIGNATURE_NAME + ": cannot be replaced");
    // Recorded only after both files are replaced; after a failure root still describes the
    // release before. PruneReleases reads nRelease, so it must run after this.
    root.nRelease = n;
    root.sManifest = sManifest;
    root.sSignature = sSignature;
    if (hook)
        hook(SnapshotStep::RootReplaced);
    return "";
}

std::string PruneReleases(const tagSNAPSHOT_ROOT& root, unsigned nKeep)
{
    const std::string sReleases = root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER;
    std::vector<std::string> vNames;
    if (!ListFolder(sReleases, vNames))
        return Errno(sReleases + ": cannot be read");
    std::vector<uint64_t> vReleases;
    for (const std::string& s : vNames)
        if (ReleaseOfName(s) != 0)
            vReleases.push_back(ReleaseOfName(s));
    // Sorted again as numbers, newest first, because ListFolder sorts as text and puts "10" before
    // "9".
    std::sort(vReleases.rbegin(), vReleases.rend());
    // With releases 9, 7, 6 and 5, nKeep 2 and the root naming 9, this removes 6 and 5. If the
    // root named 5, that folder would stay as a third; with nKeep 0 just the root's folder is
    // left.
    for (size_t i = nKeep; i < vReleases.size(); ++i) {
        std::error_code ec;
        if (vReleases[i] != root.nRelease &&
            std::filesystem::remove_all(root.ReleasePath(vReleases[i]), ec) == static_cast<uintmax_t>(-1))
            return root.ReleasePath(vReleases[i]) + ": cannot be removed: " + ec.message();
    }
    return SyncFolder(sReleases) ? "" : Errno(sReleases + ": cannot be flushed");
}
