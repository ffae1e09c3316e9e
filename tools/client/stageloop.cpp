// The stage loop of the reference host over the updater interface.
#include "stageloop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "deffile.h"
#include "fdio.h"
#include "runstate.h"
#include "trust.h"
#include "txupdate_api.h"
#include "update_config.h"
#include "vtupdate_api.h"

namespace {

// Protocol results the loop tells apart.
constexpr long long kSignatureSize = 64;  // an Ed25519 detached signature

enum { kResFailure = 0, kResSuccess = 1, kResWrongStage = 2, kResFileBad = 3, kResNothing = 4, kResMore = 5 };

// One listed file, copied out of the library's list.
struct tagLISTED {
    std::string sName;    // name in the download folder
    std::string sFolder;  // server folder, empty in the flat layout
};

// The signed manifest a run fetches under.
struct tagTRUST {
    bool bPinned = false;          // a key is pinned: every fetched file must be listed and match
    tagSIGNED_MANIFEST manifest;   // the verified manifest, when pinned
};

std::string Bounded(const char* p, size_t nMax) { return std::string(p, strnlen(p, nMax)); }

// The driver of one run: which check follows each listing, and what ended the run.
class CStageRun {
public:
    CStageRun(const tagRUN_OPTIONS& o, IVTUpdate* p, CFetcher& fetcher, const tagTRUST& trust)
        : m_o(o), m_p(p), m_fetcher(fetcher), m_trust(trust),
          m_nAvailabilityChecks(o.nFlatLayout == 1 || o.nFullUpdate == 1 || o.nPathSource != 0 ? 1 : 2)
    {
    }
    tagRUN_OUTCOME Run();
    time_t NotBefore() const { return m_tNotBefore; }

private:
    bool ListAndFetch(tagRUN_OUTCOME& end);
    bool FetchAll(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end);
    bool FetchOne(const tagLISTED& file, tagRUN_OUTCOME& end);
    bool Availability(tagRUN_OUTCOME& end);
    bool Applicability(tagRUN_OUTCOME& end);
    tagRUN_OUTCOME Apply();
    bool AlteredFilesRefused();
    std::string FirstInvalidDefinitionFile() const;

    const tagRUN_OPTIONS& m_o;       // the run's options
    IVTUpdate* m_p;                  // the updater object (owned by the caller)
    CFetcher& m_fetcher;             // downloads of this run
    const tagTRUST& m_trust;         // the signed manifest the files are checked against
    int m_nAvailabilityChecks;       // availability checks before the type indexes: 1 or 2
    int m_nChecksDone = 0;           // availability checks passed so far
    bool m_bMasterChanged = false;   // the master stamp announced a change
    bool m_bPlanned = false;         // definition files are planned (stage 11)
    std::vector<std::string> m_vLastNames;  // names of the last list fetched
    time_t m_tNotBefore = 0;         // when a fetch was deferred: the server's time
    unsigned short m_wStatus = 0;    // status word the protocol operations take
};

tagRUN_OUTCOME Ended(Outcome e, const std::string& sDetail = "")
{
    tagRUN_OUTCOME o;
    o.eOutcome = e;
    o.sDetail = sDetail;
    return o;
}

// How a run ends on a fetch that did not succeed.
tagRUN_OUTCOME FetchEnded(const std::string& sName, const tagFETCH_RESULT& r)
{
    switch (r.eStatus) {
    case FetchStatus::Missing:
        return Ended(Outcome::ServerFileBad, "missing on the server: " + sName);
    case FetchStatus::Empty:
        return Ended(Outcome::ServerFileBad, "zero-byte file on the server: " + sName);
    case FetchStatus::Deferred:
        return Ended(Outcome::Deferred, r.sDetail);
    default:
        return Ended(Outcome::Failed, "download of " + sName + " failed: " + r.sDetail);
    }
}

bool CStageRun::ListAndFetch(tagRUN_OUTCOME& end)
{
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    int r = m_p->VTUpdateGetFileNamesToDownload(&pList, &nCount, &m_wStatus);
    if (r != kResSuccess) {
        end = Ended(Outcome::Failed, r == kResWrongStage ? "the update's index requirements cannot be met"
                                                         : "the updater could not list the files to fetch");
        return false;
    }
    std::vector<tagLISTED> files;
    for (int i = 0; pList != nullptr && i < nCount; ++i)
        files.push_back({Bounded(pList[i].szFileName, sizeof pList[i].szFileName),
                         Bounded(pList[i].szFolder, sizeof pList[i].szFolder)});
    if (pList != nullptr)
        m_p->VTUpdateFreeFileNamesToDownload(pList, nCount, &m_wStatus);
    m_vLastNames.clear();
    for (const tagLISTED& f : files)
        m_vLastNames.push_back(f.sName);
    return FetchAll(files, end);
}

bool CStageRun::FetchAll(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end)
{
    for (const tagLISTED& f : files) {
        if (!IsSafeListing(f.sName, f.sFolder)) {
            end = Ended(Outcome::ServerFileBad, "refusing the listed name \"" + f.sFolder + "/" + f.sName + "\"");
            return false;
        }
        if (!FetchOne(f, end))
            return false;
    }
    return true;
}

// Fetches one listed file; under a signed manifest only a listed one, cut off past its listed size
// and deleted when it does not match.
bool CStageRun::FetchOne(const tagLISTED& f, tagRUN_OUTCOME& end)
{
    bool bFlat = m_o.nFlatLayout == 1 || f.sFolder.empty();
    const std::string sRel = bFlat ? f.sName : f.sFolder + "/" + f.sName;
    const std::string sDest = m_o.sDownloadFolder + "/" + f.sName;
    auto it = m_trust.manifest.files.find(sRel);
    const tagSIGNED_FILE* pListed = it == m_trust.manifest.files.end() ? nullptr : &it->second;
    if (m_trust.bPinned && pListed == nullptr) {
        end = Ended(Outcome::NotInManifest, sRel);
        return false;
    }
    tagFETCH_RESULT r = m_fetcher.Fetch(sRel, sDest, pListed != nullptr ? pListed->nSize : -1);
    if (r.eStatus == FetchStatus::TooLong) {
        end = Ended(Outcome::FileTooLong, sRel + ": listed with " + std::to_string(pListed->nSize) + " bytes");
        return false;
    }
    if (r.eStatus != FetchStatus::Ok) {
        end = FetchEnded(f.sName, r);
        m_tNotBefore = r.tNotBefore;
        return false;
    }
    return pListed == nullptr || CheckFetchedFile(sRel, sDest, *pListed, end);
}

// One availability check; false when the run ends here.
bool CStageRun::Availability(tagRUN_OUTCOME& end)
{
    int r = m_p->VTUpdateIsUpdateAvailable(&m_wStatus);
    if (r == kResSuccess) {
        m_bMasterChanged = m_bMasterChanged || (m_nAvailabilityChecks == 2 && m_nChecksDone == 0);
        ++m_nChecksDone;
        return true;
    }
    if (r == kResNothing && m_bMasterChanged)
        end = Ended(Outcome::StaleServer, "the master stamp changed but no stream's stamp did");
    else if (r == kResNothing)
        end = Ended(Outcome::NothingToDo);
    else if (r == kResFileBad)
        end = Ended(Outcome::ServerFileBad, "a stamp from the server is not valid");
    else
        end = Ended(Outcome::Failed, "the availability check failed");
    return false;
}

// True when the last update's installed files were altered, which is why planning refused.
bool CStageRun::AlteredFilesRefused()
{
    unsigned char byAltered = 0;
    unsigned int dwError = 0;
    return TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byAltered, &dwError) && byAltered == 1;
}

// One applicability check; false when the run ends here.
bool CStageRun::Applicability(tagRUN_OUTCOME& end)
{
    int r = m_p->VTUpdateIsUpdateApplicable(&m_wStatus);
    if (r == kResSuccess || r == kResMore) {
        m_bPlanned = r == kResSuccess;
        return true;  // with 5 the next listing names the further indexes, or refuses when given up
    }
    if (r == kResNothing)
        end = Ended(Outcome::NothingToDo, "nothing on the server applies to the installed definitions");
    else if (r == kResFileBad)
        end = Ended(Outcome::ServerFileBad, "a type index from the server is not valid");
    else if (AlteredFilesRefused())
        end = Ended(Outcome::Refused);
    else
        end = Ended(Outcome::Failed, "planning the update failed");
    return false;
}

// The first fetched definition file that the library's own reader refuses (header, checksum,
// signature), or "" when all pass: what a failed apply is told apart by.
std::string CStageRun::FirstInvalidDefinitionFile() const
{
    const tagVTVERINFO ver = {};
    for (const std::string& sName : m_vLastNames) {
        std::string sPath = m_o.sDownloadFolder + "/" + sName;
        bool bInx = sName == DEF_INX_NAME;
        CDefFile def(0, &ver);
        CNewLatestINXDefFile inx(0, &ver);
        int nHeader = bInx ? inx.GetHeader(sPath.c_str()) : def.GetHeader(sPath.c_str());
        if (nHeader != DEF_HEADER_APPLICABLE)
            return sName;
    }
    return "";
}

tagRUN_OUTCOME CStageRun::Apply()
{
    int r = m_p->VTUpdateApplyUpdates(&m_wStatus);
    if (r == kResFileBad)
        return Ended(Outcome::ServerFileBad, "a definition file from the server is not valid");
    std::string sInvalid = r == kResSuccess ? "" : FirstInvalidDefinitionFile();
    if (!sInvalid.empty())
        return Ended(Outcome::ServerFileBad, "a definition file from the server is not valid: " + sInvalid);
    if (r == kResNothing)
        return Ended(Outcome::Failed, "the update does not fit the installed definitions");
    if (r != kResSuccess)
        return Ended(Outcome::Failed, "applying the update failed");
    tagRUN_OUTCOME o = Ended(Outcome::Applied);
    if (!m_o.sBackupFolder.empty() && m_p->VTUpdateBackupUpdate(m_o.sBackupFolder.c_str(), &m_wStatus) != 1)
        o.sDetail = "the backup into " + m_o.sBackupFolder + " failed";
    return o;
}

tagRUN_OUTCOME CStageRun::Run()
{
    tagRUN_OUTCOME end;
    while (ListAndFetch(end)) {
        if (m_bPlanned)
            return Apply();
        if (!(m_nChecksDone < m_nAvailabilityChecks ? Availability(end) : Applicability(end)))
            break;
    }
    return end;
}

int CreateObject(const tagRUN_OPTIONS& o, IVTUpdate** ppUpdate)
{
    return CreateVTUpdateObject(o.sInstallFolder.c_str(), o.sDownloadFolder.c_str(), 0, o.nFlatLayout,
                                o.nPathSource, o.nFullUpdate, o.nNotifyEngine, 0u, ppUpdate);
}

// Fetches a file of the tree's root into the download folder and reads it; false with the end of the run.
bool FetchRootFile(CFetcher& fetcher, const tagRUN_OPTIONS& o, const char* pszName, long long nMax, Outcome eTooLong,
                   std::string& sBytes, tagRUN_OUTCOME& end, time_t& tNotBefore)
{
    const std::string sDest = o.sDownloadFolder + "/" + pszName;
    tagFETCH_RESULT r = fetcher.Fetch(pszName, sDest, nMax);
    if (r.eStatus == FetchStatus::Missing)
        end = Ended(Outcome::UnsignedTree, std::string(pszName) + " is missing on the server");
    else if (r.eStatus == FetchStatus::TooLong)
        end = Ended(eTooLong, std::string(pszName) + ": longer than " + std::to_string(nMax) + " bytes");
    else if (r.eStatus != FetchStatus::Ok)
        end = FetchEnded(pszName, r);
    else if (!ReadBoundedFile(sDest, static_cast<size_t>(nMax), sBytes))
        end = Ended(Outcome::Failed, "cannot read " + sDest);
    else
        return true;
    tNotBefore = r.tNotBefore;
    return false;
}

// With a pinned key: reads it, fetches the signed manifest and its signature before anything else and
// verifies them. Without one, says that the tree is not verified. False with the end of the run.
bool EstablishTrust(const tagRUN_OPTIONS& o, CFetcher& fetcher, tagTRUST& t, tagRUN_OUTCOME& end, time_t& tNotBefore)
{
    const std::string sKeyFile = PinnedKeyFile(o.sPublicKey, o.sInstallFolder);
    if (sKeyFile.empty()) {
        fprintf(stderr, "update-client: the server's tree is not verified: no public key is pinned\n");
        return true;
    }
    tagMANIFEST_CHECK c;
    std::string sError;
    if (!ReadPublicKey(sKeyFile, c.sPublicKey, sError)) {
        end = Ended(Outcome::BadKey, sError);
        return false;
    }
    if (!LoadAppliedRelease(o.sDownloadFolder, o.sInstallFolder, c.nApplied, sError)) {
        end = Ended(Outcome::Failed, sError);
        return false;
    }
    if (!FetchRootFile(fetcher, o, SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, Outcome::ManifestTooLarge,
                       c.sManifest, end, tNotBefore) ||
        !FetchRootFile(fetcher, o, SIGNED_SIGNATURE_NAME, kSignatureSize, Outcome::BadSignature, c.sSignature, end,
                       tNotBefore))
        return false;
    c.tNow = time(nullptr);
    t.bPinned = true;
    return VerifyManifest(c, t.manifest, end);
}

// Records the applied release of a signed tree; a failure is told in the outcome's detail.
void RecordRelease(const tagRUN_OPTIONS& o, const tagTRUST& t, tagRUN_OUTCOME& outcome)
{
    std::string sError;
    if (outcome.eOutcome == Outcome::Applied && t.bPinned &&
        !SaveAppliedRelease(o.sDownloadFolder, o.sInstallFolder, t.manifest.nRelease, sError))
        outcome.sDetail += (outcome.sDetail.empty() ? "" : "; ") + sError;
}

} // namespace

bool IsSafeListing(const std::string& sName, const std::string& sFolder)
{
    if (sName.empty() || sName == "." || sName == ".." || sName.find('/') != std::string::npos)
        return false;
    if (sFolder.empty())
        return true;
    size_t nFrom = 0;
    for (;;) {
        size_t nTo = sFolder.find('/', nFrom);
        std::string sPart = sFolder.substr(nFrom, nTo == std::string::npos ? std::string::npos : nTo - nFrom);
        if (sPart.empty() || sPart == "." || sPart == "..")
            return false;
        if (nTo == std::string::npos)
            return true;
        nFrom = nTo + 1;
    }
}

std::string InstalledVersion(const std::string& sInstallFolder)
{
    int nFd = open((sInstallFolder + "/scanver.cnf").c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return "";
    tagVTVERINFO ver;
    ssize_t n = fdio::ReadFull(nFd, &ver, sizeof ver);
    close(nFd);
    if (n != static_cast<ssize_t>(sizeof ver))
        return "";
    char sz[32];
    snprintf(sz, sizeof sz, "%d.%02d", ver.nMajor, ver.nMinor);
    return sz;
}

tagRUN_OUTCOME RunUpdate(const tagRUN_OPTIONS& options, IFetchProgress& progress, time_t& tNotBefore)
{
    CFetcher fetcher(options.sServer, options.fetch, progress);
    tagTRUST trust;
    tagRUN_OUTCOME o;
    IVTUpdate* p = nullptr;
    if (!EstablishTrust(options, fetcher, trust, o, tNotBefore))
        return o;
    if (CreateObject(options, &p) != 1 || p == nullptr)
        return Ended(Outcome::Failed, "the updater object could not be created for " + options.sInstallFolder);
    {
        CStageRun run(options, p, fetcher, trust);
        o = run.Run();
        tNotBefore = run.NotBefore();
    }
    DeleteVTUpdateObject(p);
    RecordRelease(options, trust, o);
    o.sVersion = InstalledVersion(options.sInstallFolder);
    o.bVerified = trust.bPinned;
    return o;
}

tagRUN_OUTCOME RunRepair(const tagRUN_OPTIONS& options)
{
    IVTUpdate* p = nullptr;
    if (CreateObject(options, &p) != 1 || p == nullptr)
        return Ended(Outcome::Failed, "the updater object could not be created for " + options.sInstallFolder);
    DeleteVTUpdateObject(p);
    tagRUN_OUTCOME o = Ended(Outcome::Repaired);
    o.sVersion = InstalledVersion(options.sInstallFolder);
    return o;
}
