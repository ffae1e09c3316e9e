// The threads that copy ahead of the backup's walk, and the walk's side that takes their outcomes.
#include "backupahead.h"

#include <string.h>

#include "concurrent.h"
#include "fileop.h"
#include "flushbatch.h"
#include "installfolder.h"
#include "pathjoin.h"

namespace {

// Positions the copies run ahead of the walk at most: bounds what a failing walk leaves copied in vain.
constexpr size_t kWindow = 64;

thread_local CBackupAhead* t_pCurrent = nullptr;

std::string CopyPath(const std::string& sPath, const char* pszFolder)
{
    size_t nSlash = sPath.rfind('/');
    char szCopy[TXUPD_PATH_SIZE];
    if (nSlash == std::string::npos || !JoinPath(szCopy, sizeof(szCopy), pszFolder, sPath.c_str() + nSlash + 1))
        return std::string();
    return szCopy;
}

} // namespace

CBackupAhead::CBackupAhead(const std::vector<std::string>& vecPaths, const char* pszFolder, CFlushBatch* pBatch)
    : m_pBatch(pBatch), m_pOuter(t_pCurrent)
{
    m_vecEntries.resize(vecPaths.size());
    for (size_t i = 0; i < vecPaths.size(); ++i) {
        tagENTRY& stEntry = m_vecEntries[i];
        stEntry.sCopy = vecPaths[i].empty() ? std::string() : CopyPath(vecPaths[i], pszFolder);
        if (!stEntry.sCopy.empty()) {
            stEntry.sPath = vecPaths[i];
            stEntry.eState = State::Waiting;
        }
    }
    t_pCurrent = this;
    try {
        for (size_t t = 0; t < ConcurrentDigestThreads() && t < m_vecEntries.size(); ++t)
            m_vecWorkers.emplace_back(&CBackupAhead::Work, this);
    } catch (...) {
        // Fewer threads copy ahead; the walk copies what they do not reach.
    }
}

CBackupAhead::~CBackupAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_cvWork.notify_all();
    for (std::thread& worker : m_vecWorkers)
        worker.join();
    t_pCurrent = m_pOuter;
}

CBackupAhead* CBackupAhead::Current()
{
    return t_pCurrent;
}

void CBackupAhead::Reach(size_t nPosition)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nReached = nPosition;
    }
    m_cvWork.notify_all();
}

CBackupAhead::Outcome CBackupAhead::Take(const char* pszPath, const char* pszCopy, unsigned char* pbyDigest)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_nReached >= m_vecEntries.size())
        return Outcome::NotAhead;
    tagENTRY& stEntry = m_vecEntries[m_nReached];
    if (stEntry.eState == State::Skip || stEntry.sPath != pszPath || stEntry.sCopy != pszCopy)
        return Outcome::NotAhead;
    if (stEntry.eState == State::Waiting) {
        stEntry.eState = State::Skip; // not started yet: the walk copies it itself at once
        return Outcome::NotAhead;
    }
    m_cvDone.wait(lock, [&] { return stEntry.eState != State::Running; });
    bool bFailed = stEntry.eState == State::Failed;
    stEntry.eState = State::Skip; // taken once
    if (bFailed)
        return Outcome::Failed;
    memcpy(pbyDigest, stEntry.abyDigest, sizeof(stEntry.abyDigest));
    return Outcome::Copied;
}

void CBackupAhead::Work()
{
    CFlushBatchShare share(m_pBatch);
    size_t nIndex = 0;
    while (TakeNext(&nIndex))
        Copy(nIndex);
}

// The next position to copy, once it lies within the window; false when copying stops.
bool CBackupAhead::TakeNext(size_t* pnIndex)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] {
            return m_bStopping || m_nNext >= m_vecEntries.size() || m_nNext < m_nReached + kWindow;
        });
        if (m_bStopping || m_nNext >= m_vecEntries.size())
            return false;
        size_t nIndex = m_nNext++;
        if (nIndex < m_nReached || m_vecEntries[nIndex].eState != State::Waiting)
            continue; // passed by the walk, or nothing to copy
        m_vecEntries[nIndex].eState = State::Running;
        *pnIndex = nIndex;
        return true;
    }
}

void CBackupAhead::Copy(size_t nIndex)
{
    tagENTRY& stEntry = m_vecEntries[nIndex]; // its paths do not change while it runs
    unsigned char abyDigest[16] = {};
    bool bCopied = false;
    try {
        bCopied = CopyAndVerifyFile(stEntry.sPath.c_str(), stEntry.sCopy.c_str(), nullptr, abyDigest);
    } catch (...) {
        bCopied = false; // nothing may leave the thread
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        memcpy(stEntry.abyDigest, abyDigest, sizeof(abyDigest));
        stEntry.eState = bCopied ? State::Copied : State::Failed;
    }
    m_cvDone.notify_all();
}
