// The retry and cool-down policy of downloads, over a transport.
#include "fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "run_deadline.h"
#include "transport.h"

namespace {

// Status 0 passes with 200 and 206, so an attempt that is Done without any HTTP status still
// succeeds; 206 is the answer to a range request, which a resumed download gets.
bool IsSuccessStatus(long nHttp) { return nHttp == 0 || nHttp == 200 || nHttp == 206; }

// Uses lstat, so a link at the path is not followed: it gives -1 like a missing file, which the
// callers turn into 0 bytes.
long long SizeOf(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

tagFETCH_RESULT MakeResult(FetchStatus e, const std::string& sDetail, time_t tNotBefore = 0)
{
    tagFETCH_RESULT r;
    r.eStatus = e;
    r.sDetail = sDetail;
    r.tNotBefore = tNotBefore;
    return r;
}

// The server without final "/" characters.
std::string TrimmedServer(std::string s)
{
    // A lone "/" is kept, since trimming it would leave an empty server.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

bool IsUrl(const std::string& sServer)
{
    for (const char* p : {"http://", "https://", "file://"})
        if (sServer.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

namespace {

tagRUN_OUTCOME OutcomeOfFetchResult(const std::string& sName, const tagFETCH_RESULT& r)
{
    // A missing or empty file is blamed on the server's copy and a deferral keeps its own text;
    // the remaining statuses, TooLong among them, end as Failed.
    switch (r.eStatus) {
    case FetchStatus::Missing:
        return MakeOutcome(Outcome::ServerFileBad, "missing on the server: " + sName);
    case FetchStatus::Empty:
        return MakeOutcome(Outcome::ServerFileBad, "zero-byte file on the server: " + sName);
    case FetchStatus::Deferred:
        return MakeOutcome(Outcome::Deferred, r.sDetail);
    default:
        return MakeOutcome(Outcome::Failed, "download of " + sName + " failed: " + r.sDetail);
    }
}

} // namespace

tagRUN_OUTCOME OutcomeOfFetch(const std::string& sName, const tagFETCH_RESULT& r)
{
    tagRUN_OUTCOME o = OutcomeOfFetchResult(sName, r);
    o.bServerFault = true;
    return o;
}

CFetcher::CFetcher(const std::string& sServer, const tagFETCH_SETTINGS& settings, IFetchProgress& progress)
    : CFetcher(MakeTransport(TrimmedServer(sServer), settings), settings, progress)
{
}

CFetcher::CFetcher(std::unique_ptr<ITransport> transport, const tagFETCH_SETTINGS& settings, IFetchProgress& progress)
    : m_transport(std::move(transport)), m_settings(settings), m_progress(progress),
      m_budget(std::make_shared<tagFETCH_BUDGET>(settings))
{
}

// The budget comes from the caller, so fetchers built with the same one draw on a single count of
// retries and a single deadline.
CFetcher::CFetcher(const std::string& sServer, const tagFETCH_SETTINGS& settings, IFetchProgress& progress,
                   std::shared_ptr<tagFETCH_BUDGET> budget)
    : m_transport(MakeTransport(TrimmedServer(sServer), settings)), m_settings(settings), m_progress(progress),
      m_budget(std::move(budget))
{
}

CFetcher::~CFetcher() = default;

tagFETCH_BUDGET::tagFETCH_BUDGET(const tagFETCH_SETTINGS& s)
    : nRetriesLeft(std::max(0, s.nRetries)), deadline(s.nDeadlineSec)
{
}

tagFETCH_RESULT NotFetched()
{
    return MakeResult(FetchStatus::Failed, "not fetched: an earlier file of the batch was not");
}

void IFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                        const FetchSettled& settled)
{
    // Prefilled as not fetched, so requests after the stopping point need no result of their own.
    // With three requests of which the second is missing, the results are Ok, Missing and not
    // fetched, and settled is still called for all three.
    vResults.assign(vRequests.size(), NotFetched());
    bool bEnded = false;
    for (size_t i = 0; i < vRequests.size(); ++i) {
        const tagFETCH_REQUEST& q = vRequests[i];
        if (!bEnded)
            vResults[i] = Fetch(q.sRelPath, q.sDest, q.nMaxBytes, q.eCache);
        else
            unlink(q.sDest.c_str());
        const bool bGo = settled ? settled(i, vResults[i]) : true;
        // Once ended, the batch stays ended: a later true from settled cannot restart it. The
        // destinations of skipped requests are unlinked, so no earlier file there can pass for a
        // fetched one.
        bEnded = bEnded || vResults[i].eStatus != FetchStatus::Ok || !bGo;
    }
}

tagFETCH_RESULT CFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                FetchCache eCache)
{
    // Must come before the first attempt: FetchWithRetries takes the size of the file at sDest as
    // the part already downloaded, so an old file would be continued as if it belonged to this
    // download.
    unlink(sDest.c_str());
    tagFETCH_RESULT r = Settled(sDest, FetchWithRetries(sRelPath, sDest, nMaxBytes, eCache));
    m_progress.OnDone(BaseName(sRelPath), r);
    return r;
}

// The final result of a fetch with what is at the destination: its size, or nothing unless it is Ok.
tagFETCH_RESULT CFetcher::Settled(const std::string& sDest, tagFETCH_RESULT r)
{
    // A successful attempt that left no regular file counts as 0 bytes and becomes Empty in the
    // next step. The order matters: the unlink comes last so that it also removes a file just
    // found empty, as well as the partial file of a failed fetch.
    if (r.eStatus == FetchStatus::Ok)
        r.nBytes = std::max(0LL, SizeOf(sDest));
    if (r.eStatus == FetchStatus::Ok && r.nBytes == 0)
        r = MakeResult(FetchStatus::Empty, "the server's file has zero bytes");
    if (r.eStatus != FetchStatus::Ok)
        unlink(sDest.c_str());
    return r;
}

bool CFetcher::TakeRetry(const std::string& sName, const std::string& sWhy, long nWaitMs)
{
    // The count belongs to the budget, not to one file, so retries spent on an early file are gone
    // for later ones.
    if (m_budget->nRetriesLeft <= 0)
        return false;
    --m_budget->nRetriesLeft;
    ++m_budget->nRetriesTaken;
    m_progress.OnRetry(sName, sWhy, nWaitMs);
    // The pause is cut to the time the run has left. FetchWithRetries checks the deadline again
    // after sleeping, so a wait that reaches it ends the fetch instead of overrunning.
    m_nPauseMs = static_cast<long>(std::min<long long>(nWaitMs, m_budget->deadline.MillisecondsLeft()));
    return true;
}

// A request to wait, never further ahead than the longest cool-down.
tagFETCH_RESULT CFetcher::Deferred(const std::string& sWhy, long nWaitSec) const
{
    // A negative wait becomes 0. With a longest cool-down of 3600, a request for 86400 seconds is
    // recorded as 3600 from now.
    long nWait = std::max(0L, std::min(nWaitSec, m_settings.nMaxCooldownSec));
    return MakeResult(FetchStatus::Deferred, sWhy, time(nullptr) + nWait);
}

tagFETCH_RESULT CFetcher::DeadlinePassed() const
{
    return MakeResult(FetchStatus::Failed,
                      "the run's deadline of " + std::to_string(m_settings.nDeadlineSec) + " seconds passed");
}

long CFetcher::NextBackoffMs() const
{
    // Doubles with each retry taken from the budget, whichever file took it. With a base of 1000
    // ms and three retries taken it gives 8000 ms, unless the maximum is lower. Callers compute it
    // before TakeRetry counts the new retry, so the first wait is the plain base. The limit of 20
    // bounds the shift.
    return std::min(m_settings.nBackoffMaxMs, m_settings.nBackoffMs << std::min(m_budget->nRetriesTaken, 20));
}

// A 429 or 503: waited for within the run when the server's time (or the backoff) is short and a retry
// is left; otherwise the run stops and the time to come back is recorded.
bool CFetcher::JudgeBusy(const tagATTEMPT& a, const std::string& sWhy, const std::string& sName, tagFETCH_RESULT& r)
{
    // A negative nRetryAfterSec means that the server named no time. With a maximum backoff of
    // 30000 ms, a named wait of 60 seconds is 60000 ms, so the run defers at once and spends no
    // retry.
    if (a.nRetryAfterSec >= 0 && a.nRetryAfterSec * 1000 > m_settings.nBackoffMaxMs) {
        r = Deferred(sWhy, a.nRetryAfterSec);
        return false;
    }
    // The longer of the two waits, so the retry never comes sooner than the server asked.
    long nWait = a.nRetryAfterSec >= 0 ? std::max(NextBackoffMs(), a.nRetryAfterSec * 1000) : NextBackoffMs();
    if (TakeRetry(sName, sWhy, nWait))
        return true;
    r = Deferred(sWhy, a.nRetryAfterSec >= 0 ? a.nRetryAfterSec : m_settings.nBusyWaitSec);
    return false;
}

// What an attempt that ended (was neither cut off nor refused a resume) means: true when a retry
// follows, false with the final result in r.
bool CFetcher::Judge(const tagATTEMPT& a, const std::string& sName, tagFETCH_RESULT& r)
{
    const std::string sStatus = a.sSource + ": HTTP " + std::to_string(a.nHttp);
    if (a.eResult == AttemptResult::Done && IsSuccessStatus(a.nHttp)) {
        r = MakeResult(FetchStatus::Ok, "");
        return false;
    }
    if (a.eResult == AttemptResult::NotFound) {
        r = MakeResult(FetchStatus::Missing, a.sWhy.empty() ? a.sSource + ": not on the server" : a.sWhy);
        return false;
    }
    // A 403 is not retried in this run: it defers by the server's time or the configured wait and
    // leaves the retry budget untouched.
    if (a.nHttp == 403) {
        r = Deferred(sStatus, a.nRetryAfterSec >= 0 ? a.nRetryAfterSec : m_settings.nForbiddenWaitSec);
        return false;
    }
    if (a.nHttp == 429 || a.nHttp == 503)
        return JudgeBusy(a, sStatus, sName, r);
    bool bAnswered = a.eResult == AttemptResult::Done;
    const std::string sWhy = bAnswered ? sStatus : a.sWhy;
    // Among answered attempts only 408 and statuses from 500 up are worth a retry; 503 was handled
    // above. Another status, such as 410, fails at once. An unanswered attempt relies on the
    // transport's own verdict.
    bool bTransient = bAnswered ? a.nHttp >= 500 || a.nHttp == 408 : a.eResult == AttemptResult::Transient;
    if (bTransient && TakeRetry(sName, sWhy, NextBackoffMs()))
        return true;
    r = MakeResult(FetchStatus::Failed, sWhy);
    return false;
}

// What attempt a means: true when another attempt follows (after m_nPauseMs), false with the final
// result in r.
bool CFetcher::Next(const tagATTEMPT& a, const std::string& sName, const std::string& sDest, long long nMaxBytes, bool& bResumeRefused,
                    tagFETCH_RESULT& r)
{
    // Cleared for each attempt, because a refused resume returns true without going through
    // TakeRetry and would otherwise sleep the pause of an earlier retry again.
    m_nPauseMs = 0;
    // The outcomes tested before Judge are final, except for a refused resume, and cost no retry.
    // After Judge, only a Failed result is reworded as a passed deadline; a Deferred one keeps its
    // time to come back.
    if (a.eResult == AttemptResult::TooLong)
        r = MakeResult(FetchStatus::TooLong, a.sSource + ": longer than " + std::to_string(nMaxBytes) + " bytes, cut off");
    else if (a.eResult == AttemptResult::WriteFailed)
        r = MakeResult(FetchStatus::Failed, "cannot write " + sDest);
    else if (a.eResult == AttemptResult::NoRoom)
        r = MakeResult(FetchStatus::Failed, "no room for " + sName + " in the download folder: its free space less " +
                                                std::to_string(m_settings.nFreeSpaceMargin) + " bytes is used up");
    else if (a.eResult == AttemptResult::RangeRefused)
        return bResumeRefused = true;  // the server cannot resume: start again from the first byte
    else if (Judge(a, sName, r))
        return true;
    else if (r.eStatus == FetchStatus::Failed && m_budget->deadline.Passed())
        r = DeadlinePassed();
    return false;
}

tagFETCH_RESULT CFetcher::FetchWithRetries(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                           FetchCache eCache)
{
    const CRunDeadline* pDeadline = &m_budget->deadline;
    // Once true it stays true for this file, so a transport that cannot resume, or a server that
    // refused once, gets each further attempt from byte 0.
    bool bResumeRefused = !m_transport->CanResume();
    tagFETCH_RESULT r;
    for (;;) {
        // Checked before every attempt, the first included, so a file of a batch that starts too
        // late is not requested at all.
        if (pDeadline->Passed())
            return DeadlinePassed();
        // A partial file left by a cut-off attempt is continued: with 4096 bytes on disk the next
        // attempt is told that it has 4096.
        long long nHave = bResumeRefused ? 0 : std::max(0LL, SizeOf(sDest));
        m_transport->CapTime(pDeadline->SecondsLeft());
        tagATTEMPT a = m_transport->Attempt(sRelPath, sDest, nHave, nMaxBytes, m_progress, eCache);
        if (!Next(a, BaseName(sRelPath), sDest, nMaxBytes, bResumeRefused, r))
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nPauseMs));
    }
}

CServerSetFetcher::CServerSetFetcher(const std::vector<std::string>& vServers, const tagFETCH_SETTINGS& settings,
                                     IFetchProgress& progress)
{
    // One budget for all servers: switching servers neither renews the retries nor extends the
    // deadline.
    auto budget = std::make_shared<tagFETCH_BUDGET>(settings);
    for (const std::string& sServer : vServers)
        m_fetchers.push_back(std::make_unique<CFetcher>(sServer, settings, progress, budget));
}

tagFETCH_RESULT CServerSetFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                         FetchCache eCache)
{
    if (m_nServer < m_fetchers.size())
        return m_fetchers[m_nServer]->Fetch(sRelPath, sDest, nMaxBytes, eCache);
    // Without a valid server the destination is still cleared, as in a failed fetch of CFetcher,
    // so the caller finds no old file there.
    unlink(sDest.c_str());
    return MakeResult(FetchStatus::Failed, "no server " + std::to_string(m_nServer) + " in this run");
}

void CServerSetFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                                 const FetchSettled& settled)
{
    // With no valid server the base version runs instead: its first Fetch fails here, and the
    // remaining requests are reported as not fetched.
    if (m_nServer < m_fetchers.size())
        m_fetchers[m_nServer]->FetchAll(vRequests, vResults, settled);
    else
        IFetcher::FetchAll(vRequests, vResults, settled);
}

bool CServerSetFetcher::UseServer(size_t nServer)
{
    // A refused index leaves the current server selected.
    if (nServer >= m_fetchers.size())
        return false;
    m_nServer = nServer;
    return true;
}
