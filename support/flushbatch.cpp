// The worker threads of a flush batch and the thread's current batch.
#include "flushbatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update_config.h"

#include <system_error>

namespace {

// Workers of one batch: flushes wait on the disk, so a few more than the processors help.
constexpr size_t kMaxWorkers = 8;
// Tasks waiting at most: the thread that hands over waits for room, which bounds open descriptors.
constexpr size_t kMaxQueued = 64;

thread_local CFlushBatch* t_pCurrent = nullptr; // the batch open on this thread

} // namespace

CFlushBatch::CFlushBatch() : m_pOuter(t_pCurrent)
{
    t_pCurrent = this;
}

CFlushBatch::~CFlushBatch()
{
    (void)Finish();
}

CFlushBatch* CFlushBatch::Current()
{
    return t_pCurrent;
}

bool CFlushBatch::Finish()
{
    if (m_bFinished)
        return !m_bFailed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnding = true;
    }
    m_cvWork.notify_all();
    for (std::thread& worker : m_vecWorkers)
        worker.join();
    m_vecWorkers.clear();
    // Left when no worker could be started.
    for (const std::function<bool()>& fnTask : m_queTasks)
        RunOne(fnTask);
    m_queTasks.clear();
    if (!SyncFileSystems())
        m_bFailed = true;
    m_bFinished = true;
    if (t_pCurrent == this)
        t_pCurrent = m_pOuter;
    return !m_bFailed;
}

CFlushBatchShare::CFlushBatchShare(CFlushBatch* pBatch) : m_pOuter(t_pCurrent)
{
    t_pCurrent = pBatch;
}

CFlushBatchShare::~CFlushBatchShare()
{
    t_pCurrent = m_pOuter;
}

// True when the file of nFd will be flushed with its whole file system at the end: from the threshold
// of small files on, one syncfs waits once for what would be a wait per file.
bool CFlushBatch::CoveredBySyncfs(int nFd)
{
    struct stat st;
    if (UPDATE_SYNCFS_MIN_FILES == 0 || fstat(nFd, &st) != 0 || st.st_size > UPDATE_SYNCFS_MAX_FILE_SIZE)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex); // helper threads may hand over too
    try {
        if (m_mapSyncfs.count(st.st_dev) != 0)
            return true;
        if (++m_mapFiles[st.st_dev] < UPDATE_SYNCFS_MIN_FILES)
            return false;
        int nCopy = fcntl(nFd, F_DUPFD_CLOEXEC, 0);
        if (nCopy < 0)
            return false;
        m_mapSyncfs[st.st_dev] = nCopy;
    } catch (...) {
        return false;
    }
    return true;
}

// Flushes each file system that covers files of the batch; true when every syncfs succeeded (it also
// reports a failed write-back of any file there since the descriptor was opened).
bool CFlushBatch::SyncFileSystems()
{
    bool bOk = true;
    for (const auto& fs : m_mapSyncfs) {
        bOk = syncfs(fs.second) == 0 && bOk;
        bOk = close(fs.second) == 0 && bOk;
    }
    m_mapSyncfs.clear();
    return bOk;
}

bool CFlushBatch::HandOver(int nFd)
{
    if (!m_bFinished && CoveredBySyncfs(nFd))
        return true;
    int nCopy = m_bFinished ? -1 : fcntl(nFd, F_DUPFD_CLOEXEC, 0);
    if (nCopy < 0)
        return false;
    if (HandOverTask([nCopy] {
            bool bOk = fsync(nCopy) == 0;
            return close(nCopy) == 0 && bOk;
        }))
        return true;
    (void)close(nCopy);
    return false;
}

bool CFlushBatch::HandOverTask(std::function<bool()> fnTask)
{
    if (m_bFinished)
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvRoom.wait(lock, [this] { return m_queTasks.size() < kMaxQueued || m_vecWorkers.empty(); });
    try {
        m_queTasks.push_back(std::move(fnTask));
    } catch (...) {
        return false;
    }
    StartWorkerIfNeeded();
    lock.unlock();
    m_cvWork.notify_one();
    return true;
}

// Called with m_mutex held. A worker that cannot be started leaves the work to the others, or to Finish.
void CFlushBatch::StartWorkerIfNeeded()
{
    if (m_vecWorkers.size() >= kMaxWorkers || m_queTasks.empty())
        return;
    try {
        m_vecWorkers.emplace_back(&CFlushBatch::Work, this);
    } catch (...) {
    }
}

void CFlushBatch::Work()
{
    std::function<bool()> fnTask;
    while (TakeNext(fnTask))
        RunOne(fnTask);
}

bool CFlushBatch::TakeNext(std::function<bool()>& fnTask)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvWork.wait(lock, [this] { return !m_queTasks.empty() || m_bEnding; });
    if (m_queTasks.empty())
        return false;
    fnTask = std::move(m_queTasks.front());
    m_queTasks.pop_front();
    lock.unlock();
    m_cvRoom.notify_one();
    return true;
}

void CFlushBatch::RunOne(const std::function<bool()>& fnTask)
{
    if (!fnTask()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFailed = true;
    }
}

bool FlushFileData(int nFd)
{
    CFlushBatch* pBatch = CFlushBatch::Current();
    if (pBatch != nullptr && pBatch->HandOver(nFd))
        return true;
    return fsync(nFd) == 0;
}

void StartWriteBack(const char* pszPath)
{
    int nFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return;
    (void)sync_file_range(nFd, 0, 0, SYNC_FILE_RANGE_WRITE);
    (void)close(nFd);
}
