// Whole runs of update-client against a server that attacks without a pinned key: endless files and
// gzip bodies that inflate past their bound cut at it, waits it asks for clamped, a damaged recorded
// wait ignored, trickles cut by the low-speed limit and by the run's deadline.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include "helper_tools.h"
#include "loopback_server.h"
#include "runstate.h"

namespace {

using ClientBounds = ToolsFixture;

// A server that misbehaves on one file, the client's extra arguments, and the run's end.
struct tagATTACK_CASE {
    std::vector<std::string> vServer;  // serve.py arguments
    std::vector<std::string> vClient;  // update-client arguments beside --server
    int nExitCode;                     // the run's exit code
    const char* pszLine;               // part of its line
    const char* pszFile;               // the attacked file in the download folder, gone afterwards
};

TEST_F(ClientBounds, endless_and_trickling_files_end_the_run_without_a_key)
{
    const tagATTACK_CASE kCases[] = {
        {{"--endless", "defs/main/index.bin"}, {}, 3,
         "a file on the server is missing or invalid: index.bin: longer than 1 byte, cut off", "index.bin"},
        {{"--endless", "defs/main/00000002_index.dat"}, {}, 3, "00000002_index.dat: longer than 1068392 bytes, cut off",
         "00000002_index.dat"},
        {{"--endless", "defs/main/vd1205b.def"}, {"--max-file-size", "100000"}, 3,
         "vd1205b.def: longer than 100000 bytes, cut off", "vd1205b.def"},
        // A gzip body of some KiB that inflates past the bound: the bound holds for the decoded bytes.
        {{"--gzip-bomb", "defs/main/00000002_index.dat=20000000"}, {}, 3,
         "00000002_index.dat: longer than 1068392 bytes, cut off", "00000002_index.dat"},
        {{"--gzip-bomb", "defs/main/vd1205b.def=10000000"}, {"--max-file-size", "100000"}, 3,
         "vd1205b.def: longer than 100000 bytes, cut off", "vd1205b.def"},
        {{"--trickle", "defs/main/vd1205b.def"}, {"--low-speed-limit", "1000", "--low-speed-time", "1"}, 1,
         "Operation too slow", "vd1205b.def"},
        {{"--trickle", "defs/main/vd1205b.def"}, {"--deadline", "3", "--low-speed-limit", "0"}, 1,
         "download of vd1205b.def failed: the run's deadline of 3 seconds passed", "vd1205b.def"},
    };
    PublishSample();
    const std::map<std::string, std::string> before = InstalledFiles();
    for (const tagATTACK_CASE& c : kCases) {
        CLoopbackServer http;
        ASSERT_TRUE(http.Start(Server(), c.vServer));
        std::vector<std::string> args = {"--server", http.Url()};
        args.insert(args.end(), c.vClient.begin(), c.vClient.end());
        time_t t0 = time(nullptr);
        tagPROGRAM_RUN r = Client(args);
        EXPECT_EQ(c.nExitCode, r.nExitCode) << r.sStdout << r.sStderr;
        EXPECT_NE(std::string::npos, r.sStdout.find(c.pszLine)) << r.sStdout;
        EXPECT_LT(time(nullptr) - t0, 60) << c.pszLine;
        EXPECT_FALSE(PathExists(Download() + "/" + c.pszFile)) << c.pszFile;
        EXPECT_EQ(before, InstalledFiles());
    }
}

TEST_F(ClientBounds, a_far_retry_after_is_clamped_to_the_longest_cooldown)
{
    PublishSample();
    for (const char* pszWait : {"315360000000", "9223372036854775807", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
        ASSERT_TRUE(ClearCoolDown(InstallState()));
        CLoopbackServer busy;
        ASSERT_TRUE(busy.Start(Server(), {"--status", std::string("defs/main/index.bin=503:") + pszWait}));
        time_t t0 = time(nullptr);
        tagPROGRAM_RUN r = Client({"--server", busy.Url(), "--max-cooldown", "7200"});
        EXPECT_EQ(7, r.nExitCode) << r.sStdout << r.sStderr;
        tagCOOLDOWN cool = LoadCoolDown(InstallState());
        EXPECT_GE(cool.tNotBefore, t0 + 7200) << pszWait;
        EXPECT_LE(cool.tNotBefore, time(nullptr) + 7200) << pszWait;
        EXPECT_NE(std::string::npos, r.sStdout.find("not asking again before 20")) << r.sStdout;
    }
}

TEST_F(ClientBounds, a_recorded_wait_beyond_the_longest_cooldown_is_ignored_as_damaged)
{
    PublishSample();
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);  // makes the install folder's state folder
    std::string sError;
    for (time_t tFar : {time(nullptr) + 86400 + 3600, static_cast<time_t>(315360000000LL)}) {
        ASSERT_TRUE(SaveCoolDown(InstallState(), {tFar, "HTTP 503"}, sError)) << sError;
        tagPROGRAM_RUN r = Client({"--server", Server()});
        EXPECT_NE(7, r.nExitCode) << r.sStdout;
        EXPECT_NE(std::string::npos, r.sStderr.find("ignoring the recorded wait")) << r.sStderr;
        EXPECT_FALSE(PathExists(InstallState() + "/" + CLIENT_STATE_FILE));
    }
    ASSERT_TRUE(SaveCoolDown(InstallState(), {time(nullptr) + 3600, "HTTP 503"}, sError)) << sError;
    EXPECT_EQ(7, Client({"--server", Server()}).nExitCode);  // one within the bound still holds
}

} // namespace
