// Rebuilding listed files from cached bases and delta files, and keeping applied files as bases.
#include "delta_fetch.h"

#include <stdio.h>
#include <unistd.h>

#include <system_error>
#include <thread>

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

// Writes the rebuilt sTarget to sDest while a second thread digests it; true when the write succeeded
// and the SHA-256 is sSha256, else nothing is left at sDest. A download like the others: not flushed,
// as the apply flushes what it installs from it.
bool WriteChecked(const std::string& sDest, const std::string& sTarget, const std::string& sSha256)
{
    std::string sDigest;
    std::thread hasher;
    try {
        hasher = std::thread([&sDigest, &sTarget] { sDigest = Sha256Hex(sTarget); });
    } catch (const std::system_error&) {
        sDigest = Sha256Hex(sTarget);  // no thread to spare: one after the other
    }
    const bool bWritten = WriteNewFile(sDest, sTarget, UPDATE_MODE_FILE, FileFlush::No);
    if (hasher.joinable())
        hasher.join();
    if (bWritten && sDigest == sSha256)
        return true;
    unlink(sDest.c_str());
    return false;
}

// The result of a file rebuilt from a delta: its bytes were checked against the listing before they
// were written to the run's private folder, so they are not digested a second time.
tagFETCH_RESULT Rebuilt(const tagSIGNED_FILE& listed)
{
    tagFETCH_RESULT r;
    r.eStatus = FetchStatus::Ok;
    r.nBytes = listed.nSize;
    r.bChecked = true;
    return r;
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
    if (m_tried.insert(sRelPath).second && FetchAsDelta(sRelPath, sDest, it->second))
        return Rebuilt(it->second);
    tagFETCH_RESULT r = m_inner.Fetch(sRelPath, sDest, nMaxBytes, eCache);
    if (r.eStatus == FetchStatus::Ok)
        Remember(sRelPath, sDest, it->second);
    return r;
}

void CDeltaFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                             const FetchSettled& settled)
{
    if (!m_bOn)
        return m_inner.FetchAll(vRequests, vResults, settled);
    vResults.assign(vRequests.size(), NotFetched());
    std::vector<bool> vRebuilt(vRequests.size(), false);
    for (size_t i = 0; i < vRequests.size(); ++i)
        vRebuilt[i] = FetchRebuilt(vRequests[i], vResults[i]);
    const size_t nEnd = FetchWhole(vRequests, vRebuilt, vResults, settled);
    for (size_t i = nEnd; i < vRequests.size(); ++i)
        if (vRebuilt[i]) {  // after the end of the batch nothing of a later request is left
            unlink(vRequests[i].sDest.c_str());
            vResults[i] = NotFetched();
        }
}

// Rebuilds the requested file from a delta when the manifest offers one from a cached base; true with
// an Ok result when it did.
bool CDeltaFetcher::FetchRebuilt(const tagFETCH_REQUEST& q, tagFETCH_RESULT& r)
{
    auto it = m_trust.manifest.files.find(q.sRelPath);
    if (it == m_trust.manifest.files.end() || !m_tried.insert(q.sRelPath).second ||
        !FetchAsDelta(q.sRelPath, q.sDest, it->second))
        return false;
    r = Rebuilt(it->second);
    return true;
}

// The requests not rebuilt go to the run's fetcher as one batch; every result is settled in request
// order, the rebuilt ones among them. Returns the index after the result that ended the batch (the
// request count when none did).
size_t CDeltaFetcher::FetchWhole(const std::vector<tagFETCH_REQUEST>& vRequests, const std::vector<bool>& vRebuilt,
                                 std::vector<tagFETCH_RESULT>& vResults, const FetchSettled& settled)
{
    std::vector<tagFETCH_REQUEST> vWhole;  // the requests left for whole files, in order ...
    std::vector<size_t> vIndex;            // ... and their places in vRequests
    for (size_t i = 0; i < vRequests.size(); ++i)
        if (!vRebuilt[i]) {
            vWhole.push_back(vRequests[i]);
            vIndex.push_back(i);
        }
    size_t nNext = 0;     // the next request to settle
    bool bEnded = false;  // a result ended the batch
    auto settle = [&](size_t i, const tagFETCH_RESULT& r) {
        bEnded = !(settled ? settled(i, r) : true) || r.eStatus != FetchStatus::Ok;
        nNext = i + 1;
    };
    auto settleRebuiltBefore = [&](size_t nStop) {
        while (!bEnded && nNext < nStop && vRebuilt[nNext])
            settle(nNext, vResults[nNext]);
    };
    std::vector<tagFETCH_RESULT> vSome;
    m_inner.FetchAll(vWhole, vSome, [&](size_t j, const tagFETCH_RESULT& r) {
        settleRebuiltBefore(vIndex[j]);
        if (bEnded)
            return false;
        auto it = m_trust.manifest.files.find(vWhole[j].sRelPath);
        if (r.eStatus == FetchStatus::Ok && it != m_trust.manifest.files.end())
            Remember(vWhole[j].sRelPath, vWhole[j].sDest, it->second);
        settle(vIndex[j], r);
        return !bEnded;
    });
    for (size_t j = 0; j < vSome.size(); ++j)
        vResults[vIndex[j]] = vSome[j];
    settleRebuiltBefore(vResults.size());
    return bEnded ? nNext : vResults.size();
}

// Tries each delta of the file whose base is cached; true once the destination holds the listed file.
bool CDeltaFetcher::FetchAsDelta(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed)
{
    for (const tagSIGNED_DELTA& d : m_trust.manifest.deltas) {
        std::string sBase, sTarget;
        if (d.sPath != sRelPath || !m_cache.Find(d.sBaseSha256, sBase))
            continue;
        if (!Rebuild(d, sBase, sDest, sTarget) || !WriteChecked(sDest, sTarget, d.sSha256)) {
            if (Sha256Hex(sBase) != d.sBaseSha256)
                m_cache.Drop(d.sBaseSha256);  // the cached base itself is damaged
            continue;
        }
        ++m_nDeltaFiles;
        m_nSaved += listed.nSize - d.nDeltaSize;
        Remember(sRelPath, sDest, listed);
        return true;
    }
    return false;
}

// Fetches the delta file into sDest (bounded by its listed size, then read back and removed) and
// rebuilds the target into sTarget, of the listed size; true when the delta matches its listing and
// the frame rebuilds (its own checksum included). The target's digest is checked as it is written.
bool CDeltaFetcher::Rebuild(const tagSIGNED_DELTA& d, const std::string& sBase, const std::string& sDest,
                            std::string& sTarget)
{
    std::string sDelta;
    tagFETCH_RESULT r = m_inner.Fetch(d.sDeltaPath, sDest, d.nDeltaSize, FetchCache::Any);
    if (r.eStatus != FetchStatus::Ok || !TakeChecked(sDest, d.nDeltaSize, d.sDeltaSha256, sDelta))
        return false;
    return d.nSize >= 0 && ApplyDelta(sBase, sDelta, static_cast<size_t>(d.nSize), sTarget) == DeltaStatus::Ok;
}

// A whole or rebuilt file at sDest, as checked against its listing, waits there for the apply; only its
// place is kept now, so a large update holds no file in memory.
void CDeltaFetcher::Remember(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed)
{
    if (IsDefinitionFile(sRelPath) && listed.nSize >= 0 && static_cast<uint64_t>(listed.nSize) <= m_nCacheBytes)
        m_fetched[sRelPath] = {sDest, listed};
}

// Puts the remembered files still at their places with their listed sizes into the cache. Each was
// checked against its listing when fetched and nothing changes it after the apply; an entry damaged
// all the same only costs a whole-file download later, and a full or failing cache only later deltas.
void CDeltaFetcher::KeepFetched()
{
    std::vector<CDeltaCache::tagFILE> files;
    for (const auto& f : m_fetched)
        files.push_back({f.second.second.sSha256, f.second.first, static_cast<uint64_t>(f.second.second.nSize)});
    (void)m_cache.PutFiles(files);
}

void CDeltaFetcher::Finish(tagRUN_OUTCOME& o)
{
    if (m_bOn && o.eOutcome == Outcome::Applied)
        KeepFetched();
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
