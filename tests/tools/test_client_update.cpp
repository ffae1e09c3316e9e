// Whole updates through update-client: over loopback HTTP, from a folder and a file:// URL, in the
// flat layout; then nothing to do. Servers that lack, empty, cut or truncate a listed file leave the
// install as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helper_tools.h"
#include "loopback_server.h"

namespace {

// How the client reaches the published tree.
enum class ServerKind { Http, Folder, FileUrl };

class WholeUpdate : public ToolsFixture, public ::testing::WithParamInterface<ServerKind> {
public:
    // Gives the --server value for the current parameter. The caller owns http and must keep it
    // alive for as long as the client uses the URL; it is started only for the Http kind and stays
    // idle for the other two.
    std::string ServerArg(CLoopbackServer& http)
    {
        switch (GetParam()) {
        case ServerKind::Http:
            EXPECT_TRUE(http.Start(Server()));
            return http.Url();
        case ServerKind::Folder:
            return Server();
        default:
            return "file://" + Server();
        }
    }
};

TEST_P(WholeUpdate, applies_and_a_second_run_has_nothing_to_do)
{
    PublishSample();
    CLoopbackServer http;
    // Asked for once and used by both runs, since the second run has to meet the same unchanged
    // server to find nothing newer.
    std::string sServer = ServerArg(http);
    tagPROGRAM_RUN first = Client({"--server", sServer});
    EXPECT_EQ(0, first.nExitCode) << first.sStdout << first.sStderr;
    // The whole of stdout is compared, so an extra line would fail the test as well as a wrong
    // version.
    EXPECT_EQ("update applied, version 12.05\n", first.sStdout);
    std::map<std::string, std::string> installed = InstalledFiles();
    // operator[] on the map gives an empty string for an absent name, so a file that was not
    // installed shows up as a content mismatch.
    EXPECT_EQ("main signatures\n", installed["vmain.vdb"]);
    EXPECT_EQ(std::string(20000, 's'), installed["vscan.so"]);
    EXPECT_EQ("heuristic rules\n", installed["vheur.vdb"]);
    EXPECT_EQ("incremental signatures\n", installed["vinc.vdb"]);
    EXPECT_EQ("INXFno outbreak\n", installed["latest.inx"]);
    // The installed index.bin has to equal the served one byte for byte.
    EXPECT_EQ(ReadBytes(Server() + "/defs/main/index.bin"), installed["index.bin"]);
    tagPROGRAM_RUN second = Client({"--server", sServer});
    EXPECT_EQ(4, second.nExitCode) << second.sStdout << second.sStderr;
    EXPECT_EQ("nothing to do: no newer update on the server\n", second.sStdout);
    // Compares names and contents with the snapshot taken after the first run, so a second run
    // that rewrote, added or dropped a file is caught even though it exited with 4.
    EXPECT_EQ(installed, InstalledFiles());
}

INSTANTIATE_TEST_SUITE_P(Servers, WholeUpdate,
                         ::testing::Values(ServerKind::Http, ServerKind::Folder, ServerKind::FileUrl));

TEST_F(ToolsFixture, the_flat_layout_fetches_every_file_from_the_root)
{
    PublishSample(true);
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(Server()));
    tagPROGRAM_RUN r = Client({"--server", http.Url(), "--flat", "--json"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    nlohmann::json j = nlohmann::json::parse(r.sStdout, nullptr, false);
    EXPECT_EQ("applied", j.value("outcome", ""));
    EXPECT_EQ("12.05", j.value("version", ""));
    // The hit counts tell the layouts apart: one request at the root and none under defs/heur/, so
    // the client did not try the folder path first.
    EXPECT_EQ(1, http.HitsOf("/vh1205.def"));
    EXPECT_EQ(0, http.HitsOf("/defs/heur/vh1205.def"));
}

// A defect of the served tree, what the client exits with and what its line says.
struct tagDEFECT_CASE {
    const char* pszWhat;           // the defect
    const char* pszFile;           // the served file it concerns
    // Two more markers are understood: "<keep>" leaves the file alone, for defects made by
    // vServerArgs, and "<half>" keeps its first 100 bytes. Other text is written as it stands, so
    // "" makes a zero-byte file.
    std::string sNewContent;       // content given to the file; "<remove>" deletes it
    std::vector<std::string> vServerArgs;  // serve.py arguments
    int nExitCode;                 // the client's exit code
    const char* pszLine;           // text in its line
    int nHits;                     // requests for the file: once, unless retries are due
};

class ServedDefect : public ToolsFixture, public ::testing::WithParamInterface<tagDEFECT_CASE> {};

TEST_P(ServedDefect, is_reported_once_and_the_install_stays_as_it_was)
{
    const tagDEFECT_CASE& c = GetParam();
    PublishSample();
    std::string sPath = Server() + "/" + c.pszFile;
    if (c.sNewContent == "<remove>") {
        ASSERT_EQ(0, unlink(sPath.c_str()));
    } else if (c.sNewContent != "<keep>") {
        ASSERT_TRUE(WriteBytes(sPath, c.sNewContent == "<half>" ? ReadBytes(sPath).substr(0, 100) : c.sNewContent));
    }
    // Taken after the tree is spoiled but before the client starts, so the later comparison covers
    // just what the failed run did to the install.
    std::map<std::string, std::string> before = InstalledFiles();
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(Server(), c.vServerArgs));
    tagPROGRAM_RUN r = Client({"--server", http.Url()});
    EXPECT_EQ(c.nExitCode, r.nExitCode) << c.pszWhat << ": " << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find(c.pszLine)) << c.pszWhat << ": " << r.sStdout;
    EXPECT_EQ(before, InstalledFiles()) << c.pszWhat;
    // HitsOf takes the request path with its leading slash, which pszFile lacks because it is also
    // joined to the server folder above.
    EXPECT_EQ(c.nHits, http.HitsOf(std::string("/") + c.pszFile)) << c.pszWhat;
}

// Bad content exits with 3 after a single request, as fetching the same bytes again would not
// help. A failing transfer or server exits with 1 after retries: the cut download is requested 4
// times, the file answered with 500 3 times.
INSTANTIATE_TEST_SUITE_P(
    Defects, ServedDefect,
    ::testing::Values(
        tagDEFECT_CASE{"missing", "defs/heur/vh1205.def", "<remove>", {}, 3, "missing on the server: vh1205.def", 1},
        tagDEFECT_CASE{"zero bytes", "defs/heur/vh1205.def", "", {}, 3, "zero-byte file on the server: vh1205.def", 1},
        tagDEFECT_CASE{"truncated", "defs/main/vd1205b.def", "<half>", {}, 3, "definition file from the server is not valid: vd1205b.def", 1},
        tagDEFECT_CASE{"cut in transfer", "defs/main/vd1205b.def", "<keep>",
                       {"--cut", "defs/main/vd1205b.def=150", "--no-ranges"}, 1, "download of vd1205b.def failed", 4},
        tagDEFECT_CASE{"bad stamp", "defs/heur/00000003_index.bin", "two", {}, 3,
                       "00000003_index.bin: longer than 1 byte, cut off", 1},  // a stamp is one byte at most
        tagDEFECT_CASE{"bad index", "defs/heur/00000003_index.dat", "not an index", {}, 3,
                       "type index from the server is not valid", 1},
        tagDEFECT_CASE{"broken server", "defs/main/index.bin", "<keep>", {"--status", "defs/main/index.bin=500"}, 1,
                       "download of index.bin failed", 3}),
    [](const ::testing::TestParamInfo<tagDEFECT_CASE>& i) {
        // Test names in googletest may hold only letters, digits and underscores, so "cut in
        // transfer" becomes "cut_in_transfer". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string s = i.param.pszWhat;
        for (char& ch : s)
            ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return s;
    });

TEST_F(ToolsFixture, progress_is_a_bar_on_a_terminal_and_plain_lines_otherwise)
{
    PublishSample();
    // Spelled out without --quiet, since progress output is what this test looks at, and shared by
    // both runs so that only the terminal differs.
    std::vector<std::string> args = {"--install", Install(), "--download", Download(), "--server", Server(),
                                     "--state", State()};
    tagPROGRAM_RUN plain = RunProgram(UPDATE_CLIENT_PATH, args);
    EXPECT_EQ(0, plain.nExitCode) << plain.sStdout << plain.sStderr;
    EXPECT_NE(std::string::npos, plain.sStderr.find("fetched vd1205a.def (")) << plain.sStderr;
    // A carriage return is what redraws the bar in place; plain output must have none, or logs
    // would fill with partial lines.
    EXPECT_EQ(std::string::npos, plain.sStderr.find('\r'));
    // This run follows a completed update on the same install, hence exit code 4. It still fetches
    // index.bin to learn that nothing is newer, and that one file is enough to show a bar reaching
    // 100%. Bar and outcome line are both looked for in sStdout here, while the plain run's
    // progress was in sStderr.
    tagPROGRAM_RUN tty = RunOnTerminal(UPDATE_CLIENT_PATH, args);
    EXPECT_EQ(4, tty.nExitCode) << tty.sStdout;
    EXPECT_NE(std::string::npos, tty.sStdout.find("\rindex.bin")) << tty.sStdout;
    EXPECT_NE(std::string::npos, tty.sStdout.find("100%")) << tty.sStdout;
    EXPECT_NE(std::string::npos, tty.sStdout.find("nothing to do")) << tty.sStdout;
}

// A command line the client cannot run, and its exit code (2: usage).
TEST_F(ToolsFixture, a_command_line_it_cannot_run_exits_with_the_usage_code)
{
    // In order: no arguments, an update with no server, an unknown command word, a negative retry
    // count, and an unknown option on a line that has install, download and server folders.
    const std::vector<std::vector<std::string>> lines = {
        {}, {"--install", "x", "--download", "y"}, {"fix", "--install", "x"}, {"--install", "x", "--retries", "-1"},
        {"--install", "x", "--download", "y", "--server", "z", "--no-such-option"}};
    for (const std::vector<std::string>& v : lines) {
        tagPROGRAM_RUN r = RunProgram(UPDATE_CLIENT_PATH, v);
        EXPECT_EQ(2, r.nExitCode) << ::testing::PrintToString(v) << r.sStdout << r.sStderr;
    }
}

} // namespace
