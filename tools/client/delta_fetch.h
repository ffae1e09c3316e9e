// Definition files fetched as deltas: with a pinned key, a listed file that the signed manifest offers
// as a delta from a file in the host's cache is rebuilt from the cached base and a small delta file;
// on anything short of a rebuilt file that matches its listing, the whole file is fetched as before.
// After an applied update the fetched definition files become the cache's newest entries.
#ifndef DELTA_FETCH_H
#define DELTA_FETCH_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "delta_cache.h"
#include "fetch.h"
#include "outcome.h"
#include "trust.h"

// Whether and how a run uses deltas, from the command line.
struct tagDELTA_SETTINGS {
    bool bNoDeltas = false;                                 // --no-deltas: whole files only, no cache
    uint64_t nCacheBytes = DELTA_CACHE_DEFAULT_MAX_BYTES;   // --cache-size: the cache's bound; 0 disables
};

// An IFetcher over the run's fetcher (listed paths) that rebuilds listed files from deltas.
class CDeltaFetcher : public IFetcher {
public:
    // Uses deltas only with a pinned key, a state folder and the settings on; the cache is opened in the
    // state folder (a cache that cannot be opened turns deltas off with a warning). Otherwise every
    // fetch passes through unchanged.
    CDeltaFetcher(IFetcher& inner, const tagTRUST& trust, const std::string& sStateFolder,
                  const tagDELTA_SETTINGS& settings);

    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                          FetchCache eCache = FetchCache::Any) override;
    // The files rebuilt from deltas first, the others in one batch of the run's fetcher.
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled = nullptr) override;
    bool UseServer(size_t nServer) override { return m_inner.UseServer(nServer); }

    // After the run: when it applied, keeps the definition files fetched (as checked against the
    // manifest) in the cache; when files came as deltas, says how many and the bytes saved in o.
    void Finish(tagRUN_OUTCOME& o);

private:
    bool FetchAsDelta(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed);
    bool Rebuild(const tagSIGNED_DELTA& d, const std::string& sBase, const std::string& sDest, std::string& sTarget);
    bool FetchRebuilt(const tagFETCH_REQUEST& q, tagFETCH_RESULT& r);
    size_t FetchWhole(const std::vector<tagFETCH_REQUEST>& vRequests, const std::vector<bool>& vRebuilt,
                      std::vector<tagFETCH_RESULT>& vResults, const FetchSettled& settled);
    void Remember(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed);
    void KeepFetched();

    IFetcher& m_inner;               // the run's fetcher of listed paths
    const tagTRUST& m_trust;         // the verified manifest
    bool m_bOn = false;              // deltas and the cache are in use
    uint64_t m_nCacheBytes = 0;      // the cache's bound: no file kept for it is larger
    CDeltaCache m_cache;             // the bases, when on
    std::set<std::string> m_tried;   // listed paths whose deltas failed once: fetched whole from then on
    std::map<std::string, std::pair<std::string, tagSIGNED_FILE>> m_fetched;  // path -> (its place, listing) to keep
    int m_nDeltaFiles = 0;           // files rebuilt from deltas
    long long m_nSaved = 0;          // their listed sizes minus their deltas' sizes
};

// "2.1 MiB", "512 bytes": a byte count for the outcome line.
std::string ByteText(long long nBytes);

#endif
