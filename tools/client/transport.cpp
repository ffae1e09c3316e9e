// Transfers from a server folder and over libcurl. Every body byte is checked against the size bound
// and the download folder's room before it is written; every header line is bounded.
#include "transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "download_bounds.h"
#include "durable_file.h"
#include "retry_after.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

// Header bytes one answer may carry, all lines together; more is a server that lies.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Body bytes written between two looks at the download folder's free space.
constexpr long long kRoomRecheckBytes = 4LL << 20;

tagATTEMPT Attempted(AttemptResult e, const std::string& sSource, const std::string& sWhy = "")
{
    tagATTEMPT a;
    a.eResult = e;
    a.sSource = sSource;
    a.sWhy = sWhy;
    return a;
}

std::string FolderOf(const std::string& sPath)
{
    size_t n = sPath.rfind('/');
    return n == std::string::npos ? "." : n == 0 ? "/" : sPath.substr(0, n);
}

// How far a destination may grow: the size bound and the download folder's room.
class CGrowthBound {
public:
    CGrowthBound(const std::string& sDest, long long nMaxBytes, long long nMargin)
        : m_sFolder(FolderOf(sDest)), m_nMaxBytes(nMaxBytes), m_nMargin(nMargin)
    {
        Recheck();
    }
    // The result for nMore further bytes on top of nHave, Done when they may be written.
    AttemptResult Admit(long long nHave, long long nMore)
    {
        if (m_nMaxBytes >= 0 && nHave + nMore > m_nMaxBytes)
            return AttemptResult::TooLong;
        if (m_nUnchecked + nMore > kRoomRecheckBytes)
            Recheck();
        if (m_nRoom >= 0 && m_nUnchecked + nMore > m_nRoom)
            return AttemptResult::NoRoom;
        m_nUnchecked += nMore;
        return AttemptResult::Done;
    }

private:
    void Recheck()
    {
        m_nRoom = RoomIn(m_sFolder, m_nMargin);
        m_nUnchecked = 0;
    }
    std::string m_sFolder;        // the download folder
    long long m_nMaxBytes;        // the size bound, -1 for none
    long long m_nMargin;          // free space left untouched
    long long m_nRoom = -1;       // room at the last look, -1 when unknown
    long long m_nUnchecked = 0;   // bytes admitted since the last look
};

// Copies from a server folder; a folder cannot resume, so every attempt starts from the first byte.
class CFolderTransport : public ITransport {
public:
    CFolderTransport(const std::string& sFolder, long long nMargin) : m_sFolder(sFolder), m_nMargin(nMargin) {}
    tagATTEMPT Attempt(const std::string& sRelPath, const std::string& sDest, long long, long long nMaxBytes,
                       IFetchProgress& progress, FetchCache) override;
    bool CanResume() const override { return false; }

private:
    std::string m_sFolder;  // the server folder
    long long m_nMargin;    // free space a download leaves in the download folder
};

tagATTEMPT CFolderTransport::Attempt(const std::string& sRelPath, const std::string& sDest, long long,
                                     long long nMaxBytes, IFetchProgress& progress, FetchCache)
{
    const std::string sSource = m_sFolder + "/" + sRelPath;
    int nIn = OpenUntrustedFile(sSource);  // a FIFO or device is refused, never waited on
    if (nIn < 0)
        return Attempted(errno == ENOENT ? AttemptResult::NotFound : AttemptResult::Failed, sSource,
                         "cannot open " + sSource + ": " + strerror(errno));
    int nOut = OpenDestination(sDest, false);
    tagATTEMPT a = Attempted(AttemptResult::Done, sSource);
    CGrowthBound bound(sDest, nMaxBytes, m_nMargin);
    char buf[65536];
    long long nDone = 0;
    ssize_t n = nOut < 0 ? -1 : 0;
    while (nOut >= 0 && (n = ReadSome(nIn, buf, sizeof buf)) > 0) {
        if ((a.eResult = bound.Admit(nDone, n)) != AttemptResult::Done)
            break;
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
    CGrowthBound* pBound;        // how far the destination may grow
    long nMaxWaitSec;            // longest wait a Retry-After may ask for
    long long nWritten = 0;      // body bytes written by this attempt
    size_t nHeaderBytes = 0;     // header bytes of the current answer
    AttemptResult eCut = AttemptResult::Done;  // TooLong, NoRoom or RangeRefused once the body was cut off
    bool bEncoded = false;       // the answer names a content encoding (other than identity)
    bool bWriteFailed = false;   // the destination could not be written
    bool bHeaderTooLarge = false;  // the answer's header passed kMaxHeaderBytes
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
    const size_t nBytes = nSize * nCount;
    long nHttp = 0;
    curl_easy_getinfo(t->pCurl, CURLINFO_RESPONSE_CODE, &nHttp);
    if (!IsSuccessStatus(nHttp))
        return nBytes;  // an error page is not the file: dropped
    if (t->nResumeAt > 0 && t->bEncoded) {
        t->eCut = AttemptResult::RangeRefused;  // encoded bytes never follow decoded ones: start afresh
        return 0;
    }
    t->eCut = t->pBound->Admit(t->nResumeAt + t->nWritten, static_cast<long long>(nBytes));
    if (t->eCut != AttemptResult::Done)
        return 0;  // cut off: past the file's bound or the folder's room
    t->nWritten += static_cast<long long>(nBytes);
    if (!WriteAll(t->nFd, pData, nBytes)) {
        t->bWriteFailed = true;
        return 0;
    }
    return nBytes;
}

// Whether the header line is a Content-Encoding other than identity.
bool NamesAnEncoding(const char* pData, size_t nBytes)
{
    static const char kName[] = "content-encoding:";
    const size_t nName = sizeof(kName) - 1;
    if (nBytes <= nName || strncasecmp(pData, kName, nName) != 0)
        return false;
    std::string sValue(pData + nName, nBytes - nName);
    const size_t nFrom = sValue.find_first_not_of(" \t"), nTo = sValue.find_last_not_of(" \t\r\n");
    sValue = nFrom == std::string::npos ? "" : sValue.substr(nFrom, nTo - nFrom + 1);
    return !sValue.empty() && strcasecmp(sValue.c_str(), "identity") != 0;
}

size_t OnHeader(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    tagTRANSFER* t = static_cast<tagTRANSFER*>(pUser);
    const size_t nBytes = nSize * nCount;
    if (nBytes >= 5 && strncmp(pData, "HTTP/", 5) == 0)
        t->nHeaderBytes = 0;  // a new answer (after a redirect or a 100) starts its own count
    t->nHeaderBytes += nBytes;
    if (t->nHeaderBytes > kMaxHeaderBytes) {
        t->bHeaderTooLarge = true;
        return 0;
    }
    static const char kName[] = "retry-after:";
    const size_t nName = sizeof(kName) - 1;
    if (nBytes > nName && strncasecmp(pData, kName, nName) == 0)
        t->pAttempt->nRetryAfterSec = RetryAfterSeconds(pData + nName, nBytes - nName, time(nullptr), t->nMaxWaitSec);
    if (nBytes >= 5 && strncmp(pData, "HTTP/", 5) == 0)
        t->bEncoded = false;
    else if (NamesAnEncoding(pData, nBytes))
        t->bEncoded = true;
    return nBytes;
}

int OnXfer(void* pUser, curl_off_t nTotal, curl_off_t nDone, curl_off_t, curl_off_t)
{
    tagTRANSFER* t = static_cast<tagTRANSFER*>(pUser);
    long long nAll = nTotal > 0 ? t->nResumeAt + nTotal : 0;
    t->pProgress->OnProgress(t->sName, t->nResumeAt + nDone, nAll);
    return 0;
}

// The first non-empty environment variable of the names, or "".
std::string FirstVariable(std::initializer_list<const char*> names)
{
    for (const char* p : names) {
        const char* v = getenv(p);
        if (v != nullptr && *v != '\0')
            return v;
    }
    return "";
}

// Certificate authorities: the options, else CURL_CA_BUNDLE / SSL_CERT_FILE and SSL_CERT_DIR, else
// libcurl's built-in ones.
void SetTrustAnchors(CURL* c, const tagFETCH_SETTINGS& s)
{
    bool bGiven = !s.sCaFile.empty() || !s.sCaPath.empty();
    std::string sFile = bGiven ? s.sCaFile : FirstVariable({"CURL_CA_BUNDLE", "SSL_CERT_FILE"});
    std::string sPath = bGiven ? s.sCaPath : FirstVariable({"SSL_CERT_DIR"});
    if (!sFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, sFile.c_str());
    if (!sPath.empty())
        curl_easy_setopt(c, CURLOPT_CAPATH, sPath.c_str());
    if (bGiven && sFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);  // only the folder given
}

void SetNetworkOptions(CURL* c, const std::string& sUrl, const tagFETCH_SETTINGS& s, long nTimeoutSec)
{
    const bool bHttps = sUrl.compare(0, 8, "https://") == 0;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, bHttps ? "https" : "http,https");  // never https to http
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));  // HTTP/2 where TLS offers it
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(s.nConnectTimeoutSec, nTimeoutSec));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, nTimeoutSec);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, s.nLowSpeedLimit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.nLowSpeedTimeSec);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "update-client");
    if (!s.sProxy.empty())
        curl_easy_setopt(c, CURLOPT_PROXY, s.sProxy.c_str());
    SetTrustAnchors(c, s);
}

void SetTransferOptions(CURL* c, tagTRANSFER& t)
{
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnXfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A fresh request may come gzip-encoded (libcurl decodes it before OnBody, so every bound holds for
    // the decoded bytes); a resumed one asks for the plain bytes its start continues.
    if (t.nResumeAt > 0)
        curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(t.nResumeAt));
    else
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
}

// Errors a later attempt may not meet again: time-outs (a too slow transfer too), cut or refused
// connections, name look-ups.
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
    if (t.eCut != AttemptResult::Done)
        return t.eCut;
    if (t.bWriteFailed)
        return AttemptResult::WriteFailed;
    if (t.bHeaderTooLarge)
        return AttemptResult::Failed;
    if (bResumed && (e == CURLE_RANGE_ERROR || nHttp == 416 || nHttp == 200))
        return AttemptResult::RangeRefused;
    if (e == CURLE_FILE_COULDNT_READ_FILE || nHttp == 404 || nHttp == 410)
        return AttemptResult::NotFound;
    if (e == CURLE_OK)
        return AttemptResult::Done;
    return IsTransientCurlError(e) ? AttemptResult::Transient : AttemptResult::Failed;
}

// What a refused certificate came to, from the verification result of the handshake.
std::string CertificateFault(long nVerify, const std::string& sHost)
{
    switch (nVerify) {
    case 0:  // the chain was good; libcurl's own name check after it failed
    case 1:  // the same check as recorded by libcurl with OpenSSL 3
        return "the server's certificate does not name " + sHost;
    case 9:  // not yet valid
        return "the server's certificate is not valid yet";
    case 10:  // expired
        return "the server's certificate has expired";
    case 62:  // host name mismatch
        return "the server's certificate does not name " + sHost;
    default:  // 2, 18, 19, 20, 21 and the like: no trusted issuer
        return "the server's certificate is not issued by a trusted authority";
    }
}

std::string HostOf(const std::string& sUrl)
{
    size_t nAt = sUrl.find("://");
    nAt = nAt == std::string::npos ? 0 : nAt + 3;
    size_t nEnd = sUrl.find_first_of(":/", sUrl[nAt] == '[' ? sUrl.find(']', nAt) : nAt);
    return sUrl.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
}

// Why the transfer failed, in a user's words where libcurl's would mislead.
std::string FaultOf(CURL* c, CURLcode e, const tagTRANSFER& t, const char* pszBuffer)
{
    char* pszUrl = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &pszUrl);
    const std::string sUrl = pszUrl != nullptr ? pszUrl : "";
    const std::string sText = *pszBuffer != '\0' ? pszBuffer : curl_easy_strerror(e);
    long nVerify = 0;
    if (t.bHeaderTooLarge || e == CURLE_OUT_OF_MEMORY)
        return "the server's header is too large";
    if (e == CURLE_PEER_FAILED_VERIFICATION && curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &nVerify) == CURLE_OK)
        return CertificateFault(nVerify, HostOf(sUrl));
    if (e == CURLE_SSL_CONNECT_ERROR && (strstr(pszBuffer, "protocol version") || strstr(pszBuffer, "unsupported protocol")))
        return "the server's TLS protocol is too old (TLS 1.2 at least is required): " + sText;
    long nRedirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &nRedirects);
    if (e == CURLE_UNSUPPORTED_PROTOCOL && nRedirects > 0)
        return "refusing the redirect to " + sUrl + ": it leaves https";
    return sText;
}

// Where a refused connection was redirected to, for its line; "" without a redirect.
std::string RedirectNote(CURL* c, CURLcode e)
{
    long nRedirects = 0;
    char* pszUrl = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &nRedirects);
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &pszUrl);
    return nRedirects > 0 && e != CURLE_UNSUPPORTED_PROTOCOL && pszUrl != nullptr
               ? std::string(" (redirected to ") + pszUrl + ")" : "";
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

// The request headers that make caches check with the server (HTTP/1.1 caches and older ones), set on
// the handle for one attempt when it asks for revalidation.
class CRevalidateHeaders {
public:
    CRevalidateHeaders(CURL* c, FetchCache eCache)
    {
        if (eCache != FetchCache::Revalidate)
            return;
        m_pList = curl_slist_append(nullptr, "Cache-Control: no-cache");
        curl_slist* pBoth = m_pList != nullptr ? curl_slist_append(m_pList, "Pragma: no-cache") : nullptr;
        if (pBoth != nullptr)
            m_pList = pBoth;
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, m_pList);
    }
    ~CRevalidateHeaders() { curl_slist_free_all(m_pList); }  // after the handle's reset drops the pointer
    CRevalidateHeaders(const CRevalidateHeaders&) = delete;
    CRevalidateHeaders& operator=(const CRevalidateHeaders&) = delete;

private:
    curl_slist* m_pList = nullptr;  // the header lines, null when none are sent
};

// Device and inode of a file this transport created.
struct tagFILE_ID {
    dev_t dev;  // device
    ino_t ino;  // inode
};

// One attempt in the multi handle, with what its callbacks point to.
struct tagRUNNING {
    tagRUNNING(CURL* c, int nFd, long long nResumeAt, IFetchProgress& progress, const tagFETCH_REQUEST& q,
               const std::string& sSource, const tagFETCH_SETTINGS& s)
        : a(Attempted(AttemptResult::Done, sSource)), bound(q.sDest, q.nMaxBytes, s.nFreeSpaceMargin),
          t{c, nFd, nResumeAt, &a, &progress, BaseName(q.sRelPath), &bound, s.nMaxCooldownSec}, headers(c, q.eCache)
    {
    }
    tagATTEMPT a;                 // what it comes to
    CGrowthBound bound;           // how far the destination may grow
    tagTRANSFER t;                // the callbacks' state
    CRevalidateHeaders headers;   // its request headers; freed after the handle let go of them
    char szError[CURL_ERROR_SIZE] = "";  // libcurl's message
};

// Fetches URLs with libcurl over one handle for the whole run: its connection cache keeps the
// connection to the server alive from one request to the next. For batches, a multi handle runs
// several transfers at once, multiplexed over one HTTP/2 connection where the server offers it, else
// over up to nParallel connections, each kept for the transfers that follow.
class CCurlTransport : public ITransport, public IParallelTransport {
public:
    CCurlTransport(const std::string& sServer, const tagFETCH_SETTINGS& s)
        : m_sServer(sServer), m_settings(s), m_nTimeoutSec(s.nTransferTimeoutSec)
    {
        EnsureCurlGlobal();
        m_pCurl = curl_easy_init();
    }
    ~CCurlTransport() override
    {
        while (!m_running.empty())
            Cut(m_running.begin()->first);
        for (CURL* c : m_vIdle)
            curl_easy_cleanup(c);
        if (m_pMulti != nullptr)
            curl_multi_cleanup(m_pMulti);
        if (m_pCurl != nullptr)
            curl_easy_cleanup(m_pCurl);
    }
    CCurlTransport(const CCurlTransport&) = delete;
    CCurlTransport& operator=(const CCurlTransport&) = delete;
    tagATTEMPT Attempt(const std::string& sRelPath, const std::string& sDest, long long nResumeAt, long long nMaxBytes,
                       IFetchProgress& progress, FetchCache eCache) override;
    bool CanResume() const override { return true; }
    void CapTime(long nSeconds) override { m_nTimeoutSec = std::max(1L, std::min(nSeconds, m_settings.nTransferTimeoutSec)); }
    IParallelTransport* Parallel(int nParallel) override;
    bool Start(size_t nId, const tagFETCH_REQUEST& q, long long nResumeAt, IFetchProgress& progress,
               tagATTEMPT& a) override;
    void Run(long nWaitMs, std::vector<std::pair<size_t, tagATTEMPT>>& vEnded) override;
    void Cut(size_t nId) override;
    size_t Running() const override { return m_running.size(); }

private:
    int Open(const std::string& sDest, bool bResume);
    CURLcode Perform(CURL* c, tagTRANSFER& t, tagATTEMPT& a, FetchCache eCache);
    tagATTEMPT Ended(size_t nId, CURLcode e);
    void Release(size_t nId);

    std::string m_sServer;         // the server's URL, without a final "/"
    tagFETCH_SETTINGS m_settings;  // time-outs, bounds, TLS and proxy
    long m_nTimeoutSec;            // the next attempt's time-out
    std::map<std::string, tagFILE_ID> m_created;  // the files this transport created, by path
    CURL* m_pCurl = nullptr;       // the handle of every attempt, its options reset before each; null when none
    CURLM* m_pMulti = nullptr;     // the handle of batches, made at the first; null before
    std::map<size_t, std::unique_ptr<tagRUNNING>> m_running;  // the attempts in m_pMulti, by id
    std::vector<CURL*> m_vIdle;    // handles of ended attempts, kept for the next ones
};

IParallelTransport* CCurlTransport::Parallel(int nParallel)
{
    if (m_pMulti == nullptr && (m_pMulti = curl_multi_init()) == nullptr)
        return nullptr;
    curl_multi_setopt(m_pMulti, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(m_pMulti, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(nParallel));
    curl_multi_setopt(m_pMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(nParallel));
    return this;
}

bool CCurlTransport::Start(size_t nId, const tagFETCH_REQUEST& q, long long nResumeAt, IFetchProgress& progress,
                           tagATTEMPT& a)
{
    const std::string sSource = m_sServer + "/" + EscapePath(q.sRelPath);
    a = Attempted(AttemptResult::WriteFailed, sSource);
    CURL* c = m_vIdle.empty() ? curl_easy_init() : m_vIdle.back();
    if (c != nullptr && !m_vIdle.empty())
        m_vIdle.pop_back();
    int nFd = c != nullptr ? Open(q.sDest, nResumeAt > 0) : -1;
    if (nFd < 0) {
        if (c != nullptr)
            m_vIdle.push_back(c);
        return false;
    }
    auto run = std::make_unique<tagRUNNING>(c, nFd, nResumeAt, progress, q, sSource, m_settings);
    curl_easy_setopt(c, CURLOPT_URL, sSource.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, run->szError);
    curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);  // wait to see whether the connection can multiplex
    SetNetworkOptions(c, sSource, m_settings, m_nTimeoutSec);
    SetTransferOptions(c, run->t);
    curl_easy_setopt(c, CURLOPT_PRIVATE, reinterpret_cast<void*>(nId));
    m_running[nId] = std::move(run);
    if (curl_multi_add_handle(m_pMulti, c) == CURLM_OK)
        return true;
    Cut(nId);
    a.sWhy = sSource + ": cannot start the transfer";
    a.eResult = AttemptResult::Failed;
    return false;
}

void CCurlTransport::Run(long nWaitMs, std::vector<std::pair<size_t, tagATTEMPT>>& vEnded)
{
    int nRunning = 0;
    if (curl_multi_perform(m_pMulti, &nRunning) == CURLM_OK && nRunning == static_cast<int>(m_running.size()))
        curl_multi_poll(m_pMulti, nullptr, 0, static_cast<int>(nWaitMs), nullptr);
    curl_multi_perform(m_pMulti, &nRunning);
    int nLeft = 0;
    while (CURLMsg* m = curl_multi_info_read(m_pMulti, &nLeft)) {
        void* pId = nullptr;
        if (m->msg != CURLMSG_DONE || curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &pId) != CURLE_OK)
            continue;
        const size_t nId = reinterpret_cast<size_t>(pId);
        if (m_running.count(nId) != 0)
            vEnded.emplace_back(nId, Ended(nId, m->data.result));
    }
}

// The ended attempt nId's result; its handle goes back to the idle ones.
tagATTEMPT CCurlTransport::Ended(size_t nId, CURLcode e)
{
    tagRUNNING& run = *m_running[nId];
    CURL* c = run.t.pCurl;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &run.a.nHttp);
    if (e != CURLE_OK)
        run.a.sWhy = run.a.sSource + ": " + FaultOf(c, e, run.t, run.szError) + RedirectNote(c, e);
    run.t.bWriteFailed = close(run.t.nFd) != 0 || run.t.bWriteFailed;
    run.t.nFd = -1;
    run.a.eResult = ResultOf(run.t, e, run.a.nHttp, run.t.nResumeAt > 0);
    tagATTEMPT a = run.a;
    Release(nId);
    return a;
}

void CCurlTransport::Cut(size_t nId)
{
    auto it = m_running.find(nId);
    if (it == m_running.end())
        return;
    if (it->second->t.nFd >= 0)
        close(it->second->t.nFd);
    it->second->t.nFd = -1;
    Release(nId);
}

// Takes attempt nId's handle out of the multi handle, resets it (no pointer into the attempt stays)
// and keeps it for the next attempt.
void CCurlTransport::Release(size_t nId)
{
    auto it = m_running.find(nId);
    CURL* c = it->second->t.pCurl;
    curl_multi_remove_handle(m_pMulti, c);
    curl_easy_reset(c);
    m_vIdle.push_back(c);
    m_running.erase(it);
}

// Opens the destination; a resume only appends to the file this transport created there.
int CCurlTransport::Open(const std::string& sDest, bool bResume)
{
    int nFd = OpenDestination(sDest, bResume);
    struct stat st;
    if (nFd < 0 || fstat(nFd, &st) != 0) {
        if (nFd >= 0)
            close(nFd);
        return -1;
    }
    auto it = m_created.find(sDest);
    if (bResume && (it == m_created.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino)) {
        close(nFd);
        return -1;
    }
    m_created[sDest] = {st.st_dev, st.st_ino};
    return nFd;
}

CURLcode CCurlTransport::Perform(CURL* c, tagTRANSFER& t, tagATTEMPT& a, FetchCache eCache)
{
    char szError[CURL_ERROR_SIZE] = "";
    curl_easy_reset(c);  // a fresh set of options; the connection cache stays
    curl_easy_setopt(c, CURLOPT_URL, a.sSource.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, szError);
    SetNetworkOptions(c, a.sSource, m_settings, m_nTimeoutSec);
    SetTransferOptions(c, t);
    CRevalidateHeaders headers(c, eCache);
    CURLcode e = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.nHttp);
    if (e != CURLE_OK)
        a.sWhy = a.sSource + ": " + FaultOf(c, e, t, szError) + RedirectNote(c, e);
    curl_easy_reset(c);  // no pointer into this attempt's stack is left in the handle
    return e;
}

tagATTEMPT CCurlTransport::Attempt(const std::string& sRelPath, const std::string& sDest, long long nResumeAt,
                                   long long nMaxBytes, IFetchProgress& progress, FetchCache eCache)
{
    tagATTEMPT a = Attempted(AttemptResult::WriteFailed, m_sServer + "/" + EscapePath(sRelPath));
    int nFd = m_pCurl != nullptr ? Open(sDest, nResumeAt > 0) : -1;
    CURL* c = nFd >= 0 ? m_pCurl : nullptr;
    if (c == nullptr) {
        if (nFd >= 0)
            close(nFd);
        return a;
    }
    CGrowthBound bound(sDest, nMaxBytes, m_settings.nFreeSpaceMargin);
    tagTRANSFER t{c, nFd, nResumeAt, &a, &progress, BaseName(sRelPath), &bound, m_settings.nMaxCooldownSec};
    CURLcode e = Perform(c, t, a, eCache);
    t.bWriteFailed = close(nFd) != 0 || t.bWriteFailed;
    a.eResult = ResultOf(t, e, a.nHttp, nResumeAt > 0);
    return a;
}

} // namespace

int OpenDestination(const std::string& sDest, bool bResume)
{
    if (bResume) {
        int nFd = open(sDest.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        if (nFd >= 0 && (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(nFd);
            return -1;
        }
        return nFd;
    }
    if (unlink(sDest.c_str()) != 0 && errno != ENOENT)
        return -1;
    return open(sDest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, UPDATE_MODE_FILE);
}

std::string BaseName(const std::string& sRelPath)
{
    size_t n = sRelPath.rfind('/');
    return n == std::string::npos ? sRelPath : sRelPath.substr(n + 1);
}

std::unique_ptr<ITransport> MakeTransport(const std::string& sServer, const tagFETCH_SETTINGS& settings)
{
    if (IsUrl(sServer))
        return std::make_unique<CCurlTransport>(sServer, settings);
    return std::make_unique<CFolderTransport>(sServer, settings.nFreeSpaceMargin);
}
