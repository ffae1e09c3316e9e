// The run over several servers, in order, with their cool-downs.
#include "mirrors.h"

#include "download_folder.h"
#include "fetch_child.h"
#include "log.h"

namespace {

// Outcomes that blame the server's tree (reached and refused, or not usable) rather than this host.
bool BlamesServer(Outcome e)
{
    for (Outcome t : {Outcome::ServerFileBad, Outcome::Deferred, Outcome::StaleServer, Outcome::UnsignedTree,
                      Outcome::BadSignature, Outcome::BadManifest, Outcome::ManifestTooLarge, Outcome::Expired,
                      Outcome::OlderRelease, Outcome::NotInManifest, Outcome::FileTooLong, Outcome::FileMismatch})
        if (e == t)
            return true;
    return false;
}

// The cool-down of the server that is still running, or nullptr; one further ahead than the longest
// cool-down is damaged and ignored.
const tagCOOLDOWN* CoolingDown(const std::map<std::string, tagCOOLDOWN>& coolDowns, const std::string& sServer,
                               time_t tNow, long nMaxSec)
{
    auto it = coolDowns.find(sServer);
    if (it == coolDowns.end() || it->second.tNotBefore <= tNow)
        return nullptr;
    if (it->second.tNotBefore <= tNow + nMaxSec)
        return &it->second;
    LogLine(LogSeverity::Warning, "ignoring the recorded wait of " + sServer +
                                      ": it lies further ahead than the longest cool-down (damaged)");
    return nullptr;
}

std::string WaitText(const tagCOOLDOWN& c)
{
    return "the server asked to wait until " + UtcText(c.tNotBefore) + (c.sReason.empty() ? "" : " (" + c.sReason + ")");
}

// The end of a run whose every server is cooling down: the earliest time, as a single server's line.
tagRUN_OUTCOME AllCoolingDown(const std::map<std::string, tagCOOLDOWN>& coolDowns, const tagRUN_OPTIONS& o)
{
    const tagCOOLDOWN* pFirst = nullptr;
    for (const std::string& sServer : o.vServers) {
        auto it = coolDowns.find(sServer);
        if (it != coolDowns.end() && (pFirst == nullptr || it->second.tNotBefore < pFirst->tNotBefore))
            pFirst = &it->second;
    }
    return MakeOutcome(Outcome::Deferred, pFirst != nullptr ? WaitText(*pFirst) : "");
}

// One server's turn: the folder emptied of an earlier server's files, then the update from it.
tagRUN_OUTCOME TryServer(const tagRUN_OPTIONS& options, size_t nServer, bool bFirst, IFetcher& fetcher,
                         time_t& tNotBefore)
{
    tagRUN_OPTIONS o = options;
    o.sServer = options.vServers[nServer];
    if (!bFirst)
        EmptyRunFolder(o.sDownloadFolder);
    if (!fetcher.UseServer(nServer))
        return MakeOutcome(Outcome::Failed, "no fetcher for the server " + o.sServer);
    tNotBefore = 0;
    return RunUpdateWith(o, fetcher, tNotBefore);
}

} // namespace

bool MayTryNextServer(const tagRUN_OUTCOME& o)
{
    return !o.bApplyBegun && (BlamesServer(o.eOutcome) || (o.eOutcome == Outcome::Failed && o.bServerFault));
}

std::string SkipReason(const tagRUN_OUTCOME& o)
{
    if (o.eOutcome == Outcome::StaleServer)
        return "stale: " + o.sDetail;
    return std::string(NameOf(o.eOutcome)) + (o.sDetail.empty() ? "" : ": " + o.sDetail);
}

tagRUN_OUTCOME RunOverServers(const tagRUN_OPTIONS& options, IFetcher& fetcher,
                              std::map<std::string, tagCOOLDOWN>& coolDowns, bool bIgnoreCoolDown, time_t& tNotBefore)
{
    const time_t tNow = time(nullptr);
    std::vector<std::string> vSkipped;
    tagRUN_OUTCOME o;
    bool bTried = false;
    for (size_t i = 0; i < options.vServers.size(); ++i) {
        const std::string& sServer = options.vServers[i];
        const tagCOOLDOWN* pCool = bIgnoreCoolDown ? nullptr : CoolingDown(coolDowns, sServer, tNow, options.fetch.nMaxCooldownSec);
        if (pCool != nullptr) {
            vSkipped.push_back(sServer + ": cooling down: " + WaitText(*pCool));
            continue;
        }
        o = TryServer(options, i, !bTried, fetcher, tNotBefore);
        o.sServer = sServer;
        bTried = true;
        if (o.eOutcome == Outcome::Deferred)
            coolDowns[sServer] = {tNotBefore, o.sDetail};
        else
            coolDowns.erase(sServer);
        if (!MayTryNextServer(o))
            break;
        vSkipped.push_back(sServer + ": " + SkipReason(o));
    }
    if (!bTried)
        return AllCoolingDown(coolDowns, options);
    if (MayTryNextServer(o) && !vSkipped.empty() && vSkipped.back().rfind(o.sServer + ": ", 0) == 0)
        vSkipped.pop_back();  // the last server tried is the one the run ends with, not one skipped
    o.vSkipped = vSkipped;
    return o;
}

tagRUN_OUTCOME RunMirrored(const tagRUN_OPTIONS& options, IFetchProgress& progress,
                           std::map<std::string, tagCOOLDOWN>& coolDowns, bool bIgnoreCoolDown, time_t& tNotBefore)
{
    std::string sError;
    std::unique_ptr<IFetcher> fetcher =
        MakeRunFetcher(options.vServers, options.sDownloadFolder, options.fetch, progress, sError);
    if (fetcher == nullptr)
        return MakeOutcome(Outcome::Failed, sError);
    return RunOverServers(options, *fetcher, coolDowns, bIgnoreCoolDown, tNotBefore);
}
