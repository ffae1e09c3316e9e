// Listed paths to server paths, and the unverified look at a snapshot tree's root.
#include "tree_fetch.h"

#include <unistd.h>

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
