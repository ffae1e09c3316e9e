// Runs of update-client around the update itself: a server that asks to wait (and the cool-down that
// outlives the run), a stale server, the install-folder lock, repair, backup, the engine hand-off,
// and an update refused because installed files were altered.
#include <gtest/gtest.h>

#include "engine_standin.h"
#include "helper_tools.h"
#include "loopback_server.h"
#include "runstate.h"
#include "txupdate_api.h"

namespace {

using ClientRuns = ToolsFixture;

// The server's file of that name, wherever its folder is; "" when none.
std::string ServedFile(ToolsFixture& t, const std::string& sName)
{
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.Server()))
        if (e.path().filename() == sName)
            return e.path().string();
    return "";
}

// A busy answer to the first file of a run, and to a file in the middle of a listing fetched several
// at a time: the run ends Deferred and the wait is kept for the next one.
const struct {
    const char* pszRule;     // serve.py --status rule
    const char* pszStatus;   // in the outcome line
    size_t nRequests;        // requests the busy server sees, 0 for more than one
} kBusyCases[] = {{"defs/main/index.bin=429:3600", "HTTP 429", 1}, {"defs/main/vd1205b.def=503:3600", "HTTP 503", 0}};

TEST_F(ClientRuns, a_server_asking_to_wait_is_not_contacted_again_until_then)
{
    PublishSample();
    for (const auto& c : kBusyCases) {
        SCOPED_TRACE(c.pszRule);
        std::filesystem::remove_all(State());
        {
            CLoopbackServer busy;
            ASSERT_TRUE(busy.Start(Server(), {"--status", c.pszRule}));
            tagPROGRAM_RUN r = Client({"--server", busy.Url(), "--parallel", "4"});
            EXPECT_EQ(7, r.nExitCode) << r.sStdout << r.sStderr;
            EXPECT_NE(std::string::npos, r.sStdout.find(c.pszStatus)) << r.sStdout;
            EXPECT_TRUE(c.nRequests == 0 ? busy.Requests().size() > 1 : busy.Requests().size() == c.nRequests);
        }
        CLoopbackServer good;
        ASSERT_TRUE(good.Start(Server()));
        tagPROGRAM_RUN again = Client({"--server", good.Url()});
        EXPECT_EQ(7, again.nExitCode) << again.sStdout;
        EXPECT_NE(std::string::npos, again.sStdout.find("asked to wait until")) << again.sStdout;
        EXPECT_EQ(0u, good.Requests().size());
    }
    CLoopbackServer good;
    ASSERT_TRUE(good.Start(Server()));
    tagPROGRAM_RUN forced = Client({"--server", good.Url(), "--ignore-cooldown"});
    EXPECT_EQ(0, forced.nExitCode) << forced.sStdout << forced.sStderr;
    EXPECT_FALSE(PathExists(InstallState() + "/" + CLIENT_STATE_FILE));
}

TEST_F(ClientRuns, a_missing_download_folder_is_made)
{
    PublishSample();
    tagPROGRAM_RUN r = RunProgram(UPDATE_CLIENT_PATH, {"-q", "-i", Install(), "-d", m_dir.Path("new"), "-s", Server(),
                                                       "--state", State()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    struct stat st;
    ASSERT_EQ(0, stat(m_dir.Path("new").c_str(), &st));
    EXPECT_EQ(0755, static_cast<int>(st.st_mode & 07777));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path("new"))) << "the run's private folder is removed";
}

TEST_F(ClientRuns, a_master_stamp_without_a_changed_stream_is_a_stale_server)
{
    PublishSample();
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    std::string sMaster = Server() + "/defs/main/index.bin";
    ASSERT_TRUE(WriteBytes(sMaster, std::string(1, static_cast<char>(ReadBytes(sMaster)[0] + 1))));
    tagPROGRAM_RUN r = Client({"--server", Server()});
    EXPECT_EQ(8, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("older than its stamp announced")) << r.sStdout;
}

TEST_F(ClientRuns, a_second_run_on_a_locked_install_exits_at_once)
{
    PublishSample();
    CInstallLock lock;
    std::string sError;
    ASSERT_EQ(CInstallLock::Result::Held, lock.Acquire(Install(), sError));
    std::map<std::string, std::string> before = InstalledFiles();
    for (const char* pszMode : {"run", "repair"}) {
        tagPROGRAM_RUN r = Client({pszMode, "--server", Server()});
        EXPECT_EQ(6, r.nExitCode) << pszMode;
        EXPECT_EQ("another update is running\n", r.sStdout) << pszMode;
    }
    EXPECT_EQ(before, InstalledFiles());
}

TEST_F(ClientRuns, repair_creates_and_releases_the_updater_only)
{
    PublishSample();
    tagPROGRAM_RUN r = Client({"repair"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("repair done")) << r.sStdout;
    EXPECT_FALSE(PathExists(Download() + "/index.bin"));
    ASSERT_EQ(0, unlink((Install() + "/scanver.cnf").c_str()));
    EXPECT_EQ(1, Client({"repair"}).nExitCode);
}

// An update that stopped while it replaced files (its under-way mark still set) is rolled back by the
// next start, which repair is: the files of the update before it come back.
TEST_F(ClientRuns, repair_rolls_back_an_update_interrupted_while_replacing_files)
{
    PublishSample();
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), "heuristic rules, revised\n"));
    std::string sManifest = ReadBytes(m_dir.Path("manifest.json"));
    sManifest.replace(sManifest.find("2026-12-03"), 10, "2026-12-05");
    ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), sManifest));
    ASSERT_EQ(0, RunProgram(UPDATE_PUBLISH_PATH, {"-m", m_dir.Path("manifest.json"), "-o", Server()}).nExitCode);
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    ASSERT_EQ("heuristic rules, revised\n", ReadBytes(Install() + "/vheur.vdb"));
    unsigned int dwError = 0;
    ASSERT_TRUE(TxUpdSetVantrelPath(Install().c_str()));
    ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError)) << dwError;
    tagPROGRAM_RUN r = Client({"repair"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ("heuristic rules\n", ReadBytes(Install() + "/vheur.vdb"));
}

TEST_F(ClientRuns, the_applied_update_is_backed_up_and_handed_to_the_engine)
{
    PublishSample();
    ASSERT_EQ(0, mkdir(m_dir.Path("backup").c_str(), 0755));
    EngineStandin engine;
    ASSERT_TRUE(engine.Start(Install()));
    ASSERT_TRUE(engine.WaitUntilWaiting());
    tagPROGRAM_RUN r = Client({"--server", Server(), "--backup", m_dir.Path("backup"), "--notify-engine"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    std::string sLine;
    ASSERT_TRUE(engine.ReadLine(sLine));
    EXPECT_EQ(0u, sLine.find("updttype ")) << sLine;
    for (const char* psz : {"vd1205a.def", "vh1205.def", "00000002_index.dat", "00000003_index.bin", "index.bin",
                            "latest.inx", "iu202612_weekly.dat"})
        EXPECT_EQ(ReadBytes(ServedFile(*this, psz)), ReadBytes(m_dir.Path(std::string("backup/") + psz))) << psz;
    EXPECT_TRUE(PathExists(Install() + "/updttype.cfg"));
}

// Runs that plan every stream in full: a full update lists no folders, so it meets a tree published in
// the flat layout; a path source keeps the folders.
TEST_F(ClientRuns, full_and_path_source_runs_apply_and_then_have_nothing_to_do)
{
    for (const char* pszFlag : {"--full", "--path-source"}) {
        SCOPED_TRACE(pszFlag);
        std::filesystem::remove_all(m_dir.Root());
        ASSERT_EQ(0, mkdir(m_dir.Root().c_str(), 0700));
        PublishSample(std::string(pszFlag) == "--full");
        tagPROGRAM_RUN r = Client({"--server", Server(), pszFlag});
        EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        EXPECT_EQ("heuristic rules\n", ReadBytes(Install() + "/vheur.vdb"));
        EXPECT_EQ(4, Client({"--server", Server(), pszFlag}).nExitCode);
    }
}

TEST_F(ClientRuns, altered_installed_files_refuse_the_next_update_and_roll_back_at_release)
{
    PublishSample();
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    std::string sOriginal = ReadBytes(Install() + "/vmain.vdb");
    ASSERT_TRUE(WriteBytesKeepingTime(Install() + "/vmain.vdb", "tampered\n"));
    ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), "heuristic rules, revised\n"));
    std::string sManifest = ReadBytes(m_dir.Path("manifest.json"));
    sManifest.replace(sManifest.find("2026-12-03"), 10, "2026-12-05");  // a newer heuristic file
    ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), sManifest));
    tagPROGRAM_RUN pub = RunProgram(UPDATE_PUBLISH_PATH, {"-m", m_dir.Path("manifest.json"), "-o", Server()});
    ASSERT_EQ(0, pub.nExitCode) << pub.sStderr;
    tagPROGRAM_RUN r = Client({"--server", Server(), "--json"});
    EXPECT_EQ(5, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("\"outcome\":\"refused\"")) << r.sStdout;
    EXPECT_NE("tampered\n", ReadBytes(Install() + "/vmain.vdb"));
}

} // namespace
