// Rebuilding listed files from cached bases and delta files, and keeping applied files as bases.
#include "delta_fetch.h"

#include <stdio.h>
#include <unistd.h>

#include "delta.h"
#include "durable_file.h"
#include "log.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

bool EndsWith(const std::string& s, const char* pszTail)
{
    const std::string sTail = pszTail;
    return s.size() >= sTail.size() && s.compare(s.size() - sTail.size(), sTail.size(), sTail) == 0;
}

// Stamps (".bin") and type indexes ("...index.dat") are small and change every release: not bases.
bool IsDefinitionFile(const std::string& sRelPath)
{
    return !EndsWith(sRelPath, ".bin") && !EndsWith(sRelPath, "index.dat");
}

// Reads the fetched file at sPath into sBytes (at most nSize bytes) and removes it; true when it has
// exactly nSize bytes with that SHA-256.
bool TakeChecked(const std::string& sPath, long long nSize, const std::string& sSha256, std::string& sBytes)
{
    bool bRead = nSize >= 0 && ReadUntrustedFile(sPath, static_cast<size_t>(nSize), sBytes) == ReadStatus::Ok;
    unlink(sPath.c_str());
    return bRead && sBytes.size() == static_cast<size_t>(nSize) && Sha256Hex(sBytes) == sSha256;
}

} // namespace

CDeltaFetcher::CDeltaFetcher(IFetcher& inner, const tagTRUST& trust, const std::string& sStateFolder,
                             const tagDELTA_SETTINGS& settings)
    : m_inner(inner), m_trust(trust), m_nCacheBytes(settings.nCacheBytes)
{
    if (!trust.bPinned || sStateFolder.empty() || settings.bNoDeltas || settings.nCacheBytes == 0)
        return;
    std::string sError;
    m_bOn = m_cache.Open(sStateFolder, settings.nCacheBytes, sError);
    if (!m_bOn)
        LogLine(LogSeverity::Warning, "update-client: no deltas in this run: " + sError);
}

tagFETCH_RESULT CDeltaFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                     FetchCache eCache)
{
    auto it = m_trust.manifest.files.find(sRelPath);
    if (!m_bOn || it == m_trust.manifest.files.end())
        return m_inner.Fetch(sRelPath, sDest, nMaxBytes, eCache);
    if (m_tried.insert(sRelPath).second && FetchAsDelta(sRelPath, sDest, it->second)) {
        tagFETCH_RESULT r;
        r.eStatus = FetchStatus::Ok;
        r.nBytes = it->second.nSize;
        return r;
    }
    tagFETCH_RESULT r = m_inner.Fetch(sRelPath, sDest, nMaxBytes, eCache);
    if (r.eStatus == FetchStatus::Ok)
        Remember(sRelPath, sDest, it->second);
    return r;
}

// Tries each delta of the file whose base is cached; true once the destination holds the listed file.
bool CDeltaFetcher::FetchAsDelta(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed)
{
    for (const tagSIGNED_DELTA& d : m_trust.manifest.deltas) {
        std::string sBase, sTarget;
        if (d.sPath != sRelPath || !m_cache.Find(d.sBaseSha256, sBase) || !Rebuild(d, sBase, sDest, sTarget))
            continue;
        if (!WriteNewFile(sDest, sTarget, UPDATE_MODE_FILE)) {
            unlink(sDest.c_str());
            return false;
        }
        ++m_nDeltaFiles;
        m_nSaved += listed.nSize - d.nDeltaSize;
        Keep(sRelPath, listed.sSha256, std::move(sTarget));
        return true;
    }
    return false;
}

// Fetches the delta file into sDest (bounded by its listed size, then read back and removed) and
// rebuilds the target into sTarget; true only when both match their listings.
bool CDeltaFetcher::Rebuild(const tagSIGNED_DELTA& d, const std::string& sBase, const std::string& sDest,
                            std::string& sTarget)
{
    std::string sDelta;
    tagFETCH_RESULT r = m_inner.Fetch(d.sDeltaPath, sDest, d.nDeltaSize, FetchCache::Any);
    if (r.eStatus != FetchStatus::Ok || !TakeChecked(sDest, d.nDeltaSize, d.sDeltaSha256, sDelta))
        return false;
    if (d.nSize < 0 || ApplyDelta(sBase, sDelta, static_cast<size_t>(d.nSize), sTarget) != DeltaStatus::Ok)
        return false;
    return Sha256Hex(sTarget) == d.sSha256;
}

// A whole file fetched: its bytes, as checked against the listing, wait for the apply.
void CDeltaFetcher::Remember(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed)
{
    if (!IsDefinitionFile(sRelPath) || listed.nSize < 0 || static_cast<uint64_t>(listed.nSize) > m_nCacheBytes)
        return;
    std::string sBytes;
    if (ReadUntrustedFile(sDest, static_cast<size_t>(listed.nSize), sBytes) == ReadStatus::Ok &&
        Sha256Hex(sBytes) == listed.sSha256)
        Keep(sRelPath, listed.sSha256, std::move(sBytes));
}

void CDeltaFetcher::Keep(const std::string& sRelPath, const std::string& sSha256, std::string&& sBytes)
{
    if (IsDefinitionFile(sRelPath) && sBytes.size() <= m_nCacheBytes)
        m_fetched[sRelPath] = {sSha256, std::move(sBytes)};
}

void CDeltaFetcher::Finish(tagRUN_OUTCOME& o)
{
    if (m_bOn && o.eOutcome == Outcome::Applied)
        for (const auto& f : m_fetched)
            m_cache.Put(f.second.first, f.second.second);  // a full or failing cache only costs later deltas
    m_fetched.clear();
    o.nDeltaFiles = m_nDeltaFiles;
    o.nDeltaBytesSaved = m_nSaved;
    if (m_nDeltaFiles == 0)
        return;
    std::string sText = std::to_string(m_nDeltaFiles) + (m_nDeltaFiles == 1 ? " file" : " files") +
                        " as deltas, " + ByteText(m_nSaved) + " saved";
    o.sDetail += (o.sDetail.empty() ? "" : "; ") + sText;
}

std::string ByteText(long long nBytes)
{
    const char* units[] = {"KiB", "MiB", "GiB"};
    if (nBytes < 1024)
        return std::to_string(nBytes) + (nBytes == 1 ? " byte" : " bytes");
    double d = static_cast<double>(nBytes) / 1024;
    size_t i = 0;
    for (; d >= 1024 && i + 1 < sizeof units / sizeof units[0]; ++i)
        d /= 1024;
    char sz[32];
    snprintf(sz, sizeof sz, "%.1f %s", d, units[i]);
    return sz;
}
