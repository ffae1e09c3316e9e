// Batches of fetches over loopback HTTP, several transfers at once against one after the other: the
// same results and the same lines in request order whatever order the transfers end in; a failure or a
// request to wait ends the batch where one after the other would end; retries share the run's budget.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include "fetch.h"
#include "file_helpers.h"
#include "loopback_server.h"

namespace {

constexpr size_t kFiles = 6;  // files of each batch: f0 to f5

// The lines of finished fetches, in the order they came, and the retries announced.
class CRecordedProgress : public IFetchProgress {
public:
    void OnProgress(const std::string&, long long, long long) override {}
    void OnDone(const std::string& sName, const tagFETCH_RESULT& r) override
    {
        vLines.push_back(sName + (r.eStatus == FetchStatus::Ok ? " fetched" : " not fetched"));
    }
    void OnRetry(const std::string&, const std::string&, long) override { ++nRetries; }
    std::vector<std::string> vLines;  // one per finished fetch
    int nRetries = 0;                 // retries announced
};

tagFETCH_SETTINGS Settings(int nParallel, int nRetries)
{
    tagFETCH_SETTINGS s;
    s.nConnectTimeoutSec = 5;
    s.nTransferTimeoutSec = 20;
    s.nRetries = nRetries;
    s.nBackoffMs = 10;
    s.nBackoffMaxMs = 2000;
    s.nParallel = nParallel;
    return s;
}

std::string Name(size_t i) { return "f" + std::to_string(i); }

class FetchBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < kFiles; ++i)
            ASSERT_TRUE(WriteBytes(m_server.Path(Name(i)), "bytes of " + Name(i)));
    }
    std::vector<tagFETCH_REQUEST> Requests() const
    {
        std::vector<tagFETCH_REQUEST> v;
        for (size_t i = 0; i < kFiles; ++i)
            v.push_back({Name(i), m_download.Path(Name(i)), -1, FetchCache::Any});
        return v;
    }

    CTempDir m_server;    // what the server serves
    CTempDir m_download;  // where fetched files go
};

// Server rules, and where the batch ends.
struct tagBATCH_CASE {
    const char* pszName;             // what the case shows
    std::vector<std::string> vArgs;  // serve.py arguments
    size_t nEnd;                     // first request not Ok, kFiles when all are
    FetchStatus eEnd;                // its result
};

const tagBATCH_CASE kBatchCases[] = {
    {"the first file slow", {"--delay", "f0=0.6"}, kFiles, FetchStatus::Ok},
    {"a missing file after a slow one", {"--delay", "f1=0.6", "--status", "f3=404"}, 3, FetchStatus::Missing},
    {"a broken file", {"--status", "f2=500"}, 2, FetchStatus::Failed},
    {"a busy server asking to wait", {"--status", "f4=503:3600"}, 4, FetchStatus::Deferred},
    {"a slow missing file before a quick one", {"--delay", "f1=0.6", "--status", "f1=404", "--status", "f3=404"}, 1,
     FetchStatus::Missing},
};

TEST_F(FetchBatchTest, any_number_at_once_gives_the_results_and_lines_of_one_after_the_other)
{
    for (const tagBATCH_CASE& c : kBatchCases) {
        CLoopbackServer server;
        ASSERT_TRUE(server.Start(m_server.Root(), c.vArgs));
        for (int nParallel : {1, 4}) {
            SCOPED_TRACE(std::string(c.pszName) + " at " + std::to_string(nParallel));
            CRecordedProgress progress;
            CFetcher fetcher(server.Url(), Settings(nParallel, 2), progress);
            std::vector<tagFETCH_RESULT> v;
            const time_t tStart = time(nullptr);
            fetcher.FetchAll(Requests(), v);
            ASSERT_EQ(kFiles, v.size());
            std::vector<std::string> vLines;
            for (size_t i = 0; i < kFiles; ++i) {
                const FetchStatus e = i < c.nEnd ? FetchStatus::Ok : i == c.nEnd ? c.eEnd : FetchStatus::Failed;
                EXPECT_EQ(e, v[i].eStatus) << Name(i) << ": " << v[i].sDetail;
                EXPECT_EQ(i < c.nEnd ? "bytes of " + Name(i) : "<missing>", ReadBytes(m_download.Path(Name(i))));
                if (i > c.nEnd) {
                    EXPECT_EQ(NotFetched().sDetail, v[i].sDetail);
                }
                if (i <= c.nEnd)
                    vLines.push_back(Name(i) + (i < c.nEnd ? " fetched" : " not fetched"));
            }
            EXPECT_EQ(vLines, progress.vLines);
            if (c.eEnd == FetchStatus::Deferred) {
                EXPECT_GE(v[c.nEnd].tNotBefore, tStart + 3500);
            }
        }
    }
}

TEST_F(FetchBatchTest, transfers_at_once_share_the_retry_budget_of_the_run)
{
    CLoopbackServer server;
    ASSERT_TRUE(server.Start(m_server.Root(), {"--status", "f0=500", "--status", "f1=500", "--delay", "f0=0.3"}));
    CRecordedProgress progress;
    CFetcher fetcher(server.Url(), Settings(4, 3), progress);
    std::vector<tagFETCH_RESULT> v;
    fetcher.FetchAll(Requests(), v);
    EXPECT_EQ(FetchStatus::Failed, v[0].eStatus) << v[0].sDetail;
    EXPECT_EQ(0, fetcher.RetriesLeft());
    EXPECT_EQ(3, progress.nRetries);
    EXPECT_LE(server.HitsOf("/f0") + server.HitsOf("/f1"), 2 + 3);
    EXPECT_EQ(std::vector<std::string>{"f0 not fetched"}, progress.vLines);
}

TEST_F(FetchBatchTest, a_batch_from_a_folder_is_fetched_one_after_the_other)
{
    ASSERT_EQ(0, unlink(m_server.Path("f2").c_str()));
    CRecordedProgress progress;
    CFetcher fetcher(m_server.Root(), Settings(4, 0), progress);
    std::vector<tagFETCH_RESULT> v;
    fetcher.FetchAll(Requests(), v);
    EXPECT_EQ(FetchStatus::Missing, v[2].eStatus);
    EXPECT_EQ((std::vector<std::string>{"f0 fetched", "f1 fetched", "f2 not fetched"}), progress.vLines);
    EXPECT_FALSE(PathExists(m_download.Path("f3")));
}

} // namespace
