// The separated fetcher: the child's side (sandbox, then one CFetcher serving requests) and the
// parent's side (requests, bounded answers, the checked copy out of the staging folder).
#include "fetch_child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "curl_loader.h"
#include "download_folder.h"
#include "durable_file.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

constexpr uint32_t kRequestMagic = 0x51485446;  // marks a request ("FTHQ")
constexpr uint32_t kAnswerMagic = 0x41485446;   // marks an answer ("FTHA")
constexpr size_t kMaxPath = 4096;               // longest relative path a request carries
constexpr size_t kMaxDetail = 1024;             // longest detail an answer carries
constexpr int kChildSocket = 3;                 // the child's end of the socket pair
constexpr long kStartTimeoutMs = 30000;         // longest wait for the child to be ready

constexpr uint32_t kRequestRevalidate = 1;     // request flag: caches must check with the server
constexpr uint32_t kRequestMore = 2;           // request flag: another request of the same batch follows
constexpr size_t kMaxBatch = 4096;             // most requests of one batch

// A request, followed by nPathLen bytes of the relative path.
struct tagREQUEST_HEAD {
    uint32_t nMagic;     // kRequestMagic
    uint32_t nPathLen;   // bytes of the path that follow
    uint64_t nSerial;    // the request's number, also the staged file's name
    int64_t nMaxBytes;   // size bound, negative for none
    uint32_t nServer;    // which of the run's servers (0: the first)
    uint32_t nFlags;     // kRequestRevalidate or 0
};

// An answer, followed by nDetailLen bytes of detail. Serial 0 is the child's "ready". The answers to
// the requests of a batch may come in any order, one to each.
struct tagANSWER_HEAD {
    uint32_t nMagic;      // kAnswerMagic
    int32_t nStatus;      // FetchStatus as a number
    uint64_t nSerial;     // the request answered
    int64_t tNotBefore;   // with Deferred: the server's time
    int64_t nBytes;       // with Ok: bytes in the staged file
    uint32_t nDetailLen;  // bytes of detail that follow
    uint32_t nReserved;   // zero
};

tagFETCH_RESULT FailedResult(const std::string& sDetail)
{
    tagFETCH_RESULT r;
    r.sDetail = sDetail;
    return r;
}

std::string Errno(const std::string& sWhat) { return sWhat + ": " + strerror(errno); }

bool SendMessage(int nSocket, const void* pHead, size_t nHead, const std::string& sTail)
{
    std::string sMessage(static_cast<const char*>(pHead), nHead);
    sMessage += sTail;
    ssize_t n;
    do
        n = send(nSocket, sMessage.data(), sMessage.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sMessage.size());
}

ssize_t ReceiveMessage(int nSocket, std::vector<char>& buffer)
{
    ssize_t n;
    do
        n = recv(nSocket, buffer.data(), buffer.size(), 0);
    while (n < 0 && errno == EINTR);
    return n;
}

// ---- the child's side ----

bool SendAnswer(int nSocket, uint64_t nSerial, const tagFETCH_RESULT& r)
{
    std::string sDetail = r.sDetail.substr(0, kMaxDetail);
    tagANSWER_HEAD h{kAnswerMagic, static_cast<int32_t>(r.eStatus), nSerial, static_cast<int64_t>(r.tNotBefore),
                     r.nBytes, static_cast<uint32_t>(sDetail.size()), 0};
    return SendMessage(nSocket, &h, sizeof h, sDetail);
}

// A request as the child read it.
struct tagCHILD_REQUEST {
    uint64_t nSerial;          // its number, the staged file's name
    uint32_t nServer;          // which server
    tagFETCH_REQUEST request;  // what to fetch
};

// Reads the next request; false when the parent closed its end or the request is out of order or form.
bool ReadRequest(int nSocket, std::vector<char>& buffer, uint64_t nExpected, tagCHILD_REQUEST& q, bool& bMore)
{
    ssize_t n = ReceiveMessage(nSocket, buffer);
    tagREQUEST_HEAD h;
    if (n < static_cast<ssize_t>(sizeof h))
        return false;
    memcpy(&h, buffer.data(), sizeof h);
    if (h.nMagic != kRequestMagic || h.nSerial != nExpected || h.nPathLen > kMaxPath ||
        static_cast<size_t>(n) != sizeof h + h.nPathLen || (h.nFlags & ~(kRequestRevalidate | kRequestMore)) != 0)
        return false;
    q.nSerial = h.nSerial;
    q.nServer = h.nServer;
    q.request.sRelPath.assign(buffer.data() + sizeof h, h.nPathLen);
    q.request.sDest = std::to_string(h.nSerial);
    q.request.nMaxBytes = h.nMaxBytes;
    q.request.eCache = (h.nFlags & kRequestRevalidate) != 0 ? FetchCache::Revalidate : FetchCache::Any;
    bMore = (h.nFlags & kRequestMore) != 0;
    return true;
}

// Reads one batch: requests numbered on from nExpected, all naming one server, the last without kRequestMore.
bool ReadBatch(int nSocket, std::vector<char>& buffer, uint64_t& nExpected, std::vector<tagCHILD_REQUEST>& vBatch)
{
    vBatch.clear();
    for (bool bMore = true; bMore;) {
        tagCHILD_REQUEST q;
        if (vBatch.size() == kMaxBatch || !ReadRequest(nSocket, buffer, nExpected++, q, bMore) ||
            (!vBatch.empty() && q.nServer != vBatch[0].nServer))
            return false;
        vBatch.push_back(q);
    }
    return true;
}

// Fetches one batch, answering each request as its result is final; false when an answer could not go.
bool ServeBatch(int nSocket, IFetcher& fetcher, const std::vector<tagCHILD_REQUEST>& vBatch)
{
    bool bSent = true;
    if (!fetcher.UseServer(vBatch[0].nServer)) {
        for (const tagCHILD_REQUEST& q : vBatch)
            bSent = bSent && SendAnswer(nSocket, q.nSerial, FailedResult("no such server"));
        return bSent;
    }
    if (vBatch.size() == 1) {
        const tagFETCH_REQUEST& q = vBatch[0].request;
        return SendAnswer(nSocket, vBatch[0].nSerial, fetcher.Fetch(q.sRelPath, q.sDest, q.nMaxBytes, q.eCache));
    }
    std::vector<tagFETCH_REQUEST> vRequests;
    for (const tagCHILD_REQUEST& q : vBatch)
        vRequests.push_back(q.request);
    std::vector<tagFETCH_RESULT> vResults;
    fetcher.FetchAll(vRequests, vResults, [&](size_t i, const tagFETCH_RESULT& r) {
        bSent = bSent && i < vBatch.size() && SendAnswer(nSocket, vBatch[i].nSerial, r);
        return true;
    });
    return bSent;
}

// Answers requests until the parent closes its end; a request out of order or out of form ends it.
void Serve(int nSocket, IFetcher& fetcher)
{
    std::vector<char> buffer(sizeof(tagREQUEST_HEAD) + kMaxPath + 1);
    std::vector<tagCHILD_REQUEST> vBatch;
    for (uint64_t nExpected = 1; ReadBatch(nSocket, buffer, nExpected, vBatch) && ServeBatch(nSocket, fetcher, vBatch);)
        ;
}

// Keeps only the standard streams and the socket (as kChildSocket), so that nothing of the parent
// (its lock, its files) stays open in the child.
bool KeepOnlySocket(int nSocket)
{
    if (nSocket != kChildSocket && dup2(nSocket, kChildSocket) != kChildSocket)
        return false;
    if (close_range(kChildSocket + 1, ~0U, 0) == 0)
        return true;
    for (int nFd = kChildSocket + 1, nEnd = getdtablesize(); nFd < nEnd; ++nFd)
        close(nFd);
    return true;
}

// Loads libcurl while loading libraries is still allowed; true even when it cannot be loaded, as a
// folder server needs no libcurl and an HTTP transfer then fails with its own error. GnuTLS comes in
// only as a dependency of libcurl's dependencies, which initialise it themselves when they use it: its
// own start-up work at load time (most of a MiB) is skipped, unless the administrator set otherwise.
bool PreloadTransport()
{
    (void)setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
    std::string sIgnored;
    (void)LoadCurl(sIgnored);
    return true;
}

[[noreturn]] void RunChild(int nSocket, const tagFETCH_USER& user, const std::string& sFolder,
                           const ChildFetcherFactory& make)
{
    try {
        std::string sError;
        std::unique_ptr<IFetcher> fetcher;
        if (!KeepOnlySocket(nSocket))
            sError = "cannot close the parent's files";
        else if (PreloadTransport() && EnterSandbox(user, sFolder, sError))
            fetcher = make();
        if (!SendAnswer(kChildSocket, 0, fetcher ? tagFETCH_RESULT{FetchStatus::Ok, "", 0, 0} : FailedResult(sError)))
            _exit(1);
        if (fetcher)
            Serve(kChildSocket, *fetcher);
        _exit(fetcher ? 0 : 1);
    } catch (...) {
        _exit(1);
    }
}

// ---- the parent's side ----

// Printable text of the child's detail: any other byte becomes '?'.
std::string Printable(const char* p, size_t n)
{
    std::string s(p, n);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return s;
}

// Parses one answer to a request numbered nFirst to nLast into r and nSerial; "" when it is well
// formed, else what is wrong with it.
std::string ParseAnswer(const char* p, size_t n, uint64_t nFirst, uint64_t nLast, uint64_t& nSerial, tagFETCH_RESULT& r)
{
    tagANSWER_HEAD h;
    r = tagFETCH_RESULT();  // nothing but what the answer says, never bChecked
    if (n < sizeof h)
        return "a short answer";
    memcpy(&h, p, sizeof h);
    nSerial = h.nSerial;
    if (h.nMagic != kAnswerMagic || h.nDetailLen > kMaxDetail || n != sizeof h + h.nDetailLen)
        return "an answer out of form";
    if (nSerial < nFirst || nSerial > nLast)
        return "an answer to no request asked";
    if (h.nStatus < static_cast<int32_t>(FetchStatus::Ok) || h.nStatus > static_cast<int32_t>(FetchStatus::Failed))
        return "an unknown status";
    if (h.nBytes < 0 || h.tNotBefore < 0 || (h.nStatus == static_cast<int32_t>(FetchStatus::Ok) && h.nBytes == 0 && nSerial != 0))
        return "an impossible size or time";
    r.eStatus = static_cast<FetchStatus>(h.nStatus);
    r.sDetail = Printable(p + sizeof h, h.nDetailLen);
    r.tNotBefore = static_cast<time_t>(h.tNotBefore);
    r.nBytes = h.nBytes;
    return "";
}

bool WaitReadable(int nSocket, long nTimeoutMs)
{
    struct pollfd fd = {nSocket, POLLIN, 0};
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        long nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        int n = poll(&fd, 1, static_cast<int>(std::max(0L, std::min(nLeft, 3600000L))));
        if (n > 0 || (n < 0 && errno != EINTR) || nLeft <= 0)
            return n > 0;
    }
}

bool CopyBytes(int nIn, int nOut, long long nBytes, std::string& sError)
{
    std::vector<char> buffer(65536);
    while (nBytes > 0) {
        ssize_t n = ReadSome(nIn, buffer.data(), static_cast<size_t>(std::min<long long>(nBytes, buffer.size())));
        if (n <= 0) {
            sError = n < 0 ? Errno("cannot read the staged file") : "the staged file is shorter than answered";
            return false;
        }
        if (!WriteAll(nOut, buffer.data(), static_cast<size_t>(n))) {
            sError = Errno("cannot write the fetched file");
            return false;
        }
        nBytes -= n;
    }
    return true;
}

std::string StagedProblem(int nIn, long long nBytes, uid_t nOwner)
{
    struct stat st;
    if (fstat(nIn, &st) != 0)
        return Errno("cannot examine the staged file");
    if (st.st_uid != nOwner || st.st_nlink != 1)
        return "the staged file is not the fetching process's own";
    return st.st_size == nBytes ? "" : "the staged file's size is not the size answered";
}

// Copies exactly nBytes of the staged file, which must belong to the fetch user and have one name
// only, into a new file at sDest; the copy is removed again on any failure.
bool CopyStaged(const std::string& sStaged, const std::string& sDest, long long nBytes, uid_t nOwner,
                std::string& sError)
{
    int nIn = OpenUntrustedFile(sStaged);
    if (nIn < 0) {
        sError = Errno("cannot open the staged file");
        return false;
    }
    sError = StagedProblem(nIn, nBytes, nOwner);
    int nOut = sError.empty() ? open(sDest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, UPDATE_MODE_FILE) : -1;
    if (sError.empty() && nOut < 0)
        sError = Errno("cannot create " + sDest);
    bool bOk = nOut >= 0 && CopyBytes(nIn, nOut, nBytes, sError);
    if (nOut >= 0 && close(nOut) != 0 && bOk) {
        sError = Errno("cannot close " + sDest);
        bOk = false;
    }
    close(nIn);
    if (!bOk && nOut >= 0)
        unlink(sDest.c_str());
    return bOk;
}

bool MakeStaging(const std::string& sParent, const tagFETCH_USER& user, std::string& sPath, std::string& sError)
{
    std::string sTemplate = sParent + "/" + FETCH_STAGING_PREFIX + "XXXXXX";
    if (mkdtemp(&sTemplate[0]) == nullptr) {
        sError = Errno("cannot make the fetch folder in " + sParent);
        return false;
    }
    if (chown(sTemplate.c_str(), user.nUid, user.nGid) != 0 || chmod(sTemplate.c_str(), 0700) != 0) {
        sError = Errno("cannot give the fetch folder to " + user.sName);
        rmdir(sTemplate.c_str());
        return false;
    }
    sPath = sTemplate;
    return true;
}

// Removes the staging folder and whatever the child left in it (no link is followed: entries are
// removed, not entered).
void RemoveStaging(const std::string& sPath)
{
    if (DIR* d = opendir(sPath.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && unlinkat(dirfd(d), e->d_name, 0) != 0)
                unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
        closedir(d);
    }
    if (rmdir(sPath.c_str()) != 0)
        fprintf(stderr, "cannot remove the fetch folder %s: %s\n", sPath.c_str(), strerror(errno));
}

std::string StatusText(int nStatus)
{
    if (WIFSIGNALED(nStatus))
        return "was killed by signal " + std::to_string(WTERMSIG(nStatus)) + " (" + strsignal(WTERMSIG(nStatus)) + ")";
    return "ended with exit status " + std::to_string(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1);
}

std::string Absolute(const std::string& sServer)
{
    if (IsUrl(sServer) || sServer.empty() || sServer[0] == '/')
        return sServer;
    std::vector<char> cwd(4096);
    return getcwd(cwd.data(), cwd.size()) != nullptr ? std::string(cwd.data()) + "/" + sServer : sServer;
}

// The longest a fetch can take in the child: every attempt at its time-outs and every retry's pause.
long AnswerTimeoutMs(const tagFETCH_SETTINGS& s)
{
    long long nAttempts = static_cast<long long>(std::max(0, s.nRetries)) + 1;
    long long nMs = nAttempts * (s.nConnectTimeoutSec + s.nTransferTimeoutSec) * 1000 +
                    (nAttempts - 1) * s.nBackoffMaxMs + 60000;
    return static_cast<long>(std::min(nMs, 86400000LL));
}

} // namespace

CSeparatedFetcher::CSeparatedFetcher(const tagFETCH_USER& user, const std::string& sParentFolder,
                                     ChildFetcherFactory make, long nAnswerTimeoutMs, size_t nServers, int nParallel)
    : m_user(user), m_nTimeoutMs(nAnswerTimeoutMs), m_nServers(nServers),
      m_nParallel(nParallel)
{
    if (MakeStaging(sParentFolder, user, m_sStaging, m_sError))
        Start(make);
}

CSeparatedFetcher::~CSeparatedFetcher()
{
    if (m_nSocket >= 0)
        close(m_nSocket);
    if (m_pid > 0)
        Reap();
    if (!m_sStaging.empty())
        RemoveStaging(m_sStaging);
}

bool CSeparatedFetcher::Start(const ChildFetcherFactory& make)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return Fault(Errno("cannot make the socket to the fetching process"));
    fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        close(sv[0]);
        RunChild(sv[1], m_user, m_sStaging, make);
    }
    close(sv[1]);
    m_nSocket = sv[0];
    if (m_pid < 0)
        return Fault(Errno("cannot start the fetching process"));
    tagFETCH_RESULT ready;
    uint64_t nReady = 0;
    if (!Receive(0, 0, nReady, ready, kStartTimeoutMs))
        return false;
    return ready.eStatus == FetchStatus::Ok || Fault("the fetching process could not start: " + ready.sDetail);
}

bool CSeparatedFetcher::Send(uint64_t nSerial, const std::string& sRelPath, long long nMaxBytes, FetchCache eCache,
                             bool bMore)
{
    const uint32_t nFlags = (eCache == FetchCache::Revalidate ? kRequestRevalidate : 0) | (bMore ? kRequestMore : 0);
    tagREQUEST_HEAD h{kRequestMagic, static_cast<uint32_t>(sRelPath.size()), nSerial, nMaxBytes,
                      static_cast<uint32_t>(m_nServer), nFlags};
    return SendMessage(m_nSocket, &h, sizeof h, sRelPath) || Fault(Errno("cannot ask the fetching process"));
}

// Reads the answer to one of the requests nFirst to nLast into r and nSerial, waiting at most
// nTimeoutMs; false (the child ended) on a fault.
bool CSeparatedFetcher::Receive(uint64_t nFirst, uint64_t nLast, uint64_t& nSerial, tagFETCH_RESULT& r, long nTimeoutMs)
{
    if (!WaitReadable(m_nSocket, nTimeoutMs))
        return Fault("the fetching process did not answer within " + std::to_string(nTimeoutMs / 1000) + " s");
    std::vector<char> buffer(sizeof(tagANSWER_HEAD) + kMaxDetail + 1);
    ssize_t n = ReceiveMessage(m_nSocket, buffer);
    if (n < 0)
        return Fault(Errno("cannot read the fetching process's answer"));
    if (n == 0)
        return Fault("the fetching process " + Reap());
    std::string sWhy = ParseAnswer(buffer.data(), static_cast<size_t>(n), nFirst, nLast, nSerial, r);
    return sWhy.empty() || Fault("the fetching process sent " + sWhy);
}

// Records why the child no longer serves and ends it; always false.
bool CSeparatedFetcher::Fault(const std::string& sWhy)
{
    m_sError = sWhy + " (fetch user " + m_user.sName + ")";
    if (m_nSocket >= 0)
        close(m_nSocket);
    m_nSocket = -1;
    if (m_pid > 0)
        Reap();
    return false;
}

// Waits a moment for the child to end, then kills it; what became of it.
std::string CSeparatedFetcher::Reap()
{
    int nStatus = 0;
    pid_t pid = 0;
    for (int i = 0; i < 200 && (pid = waitpid(m_pid, &nStatus, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid == 0 && kill(m_pid, SIGKILL) == 0)
        pid = waitpid(m_pid, &nStatus, 0);
    m_pid = -1;
    return pid > 0 ? StatusText(nStatus) : "could not be waited for";
}

bool CSeparatedFetcher::UseServer(size_t nServer)
{
    if (nServer >= m_nServers)
        return false;
    m_nServer = nServer;
    return true;
}

tagFETCH_RESULT CSeparatedFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes,
                                         FetchCache eCache)
{
    unlink(sDest.c_str());
    if (sRelPath.size() > kMaxPath)
        return FailedResult("the path is longer than " + std::to_string(kMaxPath) + " bytes");
    const uint64_t nSerial = ++m_nSerial;
    uint64_t nAnswered = 0;
    tagFETCH_RESULT r;
    if (m_pid <= 0 || !Send(nSerial, sRelPath, nMaxBytes, eCache, false) ||
        !Receive(nSerial, nSerial, nAnswered, r, m_nTimeoutMs))
        return FailedResult(m_sError);
    return Collect(nSerial, sDest, nMaxBytes, r);
}

// The answer r to request nSerial checked, and its staged file copied to sDest when it is Ok.
tagFETCH_RESULT CSeparatedFetcher::Collect(uint64_t nSerial, const std::string& sDest, long long nMaxBytes,
                                           tagFETCH_RESULT r)
{
    const std::string sStaged = m_sStaging + "/" + std::to_string(nSerial);
    if (r.eStatus == FetchStatus::Ok && nMaxBytes >= 0 && r.nBytes > nMaxBytes) {
        Fault("the fetching process answered more bytes than allowed");
        r = FailedResult(m_sError);
    }
    std::string sError;
    if (r.eStatus == FetchStatus::Ok && !CopyStaged(sStaged, sDest, r.nBytes, m_user.nUid, sError))
        r = FailedResult(sError);
    unlink(sStaged.c_str());
    return r;
}

void CSeparatedFetcher::FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                                 const FetchSettled& settled)
{
    if (m_nParallel <= 1 || vRequests.size() <= 1)
        return IFetcher::FetchAll(vRequests, vResults, settled);
    vResults.assign(vRequests.size(), NotFetched());
    for (const tagFETCH_REQUEST& q : vRequests)
        unlink(q.sDest.c_str());
    tagBATCH_STATE state{settled, false};
    for (size_t nFrom = 0; nFrom < vRequests.size(); nFrom += kMaxBatch)
        Batch(vRequests, nFrom, std::min(vRequests.size(), nFrom + kMaxBatch), vResults, state);
}

// Asks for requests nFrom to nTo (one batch), then takes their answers as they come; they are
// settled in request order.
void CSeparatedFetcher::Batch(const std::vector<tagFETCH_REQUEST>& vRequests, size_t nFrom, size_t nTo,
                              std::vector<tagFETCH_RESULT>& vResults, tagBATCH_STATE& state)
{
    const uint64_t nFirst = m_nSerial + 1;
    size_t nSent = nFrom;
    for (; !state.bEnded && m_pid > 0 && nSent < nTo && vRequests[nSent].sRelPath.size() <= kMaxPath; ++nSent) {
        const tagFETCH_REQUEST& q = vRequests[nSent];
        const bool bLast = nSent + 1 == nTo || vRequests[nSent + 1].sRelPath.size() > kMaxPath;
        if (!Send(++m_nSerial, q.sRelPath, q.nMaxBytes, q.eCache, !bLast))
            break;
    }
    std::vector<bool> vAnswered(nTo - nFrom, false);
    std::vector<tagFETCH_RESULT> vAnswers(nTo - nFrom, FailedResult(""));
    for (size_t nNext = nFrom; nNext < nTo; ++nNext) {
        while (nNext < nSent && !vAnswered[nNext - nFrom] && m_pid > 0)
            TakeAnswer(nFirst, nFirst + (nSent - nFrom) - 1, vAnswered, vAnswers);
        tagFETCH_RESULT r = nNext >= nSent && vRequests[nNext].sRelPath.size() > kMaxPath
                                ? FailedResult("the path is longer than " + std::to_string(kMaxPath) + " bytes")
                                : vAnswered[nNext - nFrom] ? vAnswers[nNext - nFrom] : FailedResult(m_sError);
        Settle(vRequests[nNext], nFirst + (nNext - nFrom), nNext, r, vResults, state);
    }
}

// Reads one answer of the requests nFirst to nLast; one answered already is a fault.
void CSeparatedFetcher::TakeAnswer(uint64_t nFirst, uint64_t nLast, std::vector<bool>& vAnswered,
                                   std::vector<tagFETCH_RESULT>& vAnswers)
{
    uint64_t nSerial = 0;
    tagFETCH_RESULT r;
    if (!Receive(nFirst, nLast, nSerial, r, m_nTimeoutMs))
        return;
    if (vAnswered[nSerial - nFirst]) {
        Fault("the fetching process sent a second answer to one request");
        return;
    }
    vAnswered[nSerial - nFirst] = true;
    vAnswers[nSerial - nFirst] = r;
}

// The final result of request i (numbered nSerial) of a batch: after the batch ended, NotFetched.
void CSeparatedFetcher::Settle(const tagFETCH_REQUEST& q, uint64_t nSerial, size_t i, const tagFETCH_RESULT& r,
                               std::vector<tagFETCH_RESULT>& vResults, tagBATCH_STATE& state)
{
    if (state.bEnded) {
        unlink((m_sStaging + "/" + std::to_string(nSerial)).c_str());
        vResults[i] = NotFetched();
    } else {
        vResults[i] = Collect(nSerial, q.sDest, q.nMaxBytes, r);
    }
    const bool bGo = state.settled ? state.settled(i, vResults[i]) : true;
    state.bEnded = state.bEnded || vResults[i].eStatus != FetchStatus::Ok || !bGo;
}

std::unique_ptr<IFetcher> MakeRunFetcher(const std::vector<std::string>& vServers, const std::string& sDownloadFolder,
                                         const tagFETCH_SETTINGS& settings, IFetchProgress& progress,
                                         std::string& sError)
{
    if (geteuid() != 0)
        return std::make_unique<CServerSetFetcher>(vServers, settings, progress);
    tagFETCH_USER user;
    if (!LookUpFetchUser(settings.sFetchUser, user, sError))
        return nullptr;
    std::vector<std::string> vAbsolute;
    for (const std::string& sServer : vServers)
        vAbsolute.push_back(Absolute(sServer));
    ChildFetcherFactory make = [vAbsolute, settings, &progress]() -> std::unique_ptr<IFetcher> {
        return std::make_unique<CServerSetFetcher>(vAbsolute, settings, progress);
    };
    auto fetcher = std::make_unique<CSeparatedFetcher>(user, sDownloadFolder, make, AnswerTimeoutMs(settings),
                                                       vServers.size(), settings.nParallel);
    if (fetcher->Started())
        return fetcher;
    sError = fetcher->Error();
    return nullptr;
}
