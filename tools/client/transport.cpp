// Transfers from a server folder and over libcurl.
#include "transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "durable_file.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

// Opens the destination for a fresh transfer (truncated) or a resumed one (appended).
int OpenDestination(const std::string& sDest, bool bResume)
{
    int nFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bResume ? O_APPEND : O_TRUNC);
    return open(sDest.c_str(), nFlags, UPDATE_MODE_FILE);
}

tagATTEMPT Attempted(AttemptResult e, const std::string& sSource, const std::string& sWhy = "")
{
    tagATTEMPT a;
    a.eResult = e;
    a.sSource = sSource;
    a.sWhy = sWhy;
    return a;
}

// Copies from a server folder; a folder cannot resume, so every attempt starts from the first byte.
class CFolderTransport : public ITransport {
public:
    explicit CFolderTransport(const std::string& sFolder) : m_sFolder(sFolder) {}
    tagATTEMPT Attempt(const std::string& sRelPath, const std::string& sDest, long long, long long nMaxBytes,
                       IFetchProgress& progress) override;
    bool CanResume() const override { return false; }

private:
    std::string m_sFolder;  // the server folder
};

tagATTEMPT CFolderTransport::Attempt(const std::string& sRelPath, const std::string& sDest, long long,
                                     long long nMaxBytes, IFetchProgress& progress)
{
    const std::string sSource = m_sFolder + "/" + sRelPath;
    int nIn = OpenUntrustedFile(sSource);  // a FIFO or device is refused, never waited on
    if (nIn < 0)
        return Attempted(errno == ENOENT ? AttemptResult::NotFound : AttemptResult::Failed, sSource,
                         "cannot open " + sSource + ": " + strerror(errno));
    int nOut = OpenDestination(sDest, false);
    tagATTEMPT a = Attempted(AttemptResult::Done, sSource);
    char buf[65536];
    long long nDone = 0;
    ssize_t n = nOut < 0 ? -1 : 0;
    while (nOut >= 0 && (n = ReadSome(nIn, buf, sizeof buf)) > 0) {
        if (nMaxBytes >= 0 && nDone + n > nMaxBytes) {
            a.eResult = AttemptResult::TooLong;
            break;
        }
        if (!WriteAll(nOut, buf, static_cast<size_t>(n))) {
            n = -1;
            break;
        }
        nDone += n;
        progress.OnProgress(BaseName(sRelPath), nDone, nDone);
    }
    bool bClosed = (nOut < 0 || close(nOut) == 0) && close(nIn) == 0;
    if ((n < 0 || !bClosed) && a.eResult == AttemptResult::Done)
        return Attempted(AttemptResult::Failed, sSource, "cannot copy " + sSource + " to " + sDest);
    return a;
}

// State shared with the libcurl callbacks of one attempt.
struct tagTRANSFER {
    CURL* pCurl;                 // the handle of the attempt
    int nFd;                     // destination, open for writing
    long long nResumeAt;         // bytes already at the destination before the attempt
    tagATTEMPT* pAttempt;        // where header findings go
    IFetchProgress* pProgress;   // progress receiver
    std::string sName;           // file name shown in progress
    long long nMaxBytes;         // largest size the destination may reach, -1 for any
    long long nWritten;          // body bytes written by this attempt
    bool bTooLong;               // the body went past nMaxBytes
    bool bWriteFailed;           // the destination could not be written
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
        t->bTooLong = true;
        return 0;  // cut off: a longer file is not what was announced
    }
    t->nWritten += static_cast<long long>(nSize * nCount);
    if (!WriteAll(t->nFd, pData, nSize * nCount)) {
        t->bWriteFailed = true;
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
    t->pProgress->OnProgress(t->sName, t->nResumeAt + nDone, nAll);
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

// Errors a later attempt may not meet again: time-outs, cut or refused connections, name look-ups.
bool IsTransientCurlError(CURLcode e)
{
    for (CURLcode t : {CURLE_OPERATION_TIMEDOUT, CURLE_PARTIAL_FILE, CURLE_COULDNT_CONNECT, CURLE_RECV_ERROR,
                       CURLE_SEND_ERROR, CURLE_GOT_NOTHING, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY})
        if (e == t)
            return true;
    return false;
}

// The attempt's result from libcurl's code and the answer's status.
AttemptResult ResultOf(const tagTRANSFER& t, CURLcode e, long nHttp, bool bResumed)
{
    if (t.bTooLong)
        return AttemptResult::TooLong;
    if (t.bWriteFailed)
        return AttemptResult::WriteFailed;
    if (bResumed && (e == CURLE_RANGE_ERROR || nHttp == 416 || nHttp == 200))
        return AttemptResult::RangeRefused;
    if (e == CURLE_FILE_COULDNT_READ_FILE || nHttp == 404 || nHttp == 410)
        return AttemptResult::NotFound;
    if (e == CURLE_OK)
        return AttemptResult::Done;
    return IsTransientCurlError(e) ? AttemptResult::Transient : AttemptResult::Failed;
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

// Fetches URLs with libcurl, one handle per attempt.
class CCurlTransport : public ITransport {
public:
    CCurlTransport(const std::string& sServer, const tagFETCH_SETTINGS& s) : m_sServer(sServer), m_settings(s)
    {
        EnsureCurlGlobal();
    }
    tagATTEMPT Attempt(const std::string& sRelPath, const std::string& sDest, long long nResumeAt, long long nMaxBytes,
                       IFetchProgress& progress) override;
    bool CanResume() const override { return true; }

private:
    std::string m_sServer;         // the server's URL, without a final "/"
    tagFETCH_SETTINGS m_settings;  // time-outs
};

tagATTEMPT CCurlTransport::Attempt(const std::string& sRelPath, const std::string& sDest, long long nResumeAt,
                                   long long nMaxBytes, IFetchProgress& progress)
{
    tagATTEMPT a = Attempted(AttemptResult::WriteFailed, m_sServer + "/" + EscapePath(sRelPath));
    int nFd = OpenDestination(sDest, nResumeAt > 0);
    CURL* c = nFd >= 0 ? curl_easy_init() : nullptr;
    if (c == nullptr) {
        if (nFd >= 0)
            close(nFd);
        return a;
    }
    tagTRANSFER t{c, nFd, nResumeAt, &a, &progress, BaseName(sRelPath), nMaxBytes, 0, false, false};
    curl_easy_setopt(c, CURLOPT_URL, a.sSource.c_str());
    SetTransferOptions(c, m_settings, t);
    CURLcode e = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.nHttp);
    curl_easy_cleanup(c);
    t.bWriteFailed = close(nFd) != 0 || t.bWriteFailed;
    a.eResult = ResultOf(t, e, a.nHttp, nResumeAt > 0);
    if (e != CURLE_OK)
        a.sWhy = a.sSource + ": " + curl_easy_strerror(e);
    return a;
}

} // namespace

std::string BaseName(const std::string& sRelPath)
{
    size_t n = sRelPath.rfind('/');
    return n == std::string::npos ? sRelPath : sRelPath.substr(n + 1);
}

std::unique_ptr<ITransport> MakeTransport(const std::string& sServer, const tagFETCH_SETTINGS& settings)
{
    if (IsUrl(sServer))
        return std::make_unique<CCurlTransport>(sServer, settings);
    return std::make_unique<CFolderTransport>(sServer);
}
