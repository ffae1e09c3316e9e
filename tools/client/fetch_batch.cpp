// Several fetches of one server at once: each request keeps its own retry state (resume, pauses) while
// the run's budget and deadline are shared, and the batch's results read as if fetched one by one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fetch.h"
#include "transport.h"

using Clock = std::chrono::steady_clock;

// One batch over a parallel transport. Requests start in order, at most nParallel in flight (pauses
// before a retry included); none starts after a result that is not Ok, and running ones after it in
// request order are cut. Results are reported (OnDone, settled) in request order.
class CParallelBatch {
public:
    CParallelBatch(CFetcher& f, IParallelTransport& t, const std::vector<tagFETCH_REQUEST>& vRequests,
                   std::vector<tagFETCH_RESULT>& vResults, const FetchSettled& settled);
    void Run();

private:
    // Where one request is.
    struct tagFLIGHT {
        bool bRunning = false;        // an attempt is in the transport
        bool bPausing = false;        // a retry waits for tAgain
        bool bDone = false;           // its result is final
        bool bResumeRefused = false;  // the server cannot resume it
        Clock::time_point tAgain;     // with bPausing: when the retry starts
    };
    void StartDue();
    void StartOne(size_t i);
    void Ended(size_t i, const tagATTEMPT& a);
    void Finish(size_t i, const tagFETCH_RESULT& r);
    void CutAfter(size_t i);
    void Report();
    long WaitMs() const;
    size_t InFlight() const { return m_t.Running() + m_nPausing; }

    CFetcher& m_f;                                 // the policy, budget and progress
    IParallelTransport& m_t;                       // the transfers
    const std::vector<tagFETCH_REQUEST>& m_vRequests;  // the batch
    std::vector<tagFETCH_RESULT>& m_vResults;      // one per request
    const FetchSettled& m_settled;                 // told of each final result
    std::vector<tagFLIGHT> m_vFlights;             // one per request
    size_t m_nParallel;                            // most requests in flight
    size_t m_nNext = 0;                            // first request not started
    size_t m_nFirstBad;                            // first request whose result is not Ok, or the size
    size_t m_nReported = 0;                        // requests reported, in order
    size_t m_nPausing = 0;                         // requests waiting for a retry
};

CParallelBatch::CParallelBatch(CFetcher& f, IParallelTransport& t, const std::vector<tagFETCH_REQUEST>& vRequests,
                               std::vector<tagFETCH_RESULT>& vResults, const FetchSettled& settled)
    : m_f(f), m_t(t), m_vRequests(vRequests), m_vResults(vResults), m_settled(settled),
      m_vFlights(vRequests.size()), m_nParallel(static_cast<size_t>(std::max(1, f.m_settings.nParallel))),
      m_nFirstBad(vRequests.size())
{
    m_vResults.assign(vRequests.size(), NotFetched());
    for (const tagFETCH_REQUEST& q : vRequests)
        unlink(q.sDest.c_str());
}

void CParallelBatch::Run()
{
    std::vector<std::pair<size_t, tagATTEMPT>> vEnded;
    for (StartDue(); InFlight() > 0; StartDue()) {
        vEnded.clear();
        if (m_t.Running() > 0)
            m_t.Run(WaitMs(), vEnded);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(WaitMs()));
        for (const auto& e : vEnded)
            Ended(e.first, e.second);
    }
    for (; m_nNext < m_vRequests.size(); ++m_nNext)
        m_vFlights[m_nNext].bDone = true;  // never started: NotFetched
    Report();
}

// Starts the retries whose pause is over, then new requests, while there is room.
void CParallelBatch::StartDue()
{
    const Clock::time_point tNow = Clock::now();
    for (size_t i = 0; i < m_nNext; ++i) {
        tagFLIGHT& f = m_vFlights[i];
        if (f.bPausing && f.tAgain <= tNow) {
            f.bPausing = false;
            --m_nPausing;
            StartOne(i);
        }
    }
    while (m_nFirstBad == m_vRequests.size() && m_nNext < m_vRequests.size() && InFlight() < m_nParallel)
        StartOne(m_nNext++);
}

void CParallelBatch::StartOne(size_t i)
{
    const tagFETCH_REQUEST& q = m_vRequests[i];
    if (m_f.m_budget->deadline.Passed())
        return Finish(i, m_f.DeadlinePassed());
    struct stat st;
    bool bHave = !m_vFlights[i].bResumeRefused && lstat(q.sDest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    m_f.m_transport->CapTime(m_f.m_budget->deadline.SecondsLeft());
    tagATTEMPT a;
    if (m_t.Start(i, q, bHave ? static_cast<long long>(st.st_size) : 0, m_f.m_progress, a))
        m_vFlights[i].bRunning = true;
    else
        Ended(i, a);
}

void CParallelBatch::Ended(size_t i, const tagATTEMPT& a)
{
    const tagFETCH_REQUEST& q = m_vRequests[i];
    tagFLIGHT& f = m_vFlights[i];
    if (f.bDone)
        return;  // cut after an earlier failure once it had ended, in the same round
    f.bRunning = false;
    tagFETCH_RESULT r;
    if (!m_f.Next(a, BaseName(q.sRelPath), q.sDest, q.nMaxBytes, f.bResumeRefused, r))
        return Finish(i, m_f.Settled(q.sDest, r));
    f.bPausing = true;
    ++m_nPausing;
    f.tAgain = Clock::now() + std::chrono::milliseconds(m_f.m_nPauseMs);
}

void CParallelBatch::Finish(size_t i, const tagFETCH_RESULT& r)
{
    m_vFlights[i].bDone = true;
    m_vResults[i] = r;
    if (r.eStatus != FetchStatus::Ok && i < m_nFirstBad) {
        m_nFirstBad = i;
        CutAfter(i);
    }
    Report();
}

// Ends every request after i: what they fetched or will fetch is not part of the batch's result.
void CParallelBatch::CutAfter(size_t i)
{
    for (size_t j = i + 1; j < m_nNext; ++j) {
        tagFLIGHT& f = m_vFlights[j];
        if (f.bRunning)
            m_t.Cut(j);
        m_nPausing -= f.bPausing ? 1 : 0;
        f.bRunning = f.bPausing = false;
        f.bDone = true;
    }
}

// Reports the final results in request order; after the first one that is not Ok, NotFetched.
void CParallelBatch::Report()
{
    for (; m_nReported < m_vRequests.size() && m_vFlights[m_nReported].bDone; ++m_nReported) {
        const size_t i = m_nReported;
        if (i > m_nFirstBad) {
            m_vResults[i] = NotFetched();
            unlink(m_vRequests[i].sDest.c_str());
        } else {
            m_f.m_progress.OnDone(BaseName(m_vRequests[i].sRelPath), m_vResults[i]);
        }
        if (m_settled && !m_settled(i, m_vResults[i]) && i < m_nFirstBad) {
            m_nFirstBad = i;  // the caller ends the batch here
            CutAfter(i);
        }
    }
}

// How long the transport may wait for news: until the next retry is due, a second at most.
long CParallelBatch::WaitMs() const
{
    long nWait = 1000;
    const Clock::time_point tNow = Clock::now();
    for (size_t i = 0; i < m_nNext; ++i)
        if (m_vFlights[i].bPausing)
            nWait = std::min<long>(
                nWait, std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(m_vFlights[i].tAgain - tNow).count()));
    return nWait;
}

void CFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                        const FetchSettled& settled)
{
    IParallelTransport* pParallel = m_settings.nParallel > 1 && vRequests.size() > 1
                                        ? m_transport->Parallel(m_settings.nParallel) : nullptr;
    if (pParallel == nullptr)
        return IFetcher::FetchAll(vRequests, vResults, settled);
    CParallelBatch(*this, *pParallel, vRequests, vResults, settled).Run();
}
