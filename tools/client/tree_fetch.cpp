// Listed paths to server paths, and the unverified look at a snapshot tree's root.
#include "tree_fetch.h"

#include <unistd.h>

#include <algorithm>

#include "log.h"
#include "untrusted_file.h"
#include "update_config.h"

tagFETCH_RESULT CTreeFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                    FetchCache eCache)
{
    const FetchCache e = m_bRevalidateAll ? FetchCache::Revalidate : eCache;
    tagFETCH_RESULT r = m_inner.Fetch(ServerPath(m_root, sRelPath), sDest, nMaxBytes, e);
    if (r.eStatus == FetchStatus::Missing && m_bFindRoot && m_root.sRoot.empty() && !m_bLooked &&
        LookUpRoot(sDest))
        r = m_inner.Fetch(ServerPath(m_root, sRelPath), sDest, nMaxBytes, e);
    return r;
}

void CTreeFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                            const FetchSettled& settled)
{
    vResults.assign(vRequests.size(), NotFetched());
    size_t nMissing = vRequests.size();
    FetchFrom(vRequests, 0, vResults, settled, nMissing);
    if (nMissing < vRequests.size() && LookUpRoot(vRequests[nMissing].sDest)) {
        size_t nAgain = vRequests.size();
        FetchFrom(vRequests, nMissing, vResults, settled, nAgain);
    } else if (nMissing < vRequests.size() && settled) {
        settled(nMissing, vResults[nMissing]);
        for (size_t i = nMissing + 1; i < vRequests.size(); ++i)
            settled(i, vResults[i]);
    }
}

// Fetches the requests from nFrom on under the tree's root into their places in vResults. A first
// missing file that may mean an unverified snapshot tree ends the batch unreported, its index in nMissing.
void CTreeFetcher::FetchFrom(const std::vector<tagFETCH_REQUEST>& vRequests, size_t nFrom,
                             std::vector<tagFETCH_RESULT>& vResults, const FetchSettled& settled, size_t& nMissing)
{
    std::vector<tagFETCH_REQUEST> vMapped(vRequests.begin() + static_cast<long>(nFrom), vRequests.end());
    for (tagFETCH_REQUEST& q : vMapped) {
        q.sRelPath = ServerPath(m_root, q.sRelPath);
        q.eCache = m_bRevalidateAll ? FetchCache::Revalidate : q.eCache;
    }
    const bool bMayLook = m_bFindRoot && m_root.sRoot.empty() && !m_bLooked;
    bool bHeld = false;
    std::vector<tagFETCH_RESULT> vSome;
    m_inner.FetchAll(vMapped, vSome, [&](size_t i, const tagFETCH_RESULT& r) {
        if (bMayLook && !bHeld && r.eStatus == FetchStatus::Missing) {
            bHeld = true;
            nMissing = nFrom + i;
            return false;
        }
        return bHeld || !settled || settled(nFrom + i, r);
    });
    std::copy(vSome.begin(), vSome.end(), vResults.begin() + static_cast<long>(nFrom));
}

// Reads the root manifest into sScratch (removed again) for its release folder; true when it names one.
bool CTreeFetcher::LookUpRoot(const std::string& sScratch)
{
    m_bLooked = true;
    std::string sBytes, sField;
    tagSIGNED_MANIFEST m;
    bool bRead = m_inner.Fetch(SIGNED_MANIFEST_NAME, sScratch, UPDATE_SIGNED_MANIFEST_MAX_SIZE,
                               FetchCache::Revalidate).eStatus == FetchStatus::Ok &&
                 ReadUntrustedFile(sScratch, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sBytes) == ReadStatus::Ok;
    unlink(sScratch.c_str());
    if (!bRead || !ParseManifest(sBytes, m, sField) || m.sRoot.empty())
        return false;
    m_root.sRoot = m.sRoot;
    LogLine(LogSeverity::Warning, "update-client: the server's tree keeps its files in " + m.sRoot +
                                      " (read from the unverified manifest.json)");
    return true;
}
