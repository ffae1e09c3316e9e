// The fetches of a run below a tree's root: once the root manifest names a release folder (a snapshot
// tree), every further file is fetched from there under its listed path, in this one place.
#ifndef TREE_FETCH_H
#define TREE_FETCH_H

#include <string>

#include "fetch.h"
#include "signed_tree.h"

// An IFetcher over the run's fetcher that maps listed paths to server paths and can make every fetch
// ask caches to revalidate.
class CTreeFetcher : public IFetcher {
public:
    explicit CTreeFetcher(IFetcher& inner) : m_inner(inner) {}
    // The release folder the files are in ("releases/7"); "" for a plain tree.
    void SetRoot(const std::string& sRoot) { m_root.sRoot = sRoot; }
    const std::string& Root() const { return m_root.sRoot; }
    // Every fetch that follows asks caches to check with the server.
    void RevalidateAll() { m_bRevalidateAll = true; }
    // Without a pinned key: the first file missing at the root has the root manifest read, unverified,
    // for its release folder, and the file is asked for there once more. A plain tree costs nothing more.
    void FindRootWhenMissing() { m_bFindRoot = true; }

    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                          FetchCache eCache = FetchCache::Any) override;
    // The batch through the run's fetcher's, with the same look at the root as Fetch.
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled = nullptr) override;
    bool UseServer(size_t nServer) override { return m_inner.UseServer(nServer); }

private:
    bool LookUpRoot(const std::string& sScratch);
    void FetchFrom(const std::vector<tagFETCH_REQUEST>& vRequests, size_t nFrom, std::vector<tagFETCH_RESULT>& vResults,
                   const FetchSettled& settled, size_t& nMissing);

    IFetcher& m_inner;              // the run's fetcher
    tagSIGNED_MANIFEST m_root;      // only its root is used: where listed paths are on the server
    bool m_bRevalidateAll = false;  // every fetch asks for revalidation
    bool m_bFindRoot = false;       // a missing file may mean an unverified snapshot tree
    bool m_bLooked = false;         // the root manifest was read for that already
};

#endif
