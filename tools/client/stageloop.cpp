// The stage loop of the reference host over the updater interface: list, fetch, check, until the
// update is planned; then apply.
#include "stageloop.h"

#include <cstring>
#include <vector>

#include "download_bounds.h"
#include "download_folder.h"
#include "fetch_child.h"
#include "installed.h"
#include "transport.h"
#include "tree_fetch.h"
#include "trust.h"
#include "tree_path.h"
#include "txupdate_api.h"
#include "vtupdate_api.h"

namespace {

// The master stamp, listed first when the library checks the connection type's folder.
constexpr char kMasterStampName[] = "index.bin";
// Stamps end so; a listing of stamps is followed by the availability check, any other by applicability.
constexpr char kStampSuffix[] = ".bin";

// One listed file, copied out of the library's list.
struct tagLISTED {
    std::string sName;    // name in the download folder
    std::string sFolder;  // server folder, empty in the flat layout
};

// One listed file as fetched: where from, where to, its bound and its manifest entry (null when none).
struct tagPLANNED {
    std::string sName;                         // name in the download folder
    tagFETCH_REQUEST request;                  // its fetch
    const tagSIGNED_FILE* pListed = nullptr;   // its entry in the signed manifest
};

std::string Bounded(const char* p, size_t nMax) { return std::string(p, strnlen(p, nMax)); }

bool EndsWith(const std::string& s, const char* pszTail)
{
    size_t n = strlen(pszTail);
    return s.size() >= n && s.compare(s.size() - n, n, pszTail) == 0;
}

// The driver of one run: which check follows each listing, and what ended the run.
class CStageRun {
public:
    CStageRun(const tagRUN_OPTIONS& o, IVTUpdate* p, IFetcher& fetcher, const tagTRUST& trust)
        : m_o(o), m_p(p), m_fetcher(fetcher), m_trust(trust)
    {
    }
    tagRUN_OUTCOME Run();
    time_t NotBefore() const { return m_tNotBefore; }
    // True when the run ended on a stale stamp (the library's availability check).
    bool StaleStamp() const { return m_bStaleStamp; }

private:
    bool List(std::vector<tagLISTED>& files, tagRUN_OUTCOME& end);
    bool FetchAll(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end);
    bool Plan(const std::vector<tagLISTED>& files, std::vector<tagPLANNED>& vPlanned, tagRUN_OUTCOME& end) const;
    bool FetchFrom(const std::vector<tagPLANNED>& vPlanned, size_t& nFrom, tagRUN_OUTCOME& end);
    bool Settle(const tagPLANNED& p, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end, bool& bAgain);
    bool SettleListed(const tagPLANNED& p, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end, bool& bAgain);
    bool Ended(const std::string& sName, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end);
    bool Check(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end);
    bool Availability(bool bMasterListed, tagRUN_OUTCOME& end);
    bool Applicability(tagRUN_OUTCOME& end);
    tagRUN_OUTCOME Apply();
    std::string FirstInvalidDefinitionFile() const;

    const tagRUN_OPTIONS& m_o;       // the run's options
    IVTUpdate* m_p;                  // the updater object (owned by the caller)
    IFetcher& m_fetcher;             // downloads of this run
    const tagTRUST& m_trust;         // the signed manifest the files are checked against
    bool m_bMasterChanged = false;   // the master stamp was listed and announced a change
    bool m_bPlanned = false;         // definition files are planned (stage 11)
    std::vector<std::string> m_vLastNames;  // names of the last list fetched
    time_t m_tNotBefore = 0;         // when a fetch was deferred: the server's time
    bool m_bStaleStamp = false;      // the master stamp changed but no stream's stamp did
    unsigned short m_wStatus = 0;    // status word the protocol operations take
};

// Copies out the library's list of files to fetch; false with the end of the run.
bool CStageRun::List(std::vector<tagLISTED>& files, tagRUN_OUTCOME& end)
{
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    int r = m_p->VTUpdateGetFileNamesToDownload(&pList, &nCount, &m_wStatus);
    if (r != VTUPDATE_SUCCESS) {
        end = MakeOutcome(Outcome::Failed, r == VTUPDATE_WRONG_STAGE ? "the update's index requirements cannot be met"
                                                                     : "the updater could not list the files to fetch");
        return false;
    }
    for (int i = 0; pList != nullptr && i < nCount; ++i)
        files.push_back({Bounded(pList[i].szFileName, sizeof pList[i].szFileName),
                         Bounded(pList[i].szFolder, sizeof pList[i].szFolder)});
    if (pList != nullptr)
        m_p->VTUpdateFreeFileNamesToDownload(pList, nCount, &m_wStatus);
    m_vLastNames.clear();
    for (const tagLISTED& f : files)
        m_vLastNames.push_back(f.sName);
    return true;
}

// Fetches the listed files as batches; a listing refused (an unsafe name, a file the manifest does
// not list) ends the run once the files before it are fetched, as one after the other would.
bool CStageRun::FetchAll(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end)
{
    std::vector<tagPLANNED> vPlanned;
    tagRUN_OUTCOME refused;
    const bool bAllPlanned = Plan(files, vPlanned, refused);
    for (size_t nFrom = 0; nFrom < vPlanned.size();)
        if (!FetchFrom(vPlanned, nFrom, end))
            return false;
    end = bAllPlanned ? end : refused;
    return bAllPlanned;
}

// The fetches of the listed files up to the first refused listing; false with why it was refused.
bool CStageRun::Plan(const std::vector<tagLISTED>& files, std::vector<tagPLANNED>& vPlanned, tagRUN_OUTCOME& end) const
{
    for (const tagLISTED& f : files) {
        if (!IsSafeListing(f.sName, f.sFolder)) {
            end = MakeOutcome(Outcome::ServerFileBad, "refusing the listed name \"" + f.sFolder + "/" + f.sName + "\"");
            return false;
        }
        tagPLANNED p;
        p.sName = f.sName;
        p.request.sRelPath = tagTREE_LAYOUT{m_o.nFlatLayout == 1, ""}.InFolder(f.sFolder, f.sName);
        p.request.sDest = m_o.sDownloadFolder + "/" + f.sName;
        auto it = m_trust.manifest.files.find(p.request.sRelPath);
        if (m_trust.bPinned && it == m_trust.manifest.files.end()) {
            end = MakeOutcome(Outcome::NotInManifest, p.request.sRelPath);
            return false;
        }
        p.pListed = it != m_trust.manifest.files.end() ? &it->second : nullptr;
        p.request.nMaxBytes = p.pListed != nullptr ? p.pListed->nSize : LargestDownload(f.sName, m_o.fetch);
        vPlanned.push_back(p);
    }
    return true;
}

// One batch from nFrom on, each file judged as its result comes; the batch ends at the first file that
// did not pass. A listed file that may have met a cache's stale copy is fetched once more, revalidated,
// and the next batch starts after it (nFrom). False with the end of the run.
bool CStageRun::FetchFrom(const std::vector<tagPLANNED>& vPlanned, size_t& nFrom, tagRUN_OUTCOME& end)
{
    std::vector<tagFETCH_REQUEST> vRequests;
    for (size_t i = nFrom; i < vPlanned.size(); ++i)
        vRequests.push_back(vPlanned[i].request);
    size_t nStopped = vPlanned.size();
    bool bAgain = false;
    std::vector<tagFETCH_RESULT> vResults;
    m_fetcher.FetchAll(vRequests, vResults, [&](size_t i, const tagFETCH_RESULT& r) {
        if (nStopped < vPlanned.size() || Settle(vPlanned[nFrom + i], r, end, bAgain))
            return true;
        nStopped = nFrom + i;
        return false;
    });
    if (nStopped == vPlanned.size()) {
        nFrom = nStopped;
        return true;
    }
    const tagPLANNED& p = vPlanned[nStopped];
    nFrom = nStopped + 1;
    return bAgain && SettleListed(p, m_fetcher.Fetch(p.request.sRelPath, p.request.sDest, p.request.nMaxBytes,
                                                     FetchCache::Revalidate), end, bAgain);
}

// Judges one fetched file: true when it passed; else false with the end of the run, and bAgain when a
// listed file is worth one fetch more that asks caches to revalidate.
bool CStageRun::Settle(const tagPLANNED& p, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end, bool& bAgain)
{
    bAgain = false;
    if (p.pListed != nullptr)
        return SettleListed(p, r, end, bAgain);
    if (r.eStatus == FetchStatus::TooLong) {
        const long long nMax = p.request.nMaxBytes;
        end = MakeOutcome(Outcome::ServerFileBad,
                          p.sName + ": longer than " + std::to_string(nMax) + (nMax == 1 ? " byte" : " bytes") + ", cut off");
        return false;
    }
    return !Ended(p.sName, r, end);
}

// True, with the end of the run, when the fetch did not succeed.
bool CStageRun::Ended(const std::string& sName, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end)
{
    if (r.eStatus == FetchStatus::Ok)
        return false;
    end = OutcomeOfFetch(sName, r);
    m_tNotBefore = r.tNotBefore;
    return true;
}

// A listed file is checked against its entry: a mismatch, an overlong body or a 404 may be a cache's
// stale copy (bAgain).
bool CStageRun::SettleListed(const tagPLANNED& p, const tagFETCH_RESULT& r, tagRUN_OUTCOME& end, bool& bAgain)
{
    const std::string& sRel = p.request.sRelPath;
    if (r.eStatus == FetchStatus::Ok && (r.bChecked || CheckFetchedFile(sRel, p.request.sDest, *p.pListed, end)))
        return true;
    if (r.eStatus == FetchStatus::TooLong)
        end = MakeOutcome(Outcome::FileTooLong, sRel + ": listed with " + std::to_string(p.pListed->nSize) + " bytes");
    else if (r.eStatus != FetchStatus::Ok)
        Ended(BaseName(sRel), r, end);
    bAgain = r.eStatus == FetchStatus::Ok || r.eStatus == FetchStatus::TooLong || r.eStatus == FetchStatus::Missing;
    return false;
}

// The check that follows a fetched listing; false when the run ends here.
bool CStageRun::Check(const std::vector<tagLISTED>& files, tagRUN_OUTCOME& end)
{
    bool bStamps = !files.empty(), bMaster = false;
    for (const tagLISTED& f : files) {
        bStamps = bStamps && EndsWith(f.sName, kStampSuffix);
        bMaster = bMaster || f.sName == kMasterStampName;
    }
    return bStamps ? Availability(bMaster, end) : Applicability(end);
}

// One availability check; false when the run ends here.
bool CStageRun::Availability(bool bMasterListed, tagRUN_OUTCOME& end)
{
    int r = m_p->VTUpdateIsUpdateAvailable(&m_wStatus);
    if (r == VTUPDATE_SUCCESS) {
        m_bMasterChanged = m_bMasterChanged || bMasterListed;
        return true;
    }
    m_bStaleStamp = r == VTUPDATE_NOTHING_TO_DO && m_bMasterChanged;
    if (m_bStaleStamp)
        end = MakeOutcome(Outcome::StaleServer, "the master stamp changed but no stream's stamp did");
    else if (r == VTUPDATE_NOTHING_TO_DO)
        end = MakeOutcome(Outcome::NothingToDo);
    else if (r == VTUPDATE_FILE_INVALID)
        end = MakeOutcome(Outcome::ServerFileBad, "a stamp from the server is not valid");
    else
        end = MakeOutcome(Outcome::Failed, "the availability check failed");
    return false;
}

// True when the last update's installed files were altered, which is why planning refused.
bool AlteredFilesRefused()
{
    unsigned char byAltered = 0;
    unsigned int dwError = 0;
    return TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byAltered, &dwError) && byAltered == 1;
}

// One applicability check; false when the run ends here.
bool CStageRun::Applicability(tagRUN_OUTCOME& end)
{
    int r = m_p->VTUpdateIsUpdateApplicable(&m_wStatus);
    if (r == VTUPDATE_SUCCESS || r == VTUPDATE_MORE_INDEXES) {
        m_bPlanned = r == VTUPDATE_SUCCESS;
        return true;  // with more indexes the next listing names them, or refuses when given up
    }
    if (r == VTUPDATE_NOTHING_TO_DO)
        end = MakeOutcome(Outcome::NothingToDo, "nothing on the server applies to the installed definitions");
    else if (r == VTUPDATE_FILE_INVALID)
        end = MakeOutcome(Outcome::ServerFileBad, "a type index from the server is not valid");
    else if (AlteredFilesRefused())
        end = MakeOutcome(Outcome::Refused);
    else
        end = MakeOutcome(Outcome::Failed, "planning the update failed");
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
    if (r == VTUPDATE_FILE_INVALID)
        return MakeOutcome(Outcome::ServerFileBad, "a definition file from the server is not valid");
    std::string sInvalid = r == VTUPDATE_SUCCESS ? "" : FirstInvalidDefinitionFile();
    if (!sInvalid.empty())
        return MakeOutcome(Outcome::ServerFileBad, "a definition file from the server is not valid: " + sInvalid);
    if (r == VTUPDATE_NOTHING_TO_DO)
        return MakeOutcome(Outcome::Failed, "the update does not fit the installed definitions");
    if (r != VTUPDATE_SUCCESS)
        return MakeOutcome(Outcome::Failed, "applying the update failed");
    tagRUN_OUTCOME o = MakeOutcome(Outcome::Applied);
    if (!m_o.sBackupFolder.empty() && m_p->VTUpdateBackupUpdate(m_o.sBackupFolder.c_str(), &m_wStatus) != 1)
        o.sDetail = "the backup into " + m_o.sBackupFolder + " failed";
    return o;
}

tagRUN_OUTCOME CStageRun::Run()
{
    tagRUN_OUTCOME end;
    std::vector<tagLISTED> files;
    while (List(files, end) && FetchAll(files, end)) {
        if (m_bPlanned) {
            tagRUN_OUTCOME o = Apply();
            o.bApplyBegun = true;
            return o;
        }
        if (!Check(files, end))
            break;
        files.clear();
    }
    return end;
}

int CreateObject(const tagRUN_OPTIONS& o, IVTUpdate** ppUpdate)
{
    return CreateVTUpdateObject(o.sInstallFolder.c_str(), o.sDownloadFolder.c_str(), 0, o.nFlatLayout,
                                o.nPathSource, o.nFullUpdate, o.nNotifyEngine, 0u, ppUpdate);
}

tagTRUST_FOLDERS TrustFolders(const tagRUN_OPTIONS& o)
{
    return {o.sPublicKey, o.sInstallFolder, o.sDownloadFolder, o.sStateFolder, o.vServers.size() > 1};
}

// One pass of the run: trust, then the stage loop over the tree's files; bStaleStamp tells whether it
// ended on a stale stamp.
tagRUN_OUTCOME RunPass(const tagRUN_OPTIONS& options, IFetcher& fetcher, time_t& tNotBefore, bool& bStaleStamp)
{
    tagTRUST trust;
    tagRUN_OUTCOME o;
    IVTUpdate* p = nullptr;
    CTreeFetcher tree(fetcher);
    if (options.bRevalidateAll)
        tree.RevalidateAll();
    if (!EstablishTrust(TrustFolders(options), tree, trust, o, tNotBefore))
        return o;
    if (trust.bPinned)
        tree.SetRoot(trust.manifest.sRoot);
    else
        tree.FindRootWhenMissing();
    if (CreateObject(options, &p) != 1 || p == nullptr)
        return MakeOutcome(Outcome::Failed, "the updater object could not be created for " + options.sInstallFolder);
    CDeltaFetcher deltas(tree, trust, options.sStateFolder, options.deltas);
    {
        CStageRun run(options, p, deltas, trust);
        o = run.Run();
        tNotBefore = run.NotBefore();
        bStaleStamp = run.StaleStamp();
    }
    DeleteVTUpdateObject(p);
    deltas.Finish(o);
    RecordRelease(TrustFolders(options), trust, o);
    o.sVersion = InstalledVersion(options.sInstallFolder);
    o.bVerified = trust.bPinned;
    return o;
}

} // namespace

bool IsSafeListing(const std::string& sName, const std::string& sFolder)
{
    return IsBareName(sName) && (sFolder.empty() || IsTreeFolder(sFolder));
}

tagRUN_OUTCOME RunUpdateWith(const tagRUN_OPTIONS& options, IFetcher& fetcher, time_t& tNotBefore)
{
    bool bStaleStamp = false;
    tagRUN_OUTCOME o = RunPass(options, fetcher, tNotBefore, bStaleStamp);
    if (!bStaleStamp || options.bRevalidateAll)
        return o;
    tagRUN_OPTIONS again = options;  // a cache may have handed an old stamp: once more, revalidated
    again.bRevalidateAll = true;
    EmptyRunFolder(options.sDownloadFolder);
    return RunPass(again, fetcher, tNotBefore, bStaleStamp);
}

tagRUN_OUTCOME RunUpdate(const tagRUN_OPTIONS& options, IFetchProgress& progress, time_t& tNotBefore)
{
    std::string sError;
    std::vector<std::string> vServers = options.vServers.empty() ? std::vector<std::string>{options.sServer}
                                                                 : options.vServers;
    std::unique_ptr<IFetcher> fetcher =
        MakeRunFetcher(vServers, options.sDownloadFolder, options.fetch, progress, sError);
    if (fetcher == nullptr)
        return MakeOutcome(Outcome::Failed, sError);
    return RunUpdateWith(options, *fetcher, tNotBefore);
}

tagRUN_OUTCOME RunRepair(const tagRUN_OPTIONS& options)
{
    IVTUpdate* p = nullptr;
    if (CreateObject(options, &p) != 1 || p == nullptr)
        return MakeOutcome(Outcome::Failed, "the updater object could not be created for " + options.sInstallFolder);
    DeleteVTUpdateObject(p);
    tagRUN_OUTCOME o = MakeOutcome(Outcome::Repaired);
    o.sVersion = InstalledVersion(options.sInstallFolder);
    return o;
}
