// Downloads over libcurl and copies from a server folder, with a run-wide retry budget.
#include "fetch.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "fdio.h"
#include "update_config.h"

// What one transfer attempt saw.
struct tagATTEMPT {
    CURLcode eCode = CURLE_OK;   // libcurl's result
    long nHttp = 0;              // HTTP status, 0 for file:// and failed connections
    long nRetryAfterSec = -1;    // the server's Retry-After in seconds from now, -1 when absent
    bool bWriteFailed = false;   // the destination could not be written
    bool bTooLong = false;       // the body went past the allowed size and was cut off
};

namespace {

// State shared with the libcurl callbacks of one attempt.
struct tagTRANSFER {
    CURL* pCurl;                 // the handle of the attempt
    int nFd;                     // destination, open for writing
    long long nResumeAt;         // bytes already at the destination before the attempt
    tagATTEMPT* pAttempt;        // where header findings go
    IFetchProgress* pProgress;   // progress receiver
    const std::string* pName;    // file name shown in progress
    long long nMaxBytes;         // largest size the destination may reach, -1 for any
    long long nWritten;          // body bytes written by this attempt
};

void EnsureCurlGlobal()
{
    static const bool bInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)bInit;
}

bool IsSuccessStatus(long nHttp) { return nHttp == 0 || nHttp == 200 || nHttp == 206; }

size_t OnBody(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    tagTRANSFER* t = static_cast<tagTRANSFER*>(pUser);
    long nHttp = 0;
    curl_easy_getinfo(t->pCurl, CURLINFO_RESPONSE_CODE, &nHttp);
    if (!IsSuccessStatus(nHttp))
        return nSize * nCount;  // an error page is not the file: dropped
    if (t->nMaxBytes >= 0 && t->nResumeAt + t->nWritten + static_cast<long long>(nSize * nCount) > t->nMaxBytes) {
        t->pAttempt->bTooLong = true;
        return 0;  // cut off: a longer file is not what was announced
    }
    t->nWritten += static_cast<long long>(nSize * nCount);
    if (!fdio::WriteAll(t->nFd, pData, nSize * nCount)) {
        t->pAttempt->bWriteFailed = true;
        return 0;
    }
    return nSize * nCount;
}

// Seconds from now that a Retry-After value names (delta-seconds or an HTTP date), -1 if unreadable.
long ParseRetryAfter(const std::string& sValue)
{
    char* pEnd = nullptr;
    long n = strtol(sValue.c_str(), &pEnd, 10);
    if (pEnd != sValue.c_str() && (*pEnd == '\0' || *pEnd == '\r' || *pEnd == ' ' || *pEnd == '\n'))
        return n < 0 ? 0 : n;
    time_t t = curl_getdate(sValue.c_str(), nullptr);
    if (t < 0)
        return -1;
    time_t now = time(nullptr);
    return t > now ? static_cast<long>(t - now) : 0;
}

size_t OnHeader(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    tagTRANSFER* t = static_cast<tagTRANSFER*>(pUser);
    std::string sLine(pData, nSize * nCount);
    static const char kName[] = "retry-after:";
    if (sLine.size() > sizeof(kName) && strncasecmp(sLine.c_str(), kName, sizeof(kName) - 1) == 0) {
        size_t nAt = sLine.find_first_not_of(" \t", sizeof(kName) - 1);
        if (nAt != std::string::npos)
            t->pAttempt->nRetryAfterSec = ParseRetryAfter(sLine.substr(nAt));
    }
    return nSize * nCount;
}

int OnXfer(void* pUser, curl_off_t nTotal, curl_off_t nDone, curl_off_t, curl_off_t)
{
    tagTRANSFER* t = static_cast<tagTRANSFER*>(pUser);
    long long nAll = nTotal > 0 ? t->nResumeAt + nTotal : 0;
    t->pProgress->OnProgress(*t->pName, t->nResumeAt + nDone, nAll);
    return 0;
}

void SetTransferOptions(CURL* c, const tagFETCH_SETTINGS& s, tagTRANSFER& t)
{
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.nConnectTimeoutSec);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, s.nTransferTimeoutSec);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "update-client");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnXfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (t.nResumeAt > 0)
        curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(t.nResumeAt));
}

// Opens the destination for a fresh transfer (truncated) or a resumed one (appended).
int OpenDestination(const std::string& sDest, bool bResume)
{
    int nFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bResume ? O_APPEND : O_TRUNC);
    return open(sDest.c_str(), nFlags, UPDATE_MODE_FILE);
}

long long SizeOf(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// One transfer of sUrl into sDest, appended after nResumeAt bytes when that is above 0.
tagATTEMPT Attempt(const std::string& sUrl, const std::string& sDest, long long nResumeAt, long long nMaxBytes,
                   const tagFETCH_SETTINGS& s, IFetchProgress& progress, const std::string& sName)
{
    tagATTEMPT a;
    int nFd = OpenDestination(sDest, nResumeAt > 0);
    CURL* c = nFd >= 0 ? curl_easy_init() : nullptr;
    if (c == nullptr) {
        a.eCode = CURLE_WRITE_ERROR;
        a.bWriteFailed = true;
        if (nFd >= 0)
            close(nFd);
        return a;
    }
    tagTRANSFER t{c, nFd, nResumeAt, &a, &progress, &sName, nMaxBytes, 0};
    curl_easy_setopt(c, CURLOPT_URL, sUrl.c_str());
    SetTransferOptions(c, s, t);
    a.eCode = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.nHttp);
    curl_easy_cleanup(c);
    if (close(nFd) != 0)
        a.bWriteFailed = true;
    return a;
}

// Errors a later attempt may not meet again: time-outs, cut or refused connections, name look-ups.
bool IsTransientCurlError(CURLcode e)
{
    for (CURLcode t : {CURLE_OPERATION_TIMEDOUT, CURLE_PARTIAL_FILE, CURLE_COULDNT_CONNECT, CURLE_RECV_ERROR,
                       CURLE_SEND_ERROR, CURLE_GOT_NOTHING, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY})
        if (e == t)
            return true;
    return false;
}

tagFETCH_RESULT MakeResult(FetchStatus e, const std::string& sDetail, time_t tNotBefore = 0)
{
    tagFETCH_RESULT r;
    r.eStatus = e;
    r.sDetail = sDetail;
    r.tNotBefore = tNotBefore;
    return r;
}

tagFETCH_RESULT TooLong(const std::string& sSource, long long nMaxBytes)
{
    return MakeResult(FetchStatus::TooLong, sSource + ": longer than " + std::to_string(nMaxBytes) + " bytes, cut off");
}

// The last "/"-separated part of a relative path.
std::string BaseName(const std::string& sRelPath)
{
    size_t n = sRelPath.rfind('/');
    return n == std::string::npos ? sRelPath : sRelPath.substr(n + 1);
}

// The relative path with each part escaped for a URL.
std::string EscapePath(const std::string& sRelPath)
{
    std::string sOut;
    size_t nFrom = 0;
    while (nFrom <= sRelPath.size()) {
        size_t nTo = sRelPath.find('/', nFrom);
        if (nTo == std::string::npos)
            nTo = sRelPath.size();
        char* p = curl_easy_escape(nullptr, sRelPath.c_str() + nFrom, static_cast<int>(nTo - nFrom));
        sOut += (nFrom ? "/" : "") + std::string(p ? p : "");
        curl_free(p);
        nFrom = nTo + 1;
    }
    return sOut;
}

} // namespace

bool IsUrl(const std::string& sServer)
{
    for (const char* p : {"http://", "https://", "file://"})
        if (sServer.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

CFetcher::CFetcher(const std::string& sServer, const tagFETCH_SETTINGS& settings, IFetchProgress& progress)
    : m_sServer(sServer), m_bNetwork(IsUrl(sServer)), m_settings(settings), m_progress(progress),
      m_nRetriesLeft(std::max(0, settings.nRetries))
{
    while (m_sServer.size() > 1 && m_sServer.back() == '/')
        m_sServer.pop_back();
    if (m_bNetwork)
        EnsureCurlGlobal();
}

CFetcher::~CFetcher() = default;

tagFETCH_RESULT CFetcher::Fetch(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes)
{
    unlink(sDest.c_str());
    tagFETCH_RESULT r = m_bNetwork ? FetchOverNetwork(sRelPath, sDest, nMaxBytes)
                                   : FetchFromFolder(sRelPath, sDest, nMaxBytes);
    if (r.eStatus == FetchStatus::Ok && r.nBytes == 0)
        r = MakeResult(FetchStatus::Empty, "the server's file has zero bytes");
    if (r.eStatus != FetchStatus::Ok)
        unlink(sDest.c_str());
    m_progress.OnDone(BaseName(sRelPath), r);
    return r;
}

bool CFetcher::TakeRetry(const std::string& sName, const std::string& sWhy, long nWaitMs)
{
    if (m_nRetriesLeft <= 0)
        return false;
    --m_nRetriesLeft;
    ++m_nRetriesTaken;
    m_progress.OnRetry(sName, sWhy, nWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(nWaitMs));
    return true;
}

tagFETCH_RESULT CFetcher::FetchFromFolder(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes)
{
    std::string sSource = m_sServer + "/" + sRelPath;
    int nIn = fdio::OpenRegularForRead(sSource.c_str());  // a FIFO or device is refused, never waited on
    if (nIn < 0)
        return MakeResult(errno == ENOENT ? FetchStatus::Missing : FetchStatus::Failed,
                          std::string("cannot open ") + sSource + ": " + strerror(errno));
    int nOut = OpenDestination(sDest, false);
    tagFETCH_RESULT r = MakeResult(FetchStatus::Ok, "");
    char buf[65536];
    ssize_t n = nOut < 0 ? -1 : 0;
    while (nOut >= 0 && (n = fdio::ReadRetry(nIn, buf, sizeof buf)) > 0) {
        if (nMaxBytes >= 0 && r.nBytes + n > nMaxBytes) {
            r = TooLong(sSource, nMaxBytes);
            break;
        }
        if (!fdio::WriteAll(nOut, buf, static_cast<size_t>(n))) {
            n = -1;
            break;
        }
        r.nBytes += n;
        m_progress.OnProgress(BaseName(sRelPath), r.nBytes, r.nBytes);
    }
    bool bClosed = (nOut < 0 || close(nOut) == 0) && close(nIn) == 0;
    if ((n < 0 || !bClosed) && r.eStatus == FetchStatus::Ok)
        return MakeResult(FetchStatus::Failed, "cannot copy " + sSource + " to " + sDest);
    return r;
}

long CFetcher::NextBackoffMs() const
{
    return std::min(m_settings.nBackoffMaxMs, m_settings.nBackoffMs << std::min(m_nRetriesTaken, 20));
}

// A 429 or 503: waited for within the run when the server's time (or the backoff) is short and a retry
// is left; otherwise the run stops and the time to come back is recorded.
bool CFetcher::JudgeBusy(const tagATTEMPT& a, const std::string& sWhy, const std::string& sName, tagFETCH_RESULT& r)
{
    const time_t now = time(nullptr);
    if (a.nRetryAfterSec >= 0 && a.nRetryAfterSec * 1000 > m_settings.nBackoffMaxMs) {
        r = MakeResult(FetchStatus::Deferred, sWhy, now + a.nRetryAfterSec);
        return false;
    }
    long nWait = a.nRetryAfterSec >= 0 ? std::max(NextBackoffMs(), a.nRetryAfterSec * 1000) : NextBackoffMs();
    if (TakeRetry(sName, sWhy, nWait))
        return true;
    r = MakeResult(FetchStatus::Deferred, sWhy,
                   time(nullptr) + (a.nRetryAfterSec >= 0 ? a.nRetryAfterSec : m_settings.nBusyWaitSec));
    return false;
}

// What an attempt that was not cut short by a refused resume means: true when a retry follows, false
// with the final result in r.
bool CFetcher::Judge(const tagATTEMPT& a, const std::string& sUrl, const std::string& sName, tagFETCH_RESULT& r)
{
    const std::string sStatus = sUrl + ": HTTP " + std::to_string(a.nHttp);
    if (a.eCode == CURLE_OK && IsSuccessStatus(a.nHttp)) {
        r = MakeResult(FetchStatus::Ok, "");
        return false;
    }
    if (a.eCode == CURLE_FILE_COULDNT_READ_FILE || a.nHttp == 404 || a.nHttp == 410) {
        r = MakeResult(FetchStatus::Missing, sUrl + ": not on the server");
        return false;
    }
    if (a.nHttp == 403) {
        long nWait = a.nRetryAfterSec >= 0 ? a.nRetryAfterSec : m_settings.nForbiddenWaitSec;
        r = MakeResult(FetchStatus::Deferred, sStatus, time(nullptr) + nWait);
        return false;
    }
    if (a.nHttp == 429 || a.nHttp == 503)
        return JudgeBusy(a, sStatus, sName, r);
    std::string sWhy = a.eCode != CURLE_OK ? sUrl + ": " + curl_easy_strerror(a.eCode) : sStatus;
    bool bTransient = a.eCode != CURLE_OK ? IsTransientCurlError(a.eCode) : (a.nHttp >= 500 || a.nHttp == 408);
    if (bTransient && TakeRetry(sName, sWhy, NextBackoffMs()))
        return true;
    r = MakeResult(FetchStatus::Failed, sWhy);
    return false;
}

tagFETCH_RESULT CFetcher::FetchOverNetwork(const std::string& sRelPath, const std::string& sDest, long long nMaxBytes)
{
    const std::string sUrl = m_sServer + "/" + EscapePath(sRelPath);
    const std::string sName = BaseName(sRelPath);
    bool bResumeRefused = false;
    tagFETCH_RESULT r;
    for (;;) {
        long long nHave = bResumeRefused ? 0 : std::max(0LL, SizeOf(sDest));
        tagATTEMPT a = Attempt(sUrl, sDest, nHave, nMaxBytes, m_settings, m_progress, sName);
        if (a.bTooLong)
            return TooLong(sUrl, nMaxBytes);
        if (a.bWriteFailed)
            return MakeResult(FetchStatus::Failed, "cannot write " + sDest);
        if (nHave > 0 && (a.eCode == CURLE_RANGE_ERROR || a.nHttp == 416 || a.nHttp == 200)) {
            bResumeRefused = true;  // the server cannot resume: start again from the first byte
            continue;
        }
        if (!Judge(a, sUrl, sName, r))
            break;
    }
    if (r.eStatus == FetchStatus::Ok)
        r.nBytes = std::max(0LL, SizeOf(sDest));
    return r;
}
