// The separated fetcher (run as root): transfers in a child that runs as "nobody" with no new
// privileges under the system call filter, the root side's checked copy out of the staging folder,
// and a child that dies, lies or falls silent ending in a Failed fetch with a line, never a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "fetch_child.h"
#include "file_helpers.h"
#include "loopback_server.h"

namespace {

constexpr uid_t kNobody = 65534;  // the fetch user of these tests

// An IFetcher for the child's side that runs a test's action in place of a transfer.
class CActionFetcher : public IFetcher {
public:
    using Action = std::function<tagFETCH_RESULT(const std::string& sDest, long long nMaxBytes)>;
    explicit CActionFetcher(Action action) : m_action(std::move(action)) {}
    tagFETCH_RESULT Fetch(const std::string&, const std::string& sDest, long long nMaxBytes, FetchCache) override
    {
        return m_action(sDest, nMaxBytes);
    }

private:
    Action m_action;  // what the child does for each request
};

tagFETCH_RESULT Result(FetchStatus e, long long nBytes, const std::string& sDetail = "")
{
    tagFETCH_RESULT r;
    r.eStatus = e;
    r.nBytes = nBytes;
    r.sDetail = sDetail;
    return r;
}

// Writes sBytes into the staged file the way a transfer does, and answers Ok with their size.
tagFETCH_RESULT Stage(const std::string& sDest, const std::string& sBytes)
{
    return WriteBytes(sDest, sBytes) ? Result(FetchStatus::Ok, static_cast<long long>(sBytes.size()))
                                     : Result(FetchStatus::Failed, 0, "cannot write");
}

tagFETCH_SETTINGS FastSettings()
{
    tagFETCH_SETTINGS s;
    s.nConnectTimeoutSec = 5;
    s.nTransferTimeoutSec = 20;
    s.nRetries = 0;
    return s;
}

class FetchChildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, geteuid()) << "the separated fetcher is started by root";
        ASSERT_EQ(0, chmod(m_server.Root().c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_server.Path("defs").c_str(), 0755));
        ASSERT_TRUE(WriteBytes(m_server.Path("defs/a.def"), "definition bytes"));
        ASSERT_TRUE(LookUpFetchUser("nobody", m_user, m_sError)) << m_sError;
        m_progress = MakeProgress(true);
    }
    std::unique_ptr<CSeparatedFetcher> Start(ChildFetcherFactory make, long nTimeoutMs = 20000)
    {
        return std::make_unique<CSeparatedFetcher>(m_user, m_download.Root(), std::move(make), nTimeoutMs);
    }
    std::unique_ptr<CSeparatedFetcher> StartAction(CActionFetcher::Action action, long nTimeoutMs = 20000)
    {
        return Start([action] { return std::make_unique<CActionFetcher>(action); }, nTimeoutMs);
    }
    std::unique_ptr<CSeparatedFetcher> StartReal(const std::string& sServer)
    {
        IFetchProgress& progress = *m_progress;
        return Start([sServer, &progress] { return std::make_unique<CFetcher>(sServer, FastSettings(), progress); });
    }
    std::string Dest() const { return m_download.Path("file"); }

    CTempDir m_server;                          // what the server serves
    CTempDir m_download;                        // the download folder (root's, 0700)
    tagFETCH_USER m_user;                       // "nobody"
    std::string m_sError;                       // a look-up's refusal
    std::unique_ptr<IFetchProgress> m_progress; // quiet
};

TEST_F(FetchChildTest, every_kind_of_server_is_fetched_through_the_child_into_a_root_owned_copy)
{
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(m_server.Root()));
    const std::string sLocalhost = "http://localhost:" + http.Url().substr(http.Url().rfind(':') + 1);
    for (const std::string& sServer : {m_server.Root(), "file://" + m_server.Root(), http.Url(), sLocalhost}) {
        SCOPED_TRACE(sServer);
        std::unique_ptr<CSeparatedFetcher> fetcher = StartReal(sServer);
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        struct stat st;
        ASSERT_EQ(0, stat(fetcher->StagingFolder().c_str(), &st));
        EXPECT_EQ(kNobody, st.st_uid);
        EXPECT_EQ(0700u, st.st_mode & 07777);
        tagFETCH_RESULT r = fetcher->Fetch("defs/a.def", Dest(), 100);
        ASSERT_EQ(FetchStatus::Ok, r.eStatus) << r.sDetail;
        EXPECT_EQ(16, r.nBytes);
        EXPECT_EQ("definition bytes", ReadBytes(Dest()));
        ASSERT_EQ(0, lstat(Dest().c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_FALSE(PathExists(fetcher->StagingFolder() + "/1")) << "the staged file is removed";
        EXPECT_EQ(FetchStatus::Missing, fetcher->Fetch("defs/none.def", Dest()).eStatus);
        EXPECT_EQ(FetchStatus::TooLong, fetcher->Fetch("defs/a.def", Dest(), 5).eStatus);
        EXPECT_FALSE(PathExists(Dest()));
        const std::string sStaging = fetcher->StagingFolder();
        fetcher.reset();
        EXPECT_FALSE(PathExists(sStaging)) << "the staging folder is removed with the fetcher";
    }
}

// The resolver works under the filter: a host name is looked up (the machine's own name when it is
// 127.0.0.1) and an unknown one is an ordinary failure, not a killed child.
TEST_F(FetchChildTest, host_names_are_resolved_in_the_child)
{
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(m_server.Root()));
    const std::string sPort = http.Url().substr(http.Url().rfind(':'));
    tagFETCH_RESULT r = StartReal("http://no-such-host.invalid" + sPort)->Fetch("defs/a.def", Dest());
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
    EXPECT_EQ(std::string::npos, r.sDetail.find("fetching process")) << r.sDetail;
    char szHost[256] = {};
    struct addrinfo hints = {}, *pAddresses = nullptr;
    hints.ai_family = AF_INET;
    if (gethostname(szHost, sizeof szHost - 1) != 0 || getaddrinfo(szHost, nullptr, &hints, &pAddresses) != 0)
        return;
    bool bLoopback = reinterpret_cast<sockaddr_in*>(pAddresses->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    freeaddrinfo(pAddresses);
    if (!bLoopback)
        return;
    r = StartReal(std::string("http://") + szHost + sPort)->Fetch("defs/a.def", Dest());
    EXPECT_EQ(FetchStatus::Ok, r.eStatus) << r.sDetail;
}

// The child's own view of itself: every id is nobody's, no group is kept, no capability is left, no
// new privileges can be gained, and the filter is on.
TEST_F(FetchChildTest, the_child_runs_as_the_fetch_user_without_privileges_under_the_filter)
{
    auto fetcher = StartAction([](const std::string& sDest, long long) {
        std::string sStatus;
        char buf[4096];
        int nFd = open("/proc/self/status", O_RDONLY);
        for (ssize_t n; nFd >= 0 && (n = read(nFd, buf, sizeof buf)) > 0;)
            sStatus.append(buf, static_cast<size_t>(n));
        close(nFd);
        return Stage(sDest, sStatus);
    });
    ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
    tagFETCH_RESULT r = fetcher->Fetch("status", Dest());
    ASSERT_EQ(FetchStatus::Ok, r.eStatus) << r.sDetail;
    const std::string sStatus = ReadBytes(Dest());
    for (const char* psz : {"\nUid:\t65534\t65534\t65534\t65534\n", "\nGid:\t65534\t65534\t65534\t65534\n",
                            "\nCapEff:\t0000000000000000\n", "\nCapPrm:\t0000000000000000\n",
                            "\nNoNewPrivs:\t1\n", "\nSeccomp:\t2\n"})
        EXPECT_NE(std::string::npos, sStatus.find(psz)) << psz << " not in\n" << sStatus;
    size_t nGroups = sStatus.find("\nGroups:");
    ASSERT_NE(std::string::npos, nGroups);
    EXPECT_EQ(sStatus.find('\n', nGroups + 1), sStatus.find_first_not_of(" \t", nGroups + 8)) << "no group is kept";
}

// A server folder that only root may read cannot be fetched by the child; readable by all, it can.
TEST_F(FetchChildTest, the_child_reads_only_what_the_fetch_user_may_read)
{
    const struct {
        mode_t nMode;          // bits of the server's folder
        FetchStatus eStatus;   // what the fetch comes to
    } kCases[] = {{0700, FetchStatus::Failed}, {0755, FetchStatus::Ok}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nMode);
        ASSERT_EQ(0, chmod(m_server.Path("defs").c_str(), c.nMode));
        auto fetcher = StartReal(m_server.Root());
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        EXPECT_EQ(c.eStatus, fetcher->Fetch("defs/a.def", Dest()).eStatus);
        EXPECT_EQ(c.eStatus == FetchStatus::Ok, PathExists(Dest()));
    }
}

// The child cannot create a file outside its folder: not in a root-owned 0755 folder, not in the
// download folder that holds its own.
TEST_F(FetchChildTest, a_write_outside_its_folder_fails)
{
    CTempDir outside;
    ASSERT_EQ(0, chmod(outside.Root().c_str(), 0755));
    for (const std::string& sTarget : {outside.Path("planted"), m_download.Path("planted")}) {
        SCOPED_TRACE(sTarget);
        auto fetcher = StartAction([sTarget](const std::string& sDest, long long) {
            int nFd = open(sTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return Stage(sDest, nFd < 0 ? "errno " + std::to_string(errno) : "created");
        });
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        ASSERT_EQ(FetchStatus::Ok, fetcher->Fetch("x", Dest()).eStatus);
        EXPECT_EQ("errno " + std::to_string(EACCES), ReadBytes(Dest()));
        EXPECT_FALSE(PathExists(sTarget));
    }
}

// A call outside the filter kills the child with SIGSYS; the fetch fails with a line saying so, the
// next one fails at once, and nothing hangs.
TEST_F(FetchChildTest, a_call_outside_the_filter_kills_the_child_and_fails_the_fetch)
{
    const struct {
        const char* pszName;         // the call
        std::function<void()> call;  // makes it
    } kCases[] = {
        {"fork", [] { fork(); }},
        {"execve", [] { execl("/bin/true", "true", static_cast<char*>(nullptr)); }},
        {"setuid", [] { syscall(SYS_setuid, 0); }},
        {"ptrace", [] { syscall(SYS_ptrace, 0, 0, 0, 0); }},
        {"mount", [] { syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::function<void()> call = c.call;
        auto fetcher = StartAction([call](const std::string& sDest, long long) {
            call();
            return Stage(sDest, "survived");
        });
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        tagFETCH_RESULT r = fetcher->Fetch("x", Dest());
        EXPECT_EQ(FetchStatus::Failed, r.eStatus);
        EXPECT_NE(std::string::npos, r.sDetail.find("killed by signal " + std::to_string(SIGSYS))) << r.sDetail;
        EXPECT_FALSE(PathExists(Dest()));
        EXPECT_FALSE(fetcher->Started());
        EXPECT_EQ(r.sDetail, fetcher->Fetch("y", Dest()).sDetail);
    }
}

// Answers the root side refuses: each makes the fetch Failed with its line and leaves no file.
TEST_F(FetchChildTest, a_lying_dying_or_silent_child_fails_the_fetch_with_its_line)
{
    const struct {
        const char* pszName;           // the lie
        CActionFetcher::Action action; // what the child does
        const char* pszLine;           // part of the Failed result's detail
        bool bLinkStaged;              // the staged name is a link to /etc/passwd before the fetch
    } kCases[] = {
        {"more bytes answered than staged",
         [](const std::string& d, long long) { return Stage(d, "abc"), Result(FetchStatus::Ok, 30); },
         "the staged file's size is not the size answered", false},
        {"more bytes than allowed",
         [](const std::string& d, long long) { return Stage(d, std::string(50, 'x')); },
         "answered more bytes than allowed", false},
        {"the staged file a link", [](const std::string&, long long) { return Result(FetchStatus::Ok, 10); },
         "cannot open the staged file", true},
        {"Ok with zero bytes", [](const std::string&, long long) { return Result(FetchStatus::Ok, 0); },
         "an impossible size or time", false},
        {"an exit", [](const std::string&, long long) -> tagFETCH_RESULT { _exit(3); }, "ended with exit status 3",
         false},
        {"silence", [](const std::string&, long long) { sleep(3600); return Result(FetchStatus::Ok, 1); },
         "did not answer", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        auto fetcher = StartAction(c.action, 500);
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        if (c.bLinkStaged) {
            ASSERT_EQ(0, symlink("/etc/passwd", (fetcher->StagingFolder() + "/1").c_str()));
        }
        tagFETCH_RESULT r = fetcher->Fetch("x", Dest(), 40);
        EXPECT_EQ(FetchStatus::Failed, r.eStatus);
        EXPECT_NE(std::string::npos, r.sDetail.find(c.pszLine)) << r.sDetail;
        EXPECT_FALSE(PathExists(Dest()));
    }
}

TEST_F(FetchChildTest, the_childs_detail_reaches_the_result_as_printable_text_only)
{
    auto fetcher = StartAction([](const std::string&, long long) {
        tagFETCH_RESULT r = Result(FetchStatus::Failed, 0, "\x1b[2Jgone\n" + std::string(5000, 'x'));
        r.tNotBefore = 0;
        return r;
    });
    ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
    tagFETCH_RESULT r = fetcher->Fetch("x", Dest());
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
    EXPECT_EQ(0u, r.sDetail.find("?[2Jgone?xxx"));
    EXPECT_EQ(1024u, r.sDetail.size()) << "the detail is bounded";
    EXPECT_TRUE(fetcher->Started()) << "an honest failure keeps the child";
}

TEST(FetchUser, names_are_looked_up_and_root_is_refused)
{
    const struct {
        const char* pszName;  // the --fetch-user value
        bool bFound;          // looked up
    } kCases[] = {{"", true}, {"nobody", true}, {"root", false}, {"no-such-user-here", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        tagFETCH_USER user;
        std::string sError;
        EXPECT_EQ(c.bFound, LookUpFetchUser(c.pszName, user, sError)) << sError;
        if (*c.pszName != '\0') {
            EXPECT_EQ(c.bFound, FetchUserProblem(c.pszName).empty());
        }
        if (c.bFound) {
            EXPECT_NE(0u, user.nUid);
        }
    }
}

// Records what each request asked of the child's fetcher: its server and whether it revalidates.
class CAskingFetcher : public IFetcher {
public:
    tagFETCH_RESULT Fetch(const std::string&, const std::string& sDest, long long, FetchCache eCache) override
    {
        return Stage(sDest, std::to_string(m_nServer) + (eCache == FetchCache::Revalidate ? " revalidate" : " any"));
    }
    bool UseServer(size_t nServer) override
    {
        m_nServer = nServer;
        return nServer < 2;
    }

private:
    size_t m_nServer = 0;  // the server the next fetch goes to
};

TEST_F(FetchChildTest, each_request_carries_its_server_and_its_revalidation_to_the_child)
{
    auto fetcher = std::make_unique<CSeparatedFetcher>(
        m_user, m_download.Root(), [] { return std::make_unique<CAskingFetcher>(); }, 20000, 2);
    ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
    ASSERT_EQ(FetchStatus::Ok, fetcher->Fetch("x", Dest()).eStatus);
    EXPECT_EQ("0 any", ReadBytes(Dest()));
    ASSERT_TRUE(fetcher->UseServer(1));
    EXPECT_FALSE(fetcher->UseServer(2));
    ASSERT_EQ(FetchStatus::Ok, fetcher->Fetch("x", Dest(), -1, FetchCache::Revalidate).eStatus);
    EXPECT_EQ("1 revalidate", ReadBytes(Dest()));
}

// A child's fetcher that answers a batch last request first, after a forged answer when told to: one
// to a request numbered nLie (0: none), laid out as the child's answers are.
class CReversingFetcher : public IFetcher {
public:
    explicit CReversingFetcher(uint64_t nLie) : m_nLie(nLie) {}
    tagFETCH_RESULT Fetch(const std::string& sRelPath, const std::string& sDest, long long, FetchCache) override
    {
        return Stage(sDest, "bytes of " + sRelPath);
    }
    void FetchAll(const std::vector<tagFETCH_REQUEST>& vRequests, std::vector<tagFETCH_RESULT>& vResults,
                  const FetchSettled& settled) override
    {
        vResults.clear();
        for (const tagFETCH_REQUEST& q : vRequests)
            vResults.push_back(Fetch(q.sRelPath, q.sDest, q.nMaxBytes, q.eCache));
        if (m_nLie != 0)
            Forge(m_nLie, vResults.back().nBytes);
        for (size_t i = vRequests.size(); i-- > 0;)
            settled(i, vResults[i]);
    }

private:
    static void Forge(uint64_t nSerial, int64_t nBytes)
    {
        struct {
            uint32_t nMagic = 0x41485446;
            int32_t nStatus = 0;
            uint64_t nSerial;
            int64_t tNotBefore = 0;
            int64_t nBytes;
            uint32_t nDetailLen = 0;
            uint32_t nReserved = 0;
        } h;
        h.nSerial = nSerial;
        h.nBytes = nBytes;
        send(3, &h, sizeof h, MSG_NOSIGNAL);  // the child's end of the socket
    }
    uint64_t m_nLie;  // the request the forged answer names, 0 for none
};

// Requests 1 to 3 of the child's first batch: answers in reverse order are taken; an answer to a
// request never asked, or a second one to a request, ends the child.
TEST_F(FetchChildTest, a_batch_is_answered_in_any_order_and_a_wrong_request_number_is_refused)
{
    const struct {
        uint64_t nLie;        // the forged answer's request, 0 for none
        const char* pszLine;  // part of the first result's detail, "" when every file is fetched
    } kCases[] = {{0, ""}, {9, "an answer to no request asked"}, {3, "a second answer to one request"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nLie);
        const uint64_t nLie = c.nLie;
        auto fetcher = std::make_unique<CSeparatedFetcher>(
            m_user, m_download.Root(), [nLie] { return std::make_unique<CReversingFetcher>(nLie); }, 20000, 1, 4);
        ASSERT_TRUE(fetcher->Started()) << fetcher->Error();
        std::vector<tagFETCH_REQUEST> vRequests;
        for (const char* p : {"a", "b", "c"})
            vRequests.push_back({p, m_download.Path(p), -1, FetchCache::Any});
        std::vector<tagFETCH_RESULT> v;
        std::vector<size_t> vSettled;
        fetcher->FetchAll(vRequests, v, [&](size_t i, const tagFETCH_RESULT&) { vSettled.push_back(i); return true; });
        ASSERT_EQ(3u, v.size());
        EXPECT_EQ((std::vector<size_t>{0, 1, 2}), vSettled);
        for (size_t i = 0; i < v.size(); ++i) {
            const bool bFetched = *c.pszLine == '\0';
            EXPECT_EQ(bFetched ? FetchStatus::Ok : FetchStatus::Failed, v[i].eStatus) << v[i].sDetail;
            EXPECT_EQ(bFetched ? "bytes of " + vRequests[i].sRelPath : "<missing>", ReadBytes(vRequests[i].sDest));
        }
        EXPECT_NE(std::string::npos, v[0].sDetail.find(c.pszLine)) << v[0].sDetail;
        EXPECT_EQ(*c.pszLine == '\0', fetcher->Fetch("d", Dest()).eStatus == FetchStatus::Ok);
    }
}

} // namespace
