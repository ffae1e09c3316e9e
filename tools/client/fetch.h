// Download layer of the reference host: fetches one file of an update server (a local folder, a
// file:// URL or an http/https URL) into a local path, with bounded retries with backoff, resume of a
// partial transfer, and the server's own requests to wait (Retry-After, 403). The bytes move through
// a transport (transport.h); this layer decides what a failed attempt means.
#ifndef FETCH_H
#define FETCH_H

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"
#include "run_deadline.h"

// How downloads behave; every value can be set from the command line.
struct tagFETCH_SETTINGS {
    long nConnectTimeoutSec = 15;       // connecting to the server
    long nTransferTimeoutSec = 300;     // one whole transfer
    int nRetries = 4;                   // retries in the whole run, over all files
    long nBackoffMs = 1000;             // pause before the first retry; doubled before each further one
    long nBackoffMaxMs = 30000;         // longest pause; a Retry-After above it is not waited for in-run
    long nForbiddenWaitSec = 3600;      // wait after a 403 that names no time
    long nBusyWaitSec = 300;            // wait after a 429/503 that names no time, once retries are spent
    long nMaxCooldownSec = 86400;       // longest wait a server can ask for; a longer recorded one is damaged
    long nDeadlineSec = 1800;           // the whole run's downloads, retries and pauses included
    int nParallel = 4;                  // transfers of one batch at once; 1 fetches one file after the other
    long nLowSpeedLimit = 1024;         // bytes a second below which a transfer is too slow ...
    long nLowSpeedTimeSec = 60;         // ... for this many seconds: it is cut and retried
    long long nMaxFileSize = 1LL << 30;           // largest definition file fetched without a pinned key
    long long nFreeSpaceMargin = 32LL << 20;      // free space a download leaves in the download folder
    std::string sCaFile;                // certificate authorities (PEM file); empty: the environment's or the system's
    std::string sCaPath;                // folder of hashed CA certificates; empty: as sCaFile
    std::string sProxy;                 // proxy URL; empty: the proxy variables of the environment
    std::string sFetchUser;             // started as root: the user downloads run as; empty for the default
};

// What became of one fetch.
enum class FetchStatus {
    Ok,          // the whole file is at the destination
    Missing,     // the server does not have it (404, 410, or no such file in the folder)
    Empty,       // the server has it with zero bytes; nothing is kept
    Deferred,    // the server asked us to wait (429/503 with Retry-After, 403); see tNotBefore
    TooLong,     // the file grew past the size allowed for it; the transfer was cut off there
    Failed,      // a transfer or server error that retries did not cure
};

// Result of one fetch.
struct tagFETCH_RESULT {
    FetchStatus eStatus = FetchStatus::Failed;  // outcome
    std::string sDetail;                        // what went wrong, for the outcome line
    time_t tNotBefore = 0;                      // with Deferred: the earliest time to ask again
    long long nBytes = 0;                       // bytes at the destination on success
    bool bChecked = false;                      // Ok and already checked against its signed listing
};

// Whether a request may be answered by a cache between the client and the server.
enum class FetchCache {
    Any,         // a cached copy will do
    Revalidate,  // caches must check with the server first (Cache-Control: no-cache, Pragma: no-cache)
};

// One file of a batch: what IFetcher::Fetch takes.
struct tagFETCH_REQUEST {
    std::string sRelPath;                // folder part and name, "/"-separated
    std::string sDest;                   // where the file goes
    long long nMaxBytes = -1;            // size bound, negative for none
    FetchCache eCache = FetchCache::Any;  // whether caches must check with the server
};

// Called once for each request of a batch, in request order, when its result is final; false ends the
// batch after this request as a result that is not Ok would.
using FetchSettled = std::function<bool(size_t nIndex, const tagFETCH_RESULT& result)>;

// Receives the progress of transfers.
class IFetchProgress {
public:
    virtual ~IFetchProgress() = default;
    // A transfer of sName advanced to nDone of nTotal bytes (nTotal 0 while unknown).
    virtual void OnProgress(const std::string& sName, long long nDone, long long nTotal) = 0;
    // The fetch of sName ended with the result.
    virtual void OnDone(const std::string& sName, const tagFETCH_RESULT& result) = 0;
    // A retry of sName follows after nWaitMs milliseconds, because of sWhy.
    virtual void OnRetry(const std::string& sName, const std::string& sWhy, long nWaitMs) = 0;
};

// A progress bar on standard error when it is a terminal, plain lines otherwise; nothing when quiet.
std::unique_ptr<IFetchProgress> MakeProgress(bool bQuiet);

class ITransport;
struct tagATTEMPT;

// Fetches files for a run; the stage loop and the trust checks see only this.
class IFetcher {
public:
    virtual ~IFetcher() = default;
    // Fetches sRelPath (folder part and name, "/"-separated) into sDest, replacing what is there; a
    // transfer past nMaxBytes (when not negative) is cut off with TooLong. On any result but Ok,
    // nothing is left at sDest.
    virtual tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                                  FetchCache eCache = FetchCache::Any) = 0;
    // Chooses which of the run's servers the fetches that follow go to (0: the first); a fetcher of one
    // server has only server 0. False when there is no such server.
    virtual bool UseServer(size_t nServer) { return nServer == 0; }
    // Fetches the files of a batch, one result per request in the same order. A batch ends at its first
    // result that is not Ok in request order (or the first settled refused): every result after that one
    // is NotFetched() with nothing left at its destination, whatever order the transfers ended in. This
    // one fetches one file after the other through Fetch.
    virtual void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                          const FetchSettled& settled = nullptr);
};

// The result of a request of a batch left unfetched after an earlier one failed.
tagFETCH_RESULT NotFetched();

// The retries and the deadline of one run, shared by the fetchers of all its servers.
struct tagFETCH_BUDGET {
    explicit tagFETCH_BUDGET(const tagFETCH_SETTINGS& s);
    int nRetriesLeft;       // retries still allowed in this run
    int nRetriesTaken = 0;  // retries already taken (sets the backoff)
    CRunDeadline deadline;  // when the run's downloads must be over
};

// The retry and cool-down policy over one server's transport. The retry budget is shared by every
// fetch of the object (one run); a server's request to wait ends the fetch with Deferred.
class CFetcher : public IFetcher {
public:
    // sServer: a folder path, or a file://, http:// or https:// URL.
    CFetcher(const std::string& sServer, const tagFETCH_SETTINGS& settings, IFetchProgress& progress);
    // Fetches through the given transport.
    CFetcher(std::unique_ptr<ITransport> transport, const tagFETCH_SETTINGS& settings, IFetchProgress& progress);
    // Fetches from sServer, spending the given budget (shared with the fetchers of the run's other servers).
    CFetcher(const std::string& sServer, const tagFETCH_SETTINGS& settings, IFetchProgress& progress,
             std::shared_ptr<tagFETCH_BUDGET> budget);
    ~CFetcher() override;
    CFetcher(const CFetcher&) = delete;
    CFetcher& operator=(const CFetcher&) = delete;

    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                          FetchCache eCache = FetchCache::Any) override;
    // Up to settings.nParallel transfers at once when the transport can run several, else one by one.
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled = nullptr) override;
    // Retries left in this run.
    int RetriesLeft() const { return m_budget->nRetriesLeft; }

private:
    friend class CParallelBatch;
    tagFETCH_RESULT FetchWithRetries(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                     FetchCache eCache);
    bool Next(const tagATTEMPT& a, const std::string& sName, const std::string& sDest, long long nMaxBytes, bool& bResumeRefused,
              tagFETCH_RESULT& r);
    tagFETCH_RESULT Settled(const std::string& sDest, tagFETCH_RESULT r);
    bool TakeRetry(const std::string& sName, const std::string& sWhy, long nWaitMs);
    long NextBackoffMs() const;
    bool Judge(const tagATTEMPT& a, const std::string& sName, tagFETCH_RESULT& r);
    bool JudgeBusy(const tagATTEMPT& a, const std::string& sWhy, const std::string& sName, tagFETCH_RESULT& r);
    tagFETCH_RESULT Deferred(const std::string& sWhy, long nWaitSec) const;
    tagFETCH_RESULT DeadlinePassed() const;

    std::unique_ptr<ITransport> m_transport;  // moves the bytes
    tagFETCH_SETTINGS m_settings;    // time-outs, retries, waits
    IFetchProgress& m_progress;      // where progress goes
    std::shared_ptr<tagFETCH_BUDGET> m_budget;  // retries and deadline of the run
    long m_nPauseMs = 0;             // the pause the last retry taken asks for before its attempt
};

// The fetchers of a run's servers (mirrors), tried in order by the caller, over one shared budget.
class CServerSetFetcher : public IFetcher {
public:
    CServerSetFetcher(const std::vector<std::string>& vServers, const tagFETCH_SETTINGS& settings,
                      IFetchProgress& progress);
    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                          FetchCache eCache = FetchCache::Any) override;
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled = nullptr) override;
    bool UseServer(size_t nServer) override;

private:
    std::vector<std::unique_ptr<CFetcher>> m_fetchers;  // one per server, in order
    size_t m_nServer = 0;                               // the server fetches go to
};

// How a run ends on a fetch of sName that did not succeed.
tagRUN_OUTCOME OutcomeOfFetch(const std::string& sName, const tagFETCH_RESULT& result);
// True for a text that names a network server (http:// or https://) or a file:// URL.
bool IsUrl(const std::string& sServer);

#endif
