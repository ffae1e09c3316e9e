// Runs of update-client against download and state folders that others could change: each unsafe
// folder refused before anything is fetched, no other user able to put a file into a run's private
// folder, the trusted state kept apart from downloads (and carried over once), FIFOs as state files,
// one download folder shared by two install folders, and the sweep of what killed runs left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "download_folder.h"
#include "helper_tools.h"
#include "loopback_server.h"
#include "runstate.h"
#include "state_folder.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody", the second user of these tests

class ClientFolders : public ToolsFixture {
public:
    // Signing arguments of update-publish for a release.
    std::vector<std::string> Signing(int nRelease) const
    {
        return {"--key", SecretKey(), "--release", std::to_string(nRelease), "--published",
                "2026-12-01 00:00:00", "--expires", "2099-01-01 00:00:00"};
    }
    // Keys made and the sample published as signed release 1.
    void PublishSigned()
    {
        ASSERT_EQ(0, mkdir(m_dir.Path("keys").c_str(), 0700));
        tagPROGRAM_RUN k = RunProgram(UPDATE_PUBLISH_PATH,
                                      {"keygen", "--secret", m_dir.Path("keys/secret.key"), "--public", PublicKey()});
        ASSERT_EQ(0, k.nExitCode) << k.sStderr;
        PublishSample(false, Signing(1));
    }
    // update-client on the install folder with the given download and state folders.
    tagPROGRAM_RUN RunWith(const std::string& sDownload, const std::string& sState, const std::vector<std::string>& v)
    {
        std::vector<std::string> args = {"-q", "-i", Install(), "-d", sDownload, "--state", sState};
        args.insert(args.end(), v.begin(), v.end());
        return RunProgram(UPDATE_CLIENT_PATH, args);
    }
    // The key of the install folder in a record of applied releases.
    std::string ReleaseKey() const { return std::filesystem::canonical(Install()).string(); }
};

// The first private folder of a run in the folder that holds sName; "" when none does within ten seconds.
std::string WaitForPrivateFile(const std::string& sFolder, const std::string& sName)
{
    for (int i = 0; i < 1000; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(sFolder))
            if (IsPrivateDownloadName(e.path().filename().string()) && PathExists(e.path().string() + "/" + sName))
                return e.path().string();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Exit code of a child that, as the other user, runs the setup and then each attempt (a call returning
// 0 on success): 0 when every attempt was refused for lack of permission, else the bits of those that
// were not; 255 when the setup failed.
int AsOtherUser(const std::function<bool()>& setup, const std::vector<std::function<int()>>& vAttempts)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            !setup())
            _exit(255);
        int nBits = 0;
        for (size_t i = 0; i < vAttempts.size(); ++i)
            if (vAttempts[i]() == 0 || (errno != EACCES && errno != EPERM))
                nBits |= 1 << i;
        _exit(nBits);
    }
    int nStatus = 0;
    return pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// A download or state folder made unsafe, and what the refusal says.
struct tagFOLDER_CASE {
    const char* pszWhat;                                      // how the folder is unsafe
    std::function<void(ClientFolders&)> prepare;              // makes the folders "dl" (or "st") so
    const char* pszDownload;                                  // the download folder, in the test's folder
    const char* pszState;                                     // the state folder, in the test's folder
    // the line after "refusing an unsafe folder: ", $ for the test's folder and % for the install folder's
    // state folder in "st"; "" when the run applies
    const char* pszRefused;
};

void PrintTo(const tagFOLDER_CASE& c, std::ostream* os) { *os << c.pszWhat; }

void MakeFolder(ClientFolders& t, const char* pszName, mode_t nMode, uid_t nOwner = 0)
{
    ASSERT_EQ(0, mkdir(t.m_dir.Path(pszName).c_str(), 0700));
    ASSERT_EQ(0, chmod(t.m_dir.Path(pszName).c_str(), nMode));
    ASSERT_EQ(0, chown(t.m_dir.Path(pszName).c_str(), nOwner, nOwner));
}

const tagFOLDER_CASE kFolderCases[] = {
    {"a_link", [](ClientFolders& t) { MakeFolder(t, "real", 0755); ASSERT_EQ(0, symlink("real", t.m_dir.Path("dl").c_str())); },
     "dl", "st", "the download folder $/dl: is a symbolic link"},
    {"of_another_user", [](ClientFolders& t) { MakeFolder(t, "dl", 0755, kOtherUser); }, "dl", "st",
     "the download folder $/dl: is owned by uid 65534, not by this user"},
    {"group_writable", [](ClientFolders& t) { MakeFolder(t, "dl", 0775); }, "dl", "st",
     "the download folder $/dl: group or others can write it"},
    {"writable_by_others", [](ClientFolders& t) { MakeFolder(t, "dl", 0757); }, "dl", "st",
     "the download folder $/dl: group or others can write it"},
    {"in_a_folder_of_another_user", [](ClientFolders& t) { MakeFolder(t, "p", 0755, kOtherUser); MakeFolder(t, "p/dl", 0755); },
     "p/dl", "st", "the download folder $/p/dl: the folder above it $/p: is owned by uid 65534, not by this user or root"},
    {"in_a_folder_others_can_write", [](ClientFolders& t) { MakeFolder(t, "p", 0777); MakeFolder(t, "p/dl", 0755); },
     "p/dl", "st", "the download folder $/p/dl: the folder above it $/p: group or others can write it and it has no sticky bit"},
    {"in_a_sticky_folder_others_can_write", [](ClientFolders& t) { MakeFolder(t, "p", 01777); MakeFolder(t, "p/dl", 0755); },
     "p/dl", "st", ""},
    {"behind_a_link_above_it", [](ClientFolders& t) { MakeFolder(t, "p", 0755); MakeFolder(t, "p/dl", 0755);
                                                       ASSERT_EQ(0, symlink("p", t.m_dir.Path("q").c_str())); },
     "q/dl", "st", ""},
    {"state_folder_writable_by_others", [](ClientFolders& t) { MakeFolder(t, "st", 0777); }, "download", "st",
     "the state folder $/st: group or others can write it"},
    {"state_folder_of_another_user", [](ClientFolders& t) { MakeFolder(t, "st", 0700, kOtherUser); }, "download", "st",
     "the state folder $/st: is owned by uid 65534, not by this user"},
    {"state_folder_of_the_install_folder_of_another_user", [](ClientFolders& t) { MakeFolder(t, "st", 0700);
        std::string sError, sOwn = StateFolderOf(t.m_dir.Path("st"), t.Install(), sError);
        ASSERT_EQ(0, mkdir(sOwn.c_str(), 0700));
        ASSERT_EQ(0, chown(sOwn.c_str(), kOtherUser, kOtherUser)); },
     "download", "st", "the state folder $/st: its folder for this install folder %: is owned by uid 65534, not by this user"},
};

class UnsafeFolders : public ClientFolders, public ::testing::WithParamInterface<tagFOLDER_CASE> {};

TEST_P(UnsafeFolders, are_refused_in_one_line_with_their_own_code_before_anything_is_fetched)
{
    const tagFOLDER_CASE& c = GetParam();
    PublishSample();
    c.prepare(*this);
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(Server()));
    tagPROGRAM_RUN r = RunWith(m_dir.Path(c.pszDownload), m_dir.Path(c.pszState), {"--server", http.Url()});
    std::string sLine = c.pszRefused;
    std::string sError;
    for (size_t n; (n = sLine.find('%')) != std::string::npos;)
        sLine.replace(n, 1, StateFolderOf(m_dir.Path("st"), Install(), sError));
    for (size_t n; (n = sLine.find('$')) != std::string::npos;)
        sLine.replace(n, 1, m_dir.Root());
    if (sLine.empty()) {
        EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        return;
    }
    EXPECT_EQ(19, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ("refusing an unsafe folder: " + sLine + "\n", r.sStdout);
    EXPECT_EQ(0u, http.Requests().size());
    nlohmann::json j = nlohmann::json::parse(
        RunWith(m_dir.Path(c.pszDownload), m_dir.Path(c.pszState), {"--server", http.Url(), "--json"}).sStdout, nullptr,
        false);
    EXPECT_EQ("unsafe-folder", j.value("outcome", ""));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeFolders, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<tagFOLDER_CASE>& i) { return std::string(i.param.pszWhat); });

// The swap of a forged file over a checked one while the next file downloads: the other user can reach
// the download folder but can neither rename into the run's private folder nor move it away.
TEST_F(ClientFolders, another_user_cannot_swap_a_file_in_the_private_folder_of_a_running_update)
{
    PublishSigned();
    ASSERT_EQ(0, chmod(m_dir.Root().c_str(), 0755));
    MakeFolder(*this, "attacker", 0700, kOtherUser);
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(Server(), {"--delay", "defs/heur/vh1205.def=2"}));
    tagPROGRAM_RUN run;
    std::thread client([&] { run = Client({"--server", http.Url(), "--key", PublicKey(), "--json"}); });
    const std::string sPrivate = WaitForPrivateFile(Download(), "vd1205a.def");
    const std::string sForged = m_dir.Path("attacker/vd1205a.def"), sChecked = sPrivate + "/vd1205a.def";
    const std::string sPlanted = Download() + "/vd1205a.def", sMoved = m_dir.Path("attacker/moved");
    auto forge = [&] { return WriteBytes(sForged, "forged engine file"); };
    int nBits = sPrivate.empty() ? -1 : AsOtherUser(forge, {
        [&] { return rename(sForged.c_str(), sChecked.c_str()); },
        [&] { return rename(sForged.c_str(), sPlanted.c_str()); },
        [&] { return rename(sPrivate.c_str(), sMoved.c_str()); },
        [&] { return open((sPrivate + "/vh1205.def").c_str(), O_WRONLY | O_CREAT, 0644) < 0 ? -1 : 0; }});
    const bool bInsideTheRun = PathExists(sChecked);
    client.join();
    EXPECT_EQ(0, nBits) << "attempts that were not refused, as bits";
    EXPECT_TRUE(bInsideTheRun) << "the attempts fell inside the run";
    EXPECT_EQ(0, run.nExitCode) << run.sStdout << run.sStderr;
    EXPECT_TRUE(nlohmann::json::parse(run.sStdout, nullptr, false).value("verified", false)) << run.sStdout;
    EXPECT_EQ("main signatures\n", InstalledFiles()["vmain.vdb"]);
    EXPECT_TRUE(std::filesystem::is_empty(Download())) << "the private folder is removed at the end";
}

TEST_F(ClientFolders, the_replay_guard_survives_a_new_or_emptied_download_folder)
{
    PublishSigned();
    std::filesystem::copy(Server(), m_dir.Path("release1"), std::filesystem::copy_options::recursive);
    ASSERT_EQ(0, Republish(Signing(2)).nExitCode);
    tagPROGRAM_RUN first = Client({"--server", Server(), "--key", PublicKey()});
    ASSERT_EQ(0, first.nExitCode) << first.sStdout << first.sStderr;
    std::filesystem::remove_all(Download());
    for (const std::string& sDownload : {Download(), m_dir.Path("other")}) {
        tagPROGRAM_RUN r = RunWith(sDownload, State(), {"--server", m_dir.Path("release1"), "--key", PublicKey()});
        EXPECT_EQ(14, r.nExitCode) << sDownload << r.sStdout << r.sStderr;
    }
    for (const std::string& sFolder : {State(), InstallState()}) {
        struct stat st;
        ASSERT_EQ(0, stat(sFolder.c_str(), &st)) << sFolder;
        EXPECT_EQ(0700, static_cast<int>(st.st_mode & 07777)) << sFolder;
    }
}

TEST_F(ClientFolders, the_record_of_applied_releases_in_the_download_folder_is_carried_over_once)
{
    PublishSigned();
    const std::string sOld = Download() + "/" + CLIENT_RELEASES_FILE;
    ASSERT_TRUE(WriteBytes(sOld, "{\"" + ReleaseKey() + "\":5}"));
    tagPROGRAM_RUN r = Client({"--server", Server(), "--key", PublicKey()});
    EXPECT_EQ(14, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("applied already: 5")) << r.sStdout;
    ASSERT_TRUE(WriteBytes(sOld, "{\"" + ReleaseKey() + "\":9}"));
    r = Client({"--server", Server(), "--key", PublicKey()});
    EXPECT_NE(std::string::npos, r.sStdout.find("applied already: 5")) << "read from the state folder: " << r.sStdout;
    nlohmann::json j = nlohmann::json::parse(ReadBytes(InstallState() + "/" + CLIENT_RELEASES_FILE), nullptr, false);
    EXPECT_EQ(5, j.value(ReleaseKey(), 0));
}

// A FIFO planted as a state file or as the pinned key: read without waiting, as no record (the
// cool-down) or a refused one (the replay guard, the key), while the client holds the install folder's lock.
TEST_F(ClientFolders, a_fifo_as_either_state_file_or_the_key_does_not_block_the_run)
{
    const struct {
        const char* pszFile;  // the file a FIFO replaces
        bool bKey;            // it is the pinned key in the install folder, not a state file
        bool bPinned;         // run with a pinned key, which reads the releases file
        int nExitCode;        // how the run ends
    } kCases[] = {{CLIENT_STATE_FILE, false, false, 0}, {CLIENT_RELEASES_FILE, false, true, 1},
                  {"update.pub", true, false, 18}};
    PublishSigned();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszFile);
        std::filesystem::create_directories(InstallState());
        const std::string sFifo = (c.bKey ? Install() : InstallState()) + "/" + c.pszFile;
        ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
        std::vector<std::string> args = {"--server", Server()};
        if (c.bPinned)
            args.insert(args.end(), {"--key", PublicKey()});
        tagPROGRAM_RUN r = Client(args);
        EXPECT_EQ(c.nExitCode, r.nExitCode) << r.sStdout << r.sStderr;
        if (c.nExitCode != 0) {
            EXPECT_NE(std::string::npos, r.sStdout.find(c.pszFile)) << r.sStdout;
        }
        std::filesystem::remove_all(State());
        std::filesystem::remove(sFifo);
    }
}

// Two install folders with one download folder: while the run of one holds it, the other's run
// exits at once as busy instead of fetching among the first one's files.
TEST_F(ClientFolders, a_download_folder_shared_by_two_install_folders_is_used_by_one_run_at_a_time)
{
    PublishSample();
    std::filesystem::copy(Install(), m_dir.Path("install2"), std::filesystem::copy_options::recursive);
    CLoopbackServer slow;
    ASSERT_TRUE(slow.Start(Server(), {"--delay", "defs/heur/vh1205.def=2"}));
    tagPROGRAM_RUN first;
    std::thread other([&] {
        first = RunProgram(UPDATE_CLIENT_PATH, {"-q", "-i", m_dir.Path("install2"), "-d", Download(), "--state", State(),
                                                "-s", slow.Url()});
    });
    const bool bRunning = !WaitForPrivateFile(Download(), "vd1205a.def").empty();
    tagPROGRAM_RUN second = Client({"--server", Server()});
    other.join();
    EXPECT_TRUE(bRunning);
    EXPECT_EQ(6, second.nExitCode) << second.sStdout << second.sStderr;
    EXPECT_EQ("another update is running\n", second.sStdout);
    EXPECT_EQ(0, first.nExitCode) << first.sStdout << first.sStderr;
    EXPECT_EQ(0, Client({"--server", Server()}).nExitCode);
}

// What a killed run left (its private folder, with a forged file and a link out) is removed by the next
// run and by repair; links inside are not followed, and other names stay.
TEST_F(ClientFolders, a_killed_runs_private_folder_is_swept_by_the_next_run_and_by_repair)
{
    for (const char* pszMode : {"run", "repair"}) {
        SCOPED_TRACE(pszMode);
        std::filesystem::remove_all(m_dir.Root());
        ASSERT_EQ(0, mkdir(m_dir.Root().c_str(), 0700));
        PublishSample();
        const std::string sLeft = Download() + "/update-client.Ab12Cd";
        ASSERT_EQ(0, mkdir(sLeft.c_str(), 0700));
        ASSERT_TRUE(WriteBytes(sLeft + "/vd1205a.def", "forged"));
        ASSERT_TRUE(WriteBytes(m_dir.Path("outside"), "kept"));
        ASSERT_EQ(0, symlink(m_dir.Path("outside").c_str(), (sLeft + "/link").c_str()));
        ASSERT_EQ(0, mkdir((Download() + "/update-client.other").c_str(), 0700));
        tagPROGRAM_RUN r = Client({pszMode, "--server", Server()});
        EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        EXPECT_FALSE(PathExists(sLeft));
        EXPECT_EQ("kept", ReadBytes(m_dir.Path("outside")));
        EXPECT_TRUE(PathExists(Download() + "/update-client.other"));
    }
}

} // namespace
