// Backup copies made ahead: while the recording walks its list one file at a time, a few threads
// already copy and verify the files further down the list into the backup being built, so that the
// copies and their digests run side by side. The walk still makes each record itself and in order;
// it only takes the outcome of a copy made ahead instead of making the copy.
#ifndef BACKUPAHEAD_H
#define BACKUPAHEAD_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFlushBatch;

class CBackupAhead {
public:
    // Copies, in list order and at most a window ahead of the walk, each path of vecPaths into
    // pszFolder under its file name. An empty path is not copied. The copies' flushes go to pBatch
    // (may be null). Opens on the calling thread: Current() finds it there until it ends.
    CBackupAhead(const std::vector<std::string>& vecPaths, const char* pszFolder, CFlushBatch* pBatch);
    // Stops copying and waits for the copies under way.
    ~CBackupAhead();
    CBackupAhead(const CBackupAhead&) = delete;
    CBackupAhead& operator=(const CBackupAhead&) = delete;

    // The walk has come to position nPosition of the list.
    void Reach(size_t nPosition);

    enum class Outcome {
        NotAhead, // no copy was made ahead for this file: the walk makes it
        Copied,   // the verified copy is there; its digest is in the out-value
        Failed    // the copy ahead failed as the walk's own copy would have
    };
    // Waits for the copy ahead of the reached position and hands out its outcome, when that position
    // copies pszPath to pszCopy.
    Outcome Take(const char* pszPath, const char* pszCopy, unsigned char* pbyDigest);

    // The one open on the calling thread, or null.
    static CBackupAhead* Current();

private:
    enum class State { Skip, Waiting, Running, Copied, Failed };
    struct tagENTRY {
        std::string sPath;          // the installed file
        std::string sCopy;          // its copy in the backup being built
        State eState = State::Skip;
        unsigned char abyDigest[16] = {};
    };

    void Work();
    bool TakeNext(size_t* pnIndex);
    void Copy(size_t nIndex);

    std::vector<tagENTRY> m_vecEntries; // by list position
    CFlushBatch* m_pBatch;
    std::mutex m_mutex;                 // guards what follows, and each entry's state and digest
    std::condition_variable m_cvWork;   // the walk moved on, or copying stops
    std::condition_variable m_cvDone;   // a copy was finished
    size_t m_nNext = 0;                 // next position to copy
    size_t m_nReached = 0;              // the walk's position
    bool m_bStopping = false;
    std::vector<std::thread> m_vecWorkers;
    CBackupAhead* m_pOuter;
};

#endif
