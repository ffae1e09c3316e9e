// Downloads under attack: endless and oversized bodies, a full download folder, a server that
// trickles, an oversized header, the run's deadline; and destinations created exclusively.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "download_bounds.h"
#include "fetch.h"
#include "file_helpers.h"
#include "loopback_server.h"
#include "transport.h"

namespace {

// Runs fetches against a loopback server told to misbehave and checks how each one ends: its
// status, the text of its detail, the time it took and what is left at the destination. Tests
// start from these short backoffs and change just the setting under test. The fixture holds a
// served folder and a download folder, and its helper makes one fetcher per fetch. The first test
// asks for the size bounds directly and the last opens destinations directly, both without a
// server.
tagFETCH_SETTINGS QuickSettings()
{
    tagFETCH_SETTINGS s;
    s.nConnectTimeoutSec = 5;
    s.nTransferTimeoutSec = 60;
    s.nRetries = 2;
    s.nBackoffMs = 10;
    s.nBackoffMaxMs = 100;
    return s;
}

class FetchBounds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WriteBytes(m_server.Path("a.def"), "definition bytes")); }
    // Progress and fetcher are built anew on each call, so retries spent by one fetch do not count
    // against the next. The progress object is declared first because the fetcher is given a
    // reference to it and must be destroyed before it.
    tagFETCH_RESULT Fetch(const std::string& sServer, const std::string& sRel, long long nMax,
                          const tagFETCH_SETTINGS& s = QuickSettings())
    {
        std::unique_ptr<IFetchProgress> progress = MakeProgress(true);
        CFetcher fetcher(sServer, s, *progress);
        return fetcher.Fetch(sRel, Dest(), nMax);
    }
    // One path serves all fetches of a test, so a file left by one loop pass would still be there
    // in the next.
    std::string Dest() const { return m_download.Path("file"); }

    CTempDir m_server;    // what the server serves
    CTempDir m_download;  // where fetched files go
};

TEST(DownloadBounds, each_kind_of_listed_file_has_its_largest_size)
{
    tagFETCH_SETTINGS s;
    EXPECT_EQ(1, LargestDownload("index.bin", s));
    EXPECT_EQ(1, LargestDownload("00000001_index.bin", s));
    // The sum is 28 + 1048576 + 19712 + 76 = 1068392 bytes.
    EXPECT_EQ(28 + 16 * 65536 + 77 * 256 + 76, LargestDownload("00000001_index.dat", s));
    EXPECT_EQ(1LL << 30, LargestDownload("vdf0001.def", s));
    // Lowering the setting shows that this bound is read from the settings passed in, not fixed by
    // the file's name.
    s.nMaxFileSize = 5000;
    EXPECT_EQ(5000, LargestDownload("latest.inx", s));
}

TEST_F(FetchBounds, an_endless_body_is_cut_at_its_bound_and_deleted)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--endless", "index.bin", "--endless", "big.def"}));
    for (long long nMax : {1LL, 1LL << 20}) {
        auto t0 = std::chrono::steady_clock::now();
        tagFETCH_RESULT r = Fetch(server.Url(), nMax == 1 ? "index.bin" : "big.def", nMax);
        EXPECT_EQ(FetchStatus::TooLong, r.eStatus) << r.sDetail;
        // Half the 60 second transfer timeout, so a fetch that ended by timing out instead of at
        // its bound would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_FALSE(PathExists(Dest()));
    }
}

TEST_F(FetchBounds, a_download_never_eats_into_the_free_space_margin)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root()));
    tagFETCH_SETTINGS s = QuickSettings();
    s.nFreeSpaceMargin = 1LL << 60;  // more than any disk has free
    for (const std::string& sServer : {server.Url(), m_server.Root()}) {
        tagFETCH_RESULT r = Fetch(sServer, "a.def", -1, s);
        EXPECT_EQ(FetchStatus::Failed, r.eStatus) << sServer;
        EXPECT_NE(std::string::npos, r.sDetail.find("no room for a.def in the download folder")) << r.sDetail;
        EXPECT_FALSE(PathExists(Dest()));
    }
    // The same file with the default margin arrives, which pins the failures above on the margin
    // alone.
    EXPECT_EQ(FetchStatus::Ok, Fetch(server.Url(), "a.def", -1).eStatus);
}

TEST_F(FetchBounds, a_trickling_transfer_is_cut_and_retried_within_the_budget)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--trickle", "slow.def"}));
    tagFETCH_SETTINGS s = QuickSettings();
    s.nLowSpeedLimit = 1000;
    s.nLowSpeedTimeSec = 1;
    auto t0 = std::chrono::steady_clock::now();
    tagFETCH_RESULT r = Fetch(server.Url(), "slow.def", -1, s);
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
    EXPECT_NE(std::string::npos, r.sDetail.find("too slow")) << r.sDetail;
    EXPECT_GE(server.HitsOf("/slow.def"), 1 + s.nRetries);  // a resume the server refuses asks once more
    // Below the 60 second transfer timeout, so the low speed rule has to be what ends the
    // attempts.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(40));
}

TEST_F(FetchBounds, the_run_deadline_ends_every_retry_and_wait)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--trickle", "slow.def"}));
    tagFETCH_SETTINGS s = QuickSettings();
    s.nDeadlineSec = 2;
    // Enough retries that the budget should not run out before the 2 seconds do.
    s.nRetries = 50;
    s.nLowSpeedLimit = 0;  // only the deadline can end it
    auto t0 = std::chrono::steady_clock::now();
    tagFETCH_RESULT r = Fetch(server.Url(), "slow.def", -1, s);
    EXPECT_EQ(FetchStatus::Failed, r.eStatus);
    EXPECT_EQ("the run's deadline of 2 seconds passed", r.sDetail);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_FALSE(PathExists(Dest()));
}

TEST_F(FetchBounds, an_oversized_header_is_named_as_such)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--big-header", "lines.def=lines", "--big-header", "line.def=line"}));
    for (const char* pszRel : {"lines.def", "line.def"}) {  // many lines; one line past libcurl's own limit
        tagFETCH_RESULT r = Fetch(server.Url(), pszRel, -1);
        EXPECT_EQ(FetchStatus::Failed, r.eStatus) << pszRel;
        EXPECT_NE(std::string::npos, r.sDetail.find("the server's header is too large")) << r.sDetail;
    }
}

TEST_F(FetchBounds, a_link_at_the_destination_is_replaced_never_followed)
{
    const std::string sTarget = m_download.Path("elsewhere");
    ASSERT_TRUE(WriteBytes(sTarget, "keep"));
    ASSERT_EQ(0, symlink(sTarget.c_str(), Dest().c_str()));
    int nFd = OpenDestination(Dest(), true);  // a resume does not append through a link
    EXPECT_LT(nFd, 0);
    nFd = OpenDestination(Dest(), false);
    // Fatal on failure, since the descriptor is closed next.
    ASSERT_GE(nFd, 0);
    close(nFd);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left in place and report the
    // regular file behind it, so the check would pass wrongly.
    ASSERT_EQ(0, lstat(Dest().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Opening through the link and truncating would have emptied this file.
    EXPECT_EQ("keep", ReadBytes(sTarget));
}

} // namespace
