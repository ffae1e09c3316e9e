// Mirroring an upstream snapshot tree into a local one.
#include "mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "durable_file.h"
#include "signed_tree.h"
#include "trust.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

constexpr long long kSignatureSize = 64;  // an Ed25519 detached signature
constexpr size_t kCopyChunk = 1 << 16;

// One run: the request, where it fetches and what it found.
struct tagRUN {
    const tagMIRROR_REQUEST& request;
    IFetcher& fetcher;
    tagMIRROR_REPORT& report;
    const SnapshotHook& hook;
    tagSNAPSHOT_ROOT root;      // the target, locked for the run
    std::string sKey;           // the pinned public key
    std::string sStage;         // the staging folder: the root pair, then the release's files
    std::string sManifest;      // the verified manifest's bytes
    std::string sSignature;     // its signature's bytes
    tagSIGNED_MANIFEST m;       // the verified manifest
};

// The refusal of a client outcome as the mirror's words.
std::string Refusal(const std::string& sSource, const tagRUN_OUTCOME& end)
{
    static const std::string sPrefix = "update refused: ";
    std::string s = OutcomeLine(end);
    return sSource + ": " + (s.compare(0, sPrefix.size(), sPrefix) == 0 ? s.substr(sPrefix.size()) : s);
}

std::string FetchRootFile(tagRUN& run, const char* pszName, long long nMax, std::string& sBytes)
{
    const std::string sDest = run.sStage + "/" + pszName;
    // The root pair is the tree's only mutable pair: caches must check it with the source every time.
    tagFETCH_RESULT r = run.fetcher.Fetch(pszName, sDest, nMax, FetchCache::Revalidate);
    if (r.eStatus == FetchStatus::TooLong)
        return run.request.sSource + ": " + pszName + ": longer than " + std::to_string(nMax) + " bytes";
    if (r.eStatus != FetchStatus::Ok)
        return Refusal(run.request.sSource, OutcomeOfFetch(pszName, r));
    if (ReadUntrustedFile(sDest, static_cast<size_t>(nMax), sBytes) != ReadStatus::Ok)
        return "cannot read " + sDest;
    run.report.nRootBytes += static_cast<long long>(sBytes.size());
    return "";
}

// Fetches and verifies the root pair; a signature that does not verify is fetched once more, as a
// publisher may have been between its two renames.
std::string FetchRoot(tagRUN& run)
{
    tagRUN_OUTCOME end;
    for (int nTry = 0; nTry < 2; ++nTry) {
        std::string sError = FetchRootFile(run, SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, run.sManifest);
        if (sError.empty())
            sError = FetchRootFile(run, SIGNED_SIGNATURE_NAME, kSignatureSize, run.sSignature);
        if (!sError.empty())
            return sError;
        tagMANIFEST_CHECK c{run.sManifest, run.sSignature, run.sKey, time(nullptr), run.root.nRelease};
        if (VerifyManifest(c, run.m, end))
            return run.m.sRoot.empty() ? run.request.sSource + ": a plain tree, not a snapshot tree" : "";
        if (end.eOutcome != Outcome::BadSignature)
            break;
    }
    return Refusal(run.request.sSource, end);
}

bool Matches(const std::string& sPath, const tagSIGNED_FILE& listed)
{
    tagSIGNED_FILE got;
    return DigestFile(sPath, got) && got.nSize == listed.nSize && got.sSha256 == listed.sSha256;
}

// True when the release folder holds the verified manifest and every file it lists, unchanged.
bool ReleaseComplete(const tagRUN& run, const std::string& sFolder)
{
    std::string sCopy;
    if (ReadUntrustedFile(sFolder + "/" + SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sCopy) !=
            ReadStatus::Ok || sCopy != run.sManifest)
        return false;
    for (const auto& f : run.m.files)
        if (!Matches(sFolder + "/" + f.first, f.second))
            return false;
    return true;
}

// SHA-256 to a file with those bytes in one of the target's release folders, as their manifests list
// them; a copy is checked against the digest before it is kept.
std::map<std::string, std::string> LocalFiles(const tagSNAPSHOT_ROOT& root)
{
    std::map<std::string, std::string> local;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root.sRoot + "/" + SNAPSHOT_RELEASES_FOLDER, ec)) {
        const std::string sFolder = e.path().string();
        std::string sBytes, sField;
        tagSIGNED_MANIFEST m;
        if (ReleaseOfName(e.path().filename().string()) == 0 ||
            ReadUntrustedFile(sFolder + "/" + SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sBytes) !=
                ReadStatus::Ok || !ParseManifest(sBytes, m, sField))
            continue;
        for (const auto& f : m.files)
            local.emplace(f.second.sSha256, sFolder + "/" + f.first);
    }
    return local;
}

// Copies at most nMax + 1 bytes of sFrom to the new file sTo; false when a step fails.
bool CopyBounded(const std::string& sFrom, const std::string& sTo, long long nMax)
{
    int nIn = OpenUntrustedFile(sFrom);
    int nOut = nIn < 0 ? -1 : open(sTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, SERVED_FILE_MODE);
    bool bOk = nOut >= 0;
    std::vector<char> buffer(kCopyChunk);
    for (long long nLeft = nMax + 1; bOk && nLeft > 0;) {
        ssize_t n = ReadSome(nIn, buffer.data(), static_cast<size_t>(std::min<long long>(nLeft, kCopyChunk)));
        if (n <= 0) {
            bOk = n == 0;
            break;
        }
        bOk = WriteAll(nOut, buffer.data(), static_cast<size_t>(n));
        nLeft -= n;
    }
    bOk = nOut >= 0 && close(nOut) == 0 && bOk;
    if (nIn >= 0)
        close(nIn);
    return bOk;
}

// Makes the folders of a release file's path inside the staging folder.
bool MakeParents(const std::string& sStage, const std::string& sRel)
{
    for (size_t n = sRel.find('/'); n != std::string::npos; n = sRel.find('/', n + 1))
        if (mkdir((sStage + "/" + sRel.substr(0, n)).c_str(), SERVED_FOLDER_MODE) != 0 && errno != EEXIST)
            return false;
    return true;
}

std::string FetchFile(tagRUN& run, const std::string& sRel, const tagSIGNED_FILE& listed, const std::string& sDest)
{
    tagFETCH_RESULT r = run.fetcher.Fetch(ServerPath(run.m, sRel), sDest, listed.nSize);
    if (r.eStatus == FetchStatus::Empty && listed.nSize == 0 && WriteNewFile(sDest, "", SERVED_FILE_MODE))
        return "";
    if (r.eStatus == FetchStatus::TooLong)
        return run.request.sSource + ": " + sRel + ": longer than its listed " + std::to_string(listed.nSize) + " bytes";
    tagRUN_OUTCOME end;
    if (r.eStatus != FetchStatus::Ok)
        return Refusal(run.request.sSource, OutcomeOfFetch(sRel, r));
    if (!CheckFetchedFile(sRel, sDest, listed, end))
        return Refusal(run.request.sSource, end);
    ++run.report.nFetched;
    run.report.nFetchedBytes += listed.nSize;
    return "";
}

// Puts one listed file in the staging folder: copied from the target when it has the bytes, else
// fetched; flushed with the served bits.
std::string FillFile(tagRUN& run, const std::map<std::string, std::string>& local, const std::string& sRel,
                     const tagSIGNED_FILE& listed)
{
    const std::string sDest = run.sStage + "/" + sRel;
    if (!MakeParents(run.sStage, sRel))
        return sDest + ": cannot make its folder: " + strerror(errno);
    auto it = local.find(listed.sSha256);
    bool bCopied = it != local.end() && CopyBounded(it->second, sDest, listed.nSize) && Matches(sDest, listed);
    if (bCopied) {
        ++run.report.nCopied;
        run.report.nCopiedBytes += listed.nSize;
    } else {
        unlink(sDest.c_str());
        std::string sError = FetchFile(run, sRel, listed, sDest);
        if (!sError.empty())
            return sError;
    }
    int nFd = open(sDest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool bOk = nFd >= 0 && fchmod(nFd, SERVED_FILE_MODE) == 0 && fsync(nFd) == 0;
    if (nFd >= 0)
        close(nFd);
    return bOk ? "" : sDest + ": cannot be flushed: " + strerror(errno);
}

// Fills the staging folder with the release (its manifest copies are there already) and renames it
// into place.
std::string WriteRelease(tagRUN& run)
{
    const std::map<std::string, std::string> local = LocalFiles(run.root);
    for (const auto& f : run.m.files) {
        std::string sError = FillFile(run, local, f.first, f.second);
        if (!sError.empty())
            return sError;
    }
    for (const char* pszName : {SIGNED_MANIFEST_NAME, SIGNED_SIGNATURE_NAME})
        if (chmod((run.sStage + "/" + pszName).c_str(), SERVED_FILE_MODE) != 0)
            return run.sStage + "/" + pszName + ": " + strerror(errno);
    if (run.hook)
        run.hook(SnapshotStep::ReleaseStaged);
    std::string sError = PutReleaseInPlace(run.root, run.sStage, run.m.nRelease);
    if (sError.empty() && run.hook)
        run.hook(SnapshotStep::ReleaseInPlace);
    return sError;
}

// The release folder in place (written now, or found complete), then the root moved to it and the
// old releases pruned.
std::string Publish(tagRUN& run)
{
    const std::string sFolder = run.root.ReleasePath(run.m.nRelease);
    struct stat st;
    std::string sError;
    if (lstat(sFolder.c_str(), &st) != 0)
        sError = WriteRelease(run);
    else if (!ReleaseComplete(run, sFolder))
        sError = sFolder + ": differs from the source's release; a release folder is never rewritten, "
                           "remove it to mirror the release again";
    if (sError.empty() && (run.root.sManifest != run.sManifest || run.root.sSignature != run.sSignature))
        sError = ReplaceRootManifest(run.root, run.m.nRelease, run.sManifest, run.sSignature, run.hook);
    return sError.empty() ? PruneReleases(run.root, run.request.nKeep) : sError;
}

} // namespace

std::string MirrorSnapshot(const tagMIRROR_REQUEST& request, IFetcher& fetcher, tagMIRROR_REPORT& report,
                           const SnapshotHook& hook)
{
    tagRUN run{request, fetcher, report, hook, {}, {}, {}, {}, {}, {}};
    std::string sError;
    if (!ReadPublicKey(request.sKeyFile, run.sKey, sError))
        return sError;
    sError = OpenSnapshotRoot(request.sTarget, run.root);
    if (sError.empty())
        sError = MakeStagingFolder(run.root, run.sStage);
    if (sError.empty())
        sError = FetchRoot(run);
    if (sError.empty())
        sError = Publish(run);
    std::error_code ec;
    if (!run.sStage.empty())
        std::filesystem::remove_all(run.sStage, ec);  // what is left of it after a failure
    report.nRelease = run.root.nRelease;
    return sError;
}
