// Flushes of one phase made together: while a batch is open on a thread, the flushes (and the checks
// that go with them) that thread hands over are made by a few worker threads, so that they wait on the
// disk at the same time instead of one after the other. The batch's owner awaits them before the
// phase's next durable step. From UPDATE_SYNCFS_MIN_FILES small files on one file system, the further
// small files of that file system are not flushed one by one: the batch flushes the whole file system once at its
// end, which covers them all with one wait on the disk.
#ifndef FLUSHBATCH_H
#define FLUSHBATCH_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

class CFlushBatch {
public:
    // Opens the batch on the calling thread; an open batch of the thread is set aside until this one ends.
    CFlushBatch();
    // Awaits what is left (its outcome is lost: callers that rely on it call Finish).
    ~CFlushBatch();
    CFlushBatch(const CFlushBatch&) = delete;
    CFlushBatch& operator=(const CFlushBatch&) = delete;

    // Awaits everything handed over and ends the batch; true when each fsync, close and task succeeded.
    bool Finish();
    // The batch open on the calling thread, or null.
    static CFlushBatch* Current();
    // Hands a duplicate of nFd to the workers (the caller keeps and closes nFd). False when none could be
    // made: the caller then flushes itself.
    bool HandOver(int nFd);
    // Hands a task to the workers; its false result fails the batch. False when the batch has ended or
    // no memory is left: the caller then does the task itself.
    bool HandOverTask(std::function<bool()> fnTask);

private:
    void Work();
    bool TakeNext(std::function<bool()>& fnTask);
    void RunOne(const std::function<bool()>& fnTask);
    void StartWorkerIfNeeded();
    bool CoveredBySyncfs(int nFd);
    bool SyncFileSystems();

    std::mutex m_mutex;                 // guards the members below
    std::condition_variable m_cvWork;   // a task was queued, or the batch ends
    std::condition_variable m_cvRoom;   // the queue has room again
    std::deque<std::function<bool()>> m_queTasks; // tasks waiting for a worker
    std::vector<std::thread> m_vecWorkers; // started on demand, up to a few
    bool m_bEnding = false;             // Finish was called: workers leave when the queue is empty
    bool m_bFailed = false;             // a flush, close or task failed
    bool m_bFinished = false;           // Finish has returned
    CFlushBatch* m_pOuter;              // the batch set aside by this one
    std::map<dev_t, size_t> m_mapFiles; // files handed over, by file system
    std::map<dev_t, int> m_mapSyncfs;   // file systems flushed as a whole at the end: a descriptor on each
};

// Makes a batch the calling thread's batch while it lives, so that a helper thread of the batch's owner
// hands its flushes to the owner's batch. The owner awaits its helpers before it calls Finish.
class CFlushBatchShare {
public:
    explicit CFlushBatchShare(CFlushBatch* pBatch);
    ~CFlushBatchShare();
    CFlushBatchShare(const CFlushBatchShare&) = delete;
    CFlushBatchShare& operator=(const CFlushBatchShare&) = delete;

private:
    CFlushBatch* m_pOuter;
};

// Starts writing the file's unwritten data to disk and returns without waiting, so that a flush
// later finds less to wait for. Nothing is promised: only a flush makes the data durable.
void StartWriteBack(const char* pszPath);

// Flushes the file of nFd: handed to the batch open on this thread when there is one (true at once;
// the outcome goes to the batch's Finish), else fsync here. False when the flush failed.
bool FlushFileData(int nFd);

#endif
