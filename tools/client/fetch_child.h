// Downloads in a separate unprivileged process, for a client started as root: the child process
// gives up root (sandbox.h) before it reads one byte of the server and only fetches into its own
// staging folder; this side copies each staged file, bounded and never through a link, into the
// destination that the trust checks then read.
#ifndef FETCH_CHILD_H
#define FETCH_CHILD_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fetch.h"
#include "sandbox.h"

// Makes, inside the child process and after it entered its sandbox, the fetcher that serves its requests.
using ChildFetcherFactory = std::function<std::unique_ptr<IFetcher>()>;

// An IFetcher whose transfers run in a child process as an unprivileged user. Each request names the
// file and its size bound; the child answers with the result's fields and leaves the bytes in its
// staging folder under a name this side chose. A dead, silent or malformed child makes every later
// fetch Failed with a line that says what became of it.
class CSeparatedFetcher : public IFetcher {
public:
    // Makes a staging folder (0700, owned by user) in sParentFolder and starts the child there with the
    // fetcher that make builds; an answer not come within nAnswerTimeoutMs ends the child. Started()
    // tells whether the child is ready, Error() why not.
    // nServers is how many servers the child's fetcher has (UseServer). With nParallel above 1 a batch
    // goes to the child as one, answered as each file's result is final.
    CSeparatedFetcher(const tagFETCH_USER& user, const std::string& sParentFolder, ChildFetcherFactory make,
                      long nAnswerTimeoutMs, size_t nServers = 1, int nParallel = 1);
    // Ends the child and removes the staging folder.
    ~CSeparatedFetcher() override;
    CSeparatedFetcher(const CSeparatedFetcher&) = delete;
    CSeparatedFetcher& operator=(const CSeparatedFetcher&) = delete;

    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes = -1,
                          FetchCache eCache = FetchCache::Any) override;
    // Every request of the batch to the child at once (one by one with nParallel 1); every answer is
    // checked as for Fetch, in whatever order they come.
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled = nullptr) override;
    // The requests that follow name this server; the child's fetcher chooses it before each fetch.
    bool UseServer(size_t nServer) override;
    // True while the child serves requests.
    bool Started() const { return m_pid > 0; }
    // Why the child is not (or no longer) serving; empty while it is.
    const std::string& Error() const { return m_sError; }
    // The child's staging folder.
    const std::string& StagingFolder() const { return m_sStaging; }

private:
    // Where a batch is.
    struct tagBATCH_STATE {
        const FetchSettled& settled;  // told of each final result
        bool bEnded;                  // a result was not Ok, or settled ended the batch
    };
    bool Start(const ChildFetcherFactory& make);
    bool Send(uint64_t nSerial, const std::string& sRelPath, long long nMaxBytes, FetchCache eCache, bool bMore);
    bool Receive(uint64_t nFirst, uint64_t nLast, uint64_t& nSerial, tagFETCH_RESULT& r, long nTimeoutMs);
    tagFETCH_RESULT Collect(uint64_t nSerial, const std::string& sDest, long long nMaxBytes, tagFETCH_RESULT r);
    void Batch(const std::vector<tagFETCH_REQUEST>& vRequests, size_t nFrom, size_t nTo,
               std::vector<tagFETCH_RESULT>& vResults, tagBATCH_STATE& state);
    void TakeAnswer(uint64_t nFirst, uint64_t nLast, std::vector<bool>& vAnswered, std::vector<tagFETCH_RESULT>& vAnswers);
    void Settle(const tagFETCH_REQUEST& q, uint64_t nSerial, size_t i, const tagFETCH_RESULT& r,
                std::vector<tagFETCH_RESULT>& vResults, tagBATCH_STATE& state);
    bool Fault(const std::string& sWhy);
    std::string Reap();

    tagFETCH_USER m_user;    // the user the child runs as
    std::string m_sStaging;  // the child's folder; empty when it could not be made
    long m_nTimeoutMs;       // longest wait for one answer
    int m_nSocket = -1;      // this side of the socket pair, -1 when closed
    pid_t m_pid = -1;        // the child, -1 when none runs
    uint64_t m_nSerial = 0;  // number of the last request; the staged file of a request is named so
    size_t m_nServers;       // servers the child's fetcher has
    size_t m_nServer = 0;    // the server the requests name
    int m_nParallel;         // transfers at once the child is asked for: above 1, batches go as one
    std::string m_sError;    // why the child does not serve, for the result of every further fetch
};

// The fetcher of a run: when the process runs as root, a CSeparatedFetcher (staging in
// sDownloadFolder, user settings.sFetchUser) whose child fetches from the servers with a
// CServerSetFetcher; as any other user, a CServerSetFetcher in this process. nullptr with the reason in
// sError.
std::unique_ptr<IFetcher> MakeRunFetcher(const std::vector<std::string>& vServers, const std::string& sDownloadFolder,
                                         const tagFETCH_SETTINGS& settings, IFetchProgress& progress,
                                         std::string& sError);

#endif
