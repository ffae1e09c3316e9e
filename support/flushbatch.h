// Flushes of one phase made together: while a batch is open on a thread, the flushes that thread hands
// over are made by a few worker threads, so that they wait on the disk at the same time instead of one
// after the other. The batch's owner awaits them before the phase's next durable step.
#ifndef FLUSHBATCH_H
#define FLUSHBATCH_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CFlushBatch {
public:
    // Opens the batch on the calling thread; an open batch of the thread is set aside until this one ends.
    CFlushBatch();
    // Awaits what is left (its outcome is lost: callers that rely on it call Finish).
    ~CFlushBatch();
    CFlushBatch(const CFlushBatch&) = delete;
    CFlushBatch& operator=(const CFlushBatch&) = delete;

    // Awaits every flush handed over and ends the batch; true when each fsync and close succeeded.
    bool Finish();
    // The batch open on the calling thread, or null.
    static CFlushBatch* Current();
    // Hands a duplicate of nFd to the workers (the caller keeps and closes nFd). False when none could be
    // made: the caller then flushes itself.
    bool HandOver(int nFd);

private:
    void Work();
    bool TakeNext(int& nFd);
    void FlushOne(int nFd);
    void StartWorkerIfNeeded();

    std::mutex m_mutex;                 // guards the members below
    std::condition_variable m_cvWork;   // a descriptor was queued, or the batch ends
    std::condition_variable m_cvRoom;   // the queue has room again
    std::deque<int> m_queFds;           // duplicates waiting for their flush
    std::vector<std::thread> m_vecWorkers; // started on demand, up to a few
    bool m_bEnding = false;             // Finish was called: workers leave when the queue is empty
    bool m_bFailed = false;             // a flush or close failed
    bool m_bFinished = false;           // Finish has returned
    CFlushBatch* m_pOuter;              // the batch set aside by this one
};

// Flushes the file of nFd: handed to the batch open on this thread when there is one (true at once;
// the outcome goes to the batch's Finish), else fsync here. False when the flush failed.
bool FlushFileData(int nFd);

#endif
