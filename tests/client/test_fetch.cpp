// Downloads from a folder and over loopback HTTP: missing and zero-byte files, statuses that ask to
// wait, bounded retries shared by a run, and resume of a cut transfer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fetch.h"
#include "file_helpers.h"
#include "loopback_server.h"

namespace {

// Settings that keep the tests fast: short pauses, two retries.
tagFETCH_SETTINGS FastSettings(int nRetries = 2)
{
    tagFETCH_SETTINGS s;
    s.nConnectTimeoutSec = 5;
    s.nTransferTimeoutSec = 20;
    s.nRetries = nRetries;
    s.nBackoffMs = 10;
    s.nBackoffMaxMs = 2000;
    return s;
}

// A server tree with one real, one empty and one large file, and a download folder.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir(m_server.Path("defs").c_str(), 0755));
        ASSERT_TRUE(WriteBytes(m_server.Path("defs/a.def"), "definition bytes"));
        ASSERT_TRUE(WriteBytes(m_server.Path("defs/empty.def"), ""));
        ASSERT_TRUE(WriteBytes(m_server.Path("big.def"), m_sBig));
    }
    tagFETCH_RESULT Fetch(const std::string& sServer, const std::string& sRel, int nRetries = 2)
    {
        std::unique_ptr<IFetchProgress> progress = MakeProgress(true);
        CFetcher fetcher(sServer, FastSettings(nRetries), *progress);
        return fetcher.Fetch(sRel, Dest());
    }
    std::string Dest() const { return m_download.Path("file"); }

    CTempDir m_server;                              // what the server serves
    CTempDir m_download;                            // where fetched files go
    std::string m_sBig = std::string(300000, 'x') + "end";  // long enough to be cut
};

// One case for both kinds of server: relative path, expected status, expected content.
struct tagFETCH_CASE {
    const char* pszRel;      // path on the server
    FetchStatus eStatus;     // what the fetch reports
    const char* pszContent;  // what the destination holds afterwards (null: nothing)
};

const tagFETCH_CASE kCases[] = {
    {"defs/a.def", FetchStatus::Ok, "definition bytes"},
    {"defs/none.def", FetchStatus::Missing, nullptr},
    {"defs/empty.def", FetchStatus::Empty, nullptr},
};

TEST_F(FetchTest, folder_and_http_servers_report_missing_and_empty_files_alike)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root()));
    for (const std::string& sServer : {m_server.Root(), server.Url(), "file://" + m_server.Root()}) {
        for (const tagFETCH_CASE& c : kCases) {
            ASSERT_TRUE(WriteBytes(Dest(), "stale bytes from before"));
            tagFETCH_RESULT r = Fetch(sServer, c.pszRel);
            EXPECT_EQ(c.eStatus, r.eStatus) << sServer << " " << c.pszRel << ": " << r.sDetail;
            EXPECT_EQ(c.pszContent ? c.pszContent : "<missing>", ReadBytes(Dest())) << sServer << " " << c.pszRel;
        }
    }
    EXPECT_EQ(1, server.HitsOf("/defs/none.def"));
}

// A status the server answers with, and what the client must make of it.
struct tagSTATUS_CASE {
    const char* pszRule;     // serve.py --status rule for /defs/a.def
    FetchStatus eStatus;     // the fetch's result
    int nHits;               // requests the server sees with two retries allowed
    bool bNotBefore;         // whether a time to wait for is reported
};

const tagSTATUS_CASE kStatusCases[] = {
    {"defs/a.def=429:3600", FetchStatus::Deferred, 1, true},   // a far Retry-After: not retried in this run
    {"defs/a.def=503:3600", FetchStatus::Deferred, 1, true},
    {"defs/a.def=429:Wed, 21 Oct 2037 07:28:00 GMT", FetchStatus::Deferred, 1, true},  // an HTTP date
    {"defs/a.def=403", FetchStatus::Deferred, 1, true},        // forbidden: never retried early
    {"defs/a.def=503", FetchStatus::Deferred, 3, true},        // busy without a time: bounded retries
    {"defs/a.def=429:0", FetchStatus::Deferred, 3, true},      // a near Retry-After is waited for in-run
    {"defs/a.def=500", FetchStatus::Failed, 3, false},         // broken: bounded retries
    {"defs/a.def=400", FetchStatus::Failed, 1, false},         // refused request: no retry
    {"defs/a.def=410", FetchStatus::Missing, 1, false},
};

TEST_F(FetchTest, server_statuses_are_retried_within_bounds_or_deferred)
{
    for (const tagSTATUS_CASE& c : kStatusCases) {
        CLoopbackServer server;
        ASSERT_TRUE(server.Start(m_server.Root(), {"--status", c.pszRule}));
        tagFETCH_RESULT r = Fetch(server.Url(), "defs/a.def");
        EXPECT_EQ(c.eStatus, r.eStatus) << c.pszRule << ": " << r.sDetail;
        EXPECT_EQ(c.nHits, server.HitsOf("/defs/a.def")) << c.pszRule;
        EXPECT_EQ(c.bNotBefore, r.tNotBefore != 0) << c.pszRule;
        EXPECT_FALSE(PathExists(Dest())) << c.pszRule;
    }
}

TEST_F(FetchTest, the_retry_budget_is_shared_by_every_fetch_of_a_run)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--status", "defs/a.def=500", "--status", "big.def=500"}));
    std::unique_ptr<IFetchProgress> progress = MakeProgress(true);
    CFetcher fetcher(server.Url(), FastSettings(2), *progress);
    EXPECT_EQ(FetchStatus::Failed, fetcher.Fetch("defs/a.def", Dest()).eStatus);
    EXPECT_EQ(FetchStatus::Failed, fetcher.Fetch("big.def", Dest()).eStatus);
    EXPECT_EQ(3, server.HitsOf("/defs/a.def"));
    EXPECT_EQ(1, server.HitsOf("/big.def"));
    EXPECT_EQ(0, fetcher.RetriesLeft());
}

TEST_F(FetchTest, the_servers_of_a_run_share_one_budget_and_only_revalidating_requests_carry_no_cache)
{
    CLoopbackServer first, second;
    ASSERT_TRUE(first.Start(m_server.Root(), {"--status", "defs/a.def=500"}));
    ASSERT_TRUE(second.Start(m_server.Root(), {"--status", "big.def=500"}));
    std::unique_ptr<IFetchProgress> progress = MakeProgress(true);
    CServerSetFetcher fetcher({first.Url(), second.Url()}, FastSettings(2), *progress);
    EXPECT_EQ(FetchStatus::Failed, fetcher.Fetch("defs/a.def", Dest()).eStatus);
    EXPECT_EQ(3, first.HitsOf("/defs/a.def"));
    ASSERT_TRUE(fetcher.UseServer(1));
    EXPECT_FALSE(fetcher.UseServer(2));
    EXPECT_EQ(FetchStatus::Failed, fetcher.Fetch("big.def", Dest()).eStatus);
    EXPECT_EQ(1, second.HitsOf("/big.def")) << "the first server spent the run's retries";
    EXPECT_EQ(FetchStatus::Ok, fetcher.Fetch("defs/a.def", Dest()).eStatus);
    EXPECT_EQ(FetchStatus::Ok, fetcher.Fetch("defs/a.def", Dest(), -1, FetchCache::Revalidate).eStatus);
    std::vector<std::string> v = second.Requests();
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ("GET /defs/a.def 200", v[1]);
    EXPECT_EQ("GET /defs/a.def 200 cache-control=no-cache pragma=no-cache", v[2]);
}

TEST_F(FetchTest, a_cut_transfer_resumes_where_the_server_allows_ranges)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--cut", "big.def=100000"}));
    tagFETCH_RESULT r = Fetch(server.Url(), "big.def");
    ASSERT_EQ(FetchStatus::Ok, r.eStatus) << r.sDetail;
    EXPECT_EQ(m_sBig, ReadBytes(Dest()));
    std::vector<std::string> v = server.Requests();
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ("GET /big.def 206", v[1]);
}

// A fresh request asks for gzip and keeps the decoded bytes; a resume asks for the plain bytes it
// continues, and a range answered encoded all the same is never appended.
TEST_F(FetchTest, only_a_fresh_request_takes_gzip_and_a_resume_never_mixes_encodings)
{
    const struct {
        std::vector<std::string> vServer;    // serve.py arguments beside --log-encoding
        FetchStatus eStatus;                 // the fetch's result
        std::vector<std::string> vRequests;  // the requests logged
    } kCases[] = {
        {{"--gzip", "big.def"}, FetchStatus::Ok, {"GET /big.def 200 accept-encoding=gzip"}},
        {{"--cut", "big.def=100000"}, FetchStatus::Ok,
         {"GET /big.def 200 accept-encoding=gzip", "GET /big.def 206 range=bytes=100000-"}},
        {{"--cut", "big.def=100000", "--gzip-ranges", "big.def"}, FetchStatus::Failed,
         {"GET /big.def 200 accept-encoding=gzip", "GET /big.def 206 range=bytes=100000-",
          "GET /big.def 200 accept-encoding=gzip", "GET /big.def 200 accept-encoding=gzip"}},
    };
    for (const auto& c : kCases) {
        CLoopbackServer server;
        std::vector<std::string> v = c.vServer;
        v.push_back("--log-encoding");
        ASSERT_TRUE(server.Start(m_server.Root(), v));
        tagFETCH_RESULT r = Fetch(server.Url(), "big.def");
        EXPECT_EQ(c.eStatus, r.eStatus) << r.sDetail;
        EXPECT_EQ(c.eStatus == FetchStatus::Ok, PathExists(Dest()) && ReadBytes(Dest()) == m_sBig);
        EXPECT_EQ(c.vRequests, server.Requests());
    }
}

TEST_F(FetchTest, a_transfer_cut_every_time_fails_after_the_retries_and_leaves_nothing)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--cut", "big.def=100000", "--no-ranges"}));
    tagFETCH_RESULT r = Fetch(server.Url(), "big.def");
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
    // The cut, the resume the server refuses, the fresh start it costs, and the last retry.
    EXPECT_EQ(4, server.HitsOf("/big.def"));
    EXPECT_FALSE(PathExists(Dest()));
}

TEST_F(FetchTest, a_fifo_in_a_server_folder_is_refused_without_waiting_for_a_writer)
{
    ASSERT_EQ(0, mkfifo(m_server.Path("defs/pipe.def").c_str(), 0600));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);  // a guard against a hang, not a timing check
        _exit(Fetch(m_server.Root(), "defs/pipe.def").eStatus == FetchStatus::Failed ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
    EXPECT_FALSE(PathExists(Dest()));
}

TEST_F(FetchTest, an_unreachable_server_fails_after_the_bounded_retries)
{
    std::string sUrl;
    {
        CLoopbackServer server;  // a port that was just free, no longer served
        ASSERT_TRUE(server.Start(m_server.Root()));
        sUrl = server.Url();
    }
    tagFETCH_RESULT r = Fetch(sUrl, "defs/a.def", 1);
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
}

} // namespace
