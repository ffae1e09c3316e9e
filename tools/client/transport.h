// How bytes of an update server reach a local file: one attempt at a time, from a server folder or over
// libcurl (file://, http://, https://). What to do about a failed attempt (retry, wait, give up) is the
// fetcher's policy, not the transport's.
#ifndef TRANSPORT_H
#define TRANSPORT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fetch.h"

// What one attempt came to, in terms the retry policy judges.
enum class AttemptResult {
    Done,           // the transfer ended; the server's answer is in nHttp (0 when no server answered)
    NotFound,       // no such file on the server
    TooLong,        // the body went past the allowed size and was cut off
    WriteFailed,    // the destination could not be opened or written
    NoRoom,         // the download folder's free space, less the margin, would be passed; cut off
    RangeRefused,   // the server cannot resume at the offset asked for
    Transient,      // a connection fault a later attempt may not meet again (time-out, cut, refused)
    Failed,         // any other fault
};

// One attempt.
struct tagATTEMPT {
    AttemptResult eResult = AttemptResult::Failed;  // what it came to
    long nHttp = 0;             // HTTP status of the answer, 0 for folders, file:// and no answer
    long nRetryAfterSec = -1;   // the server's Retry-After in seconds from now, -1 when absent
    std::string sSource;        // the file's URL or path on the server, for messages
    std::string sWhy;           // with Transient and Failed: what went wrong
};

// Runs several attempts at once; each is what ITransport::Attempt makes of its arguments.
class IParallelTransport {
public:
    virtual ~IParallelTransport() = default;
    // Starts attempt nId (an id not running); false, with the attempt's result in a, when it cannot start.
    virtual bool Start(size_t nId, const tagFETCH_REQUEST& request, long long nResumeAt, IFetchProgress& progress,
                       tagATTEMPT& a) = 0;
    // Moves the bytes of the running attempts, waiting at most nWaitMs for any; appends the attempts
    // that ended, by id.
    virtual void Run(long nWaitMs, std::vector<std::pair<size_t, tagATTEMPT>>& vEnded) = 0;
    // Abandons running attempt nId; what it wrote stays at its destination.
    virtual void Cut(size_t nId) = 0;
    // Attempts running.
    virtual size_t Running() const = 0;
};

// Moves one file of one server.
class ITransport {
public:
    virtual ~ITransport() = default;
    // Fetches sRelPath into sDest: appended after its first nResumeAt bytes when that is above 0, else
    // into a fresh file. A transfer past nMaxBytes (when not negative) is cut off with TooLong. With
    // Revalidate, caches on the way are asked to check with the server (a folder has none).
    virtual tagATTEMPT Attempt(const std::string& sRelPath, const std::string& sDest, long long nResumeAt,
                               long long nMaxBytes, IFetchProgress& progress, FetchCache eCache = FetchCache::Any) = 0;
    // True when a cut transfer can be resumed where it stopped.
    virtual bool CanResume() const = 0;
    // Bounds the attempts that follow to nSeconds each (what is left of the run's deadline).
    virtual void CapTime(long nSeconds) { (void)nSeconds; }
    // Several attempts at once, with up to nParallel connections; null when the transport has one at a
    // time only.
    virtual IParallelTransport* Parallel(int nParallel) { (void)nParallel; return nullptr; }
};

// The transport of sServer: libcurl for a URL (IsUrl), else a copy from the folder.
std::unique_ptr<ITransport> MakeTransport(const std::string& sServer, const tagFETCH_SETTINGS& settings);
// Opens sDest for a transfer: a fresh one (bResume false) removes what is there and creates the file
// exclusively; a resumed one appends to the regular file that is there. No link is followed.
int OpenDestination(const std::string& sDest, bool bResume);
// The last "/"-separated part of a relative path: the name progress shows.
std::string BaseName(const std::string& sRelPath);

#endif
