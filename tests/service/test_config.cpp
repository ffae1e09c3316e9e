// The configuration file: every bad file refused with its line and key, the command line over the file,
// several install folders in one file, --config and --no-config.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "config.h"
#include "file_helpers.h"

namespace {

// Options shaped like the client's: text, integer with a range, a positive integer, flags of both
// kinds, a repeatable option.
struct tagOPTS {
    std::string sInstall;              // -i/--install, required
    std::string sDownload;             // --download
    std::string sServer;               // -s/--server
    int nRetries = 3;                  // --retries, 0 to 100
    int nTimeout = 30;                 // --timeout, positive
    int nFlat = 0;                     // --flat{1}
    bool bJson = false;                // --json
    std::vector<std::string> mirrors;  // --mirror, repeatable
};

void AddOpts(CLI::App& app, tagOPTS& o)
{
    app.add_option("mode", o.sServer, "positional, has no key");
    app.add_option("-i,--install", o.sInstall)->required();
    app.add_option("-d,--download", o.sDownload);
    app.add_option("-s,--server", o.sServer);
    app.add_option("--retries", o.nRetries)->check(CLI::Range(0, 100));
    app.add_option("--timeout", o.nTimeout)->check(CLI::PositiveNumber);
    app.add_flag("--flat{1}", o.nFlat);
    app.add_flag("--json", o.bJson);
    app.add_option("--mirror", o.mirrors);
}

// Runs ParseRuns over argv (the program name first) with the file's text at sPath.
ConfigParse Parse(std::vector<std::string> args, std::vector<tagOPTS>& runs, std::string& sMessage)
{
    args.insert(args.begin(), "update-client");
    std::vector<const char*> argv;
    for (const std::string& s : args)
        argv.push_back(s.c_str());
    return ParseRuns<tagOPTS>(static_cast<int>(argv.size()), argv.data(), AddOpts, runs, sMessage);
}

// One refused file: its text and the line and key the message must start with.
struct tagBAD_FILE {
    const char* pszText;   // the file
    const char* pszWhere;  // expected start after the path: "LINE: KEY: "
    const char* pszWhy;    // a word of the reason
};

const tagBAD_FILE kBadFiles[] = {
    {"colour = \"red\"\n", "1: colour: ", "unknown key"},
    {"# a comment\nretries = \"three\"\n", "2: retries: ", "integer"},
    {"json = 1\n", "1: json: ", "boolean"},
    {"flat = \"yes\"\n", "1: flat: ", "boolean"},
    {"server = \"s\"\n\nretries = 500\n", "3: retries: ", "500"},
    {"timeout = 0\n", "1: timeout: ", "not in range"},
    {"timeout = 1.5\n", "1: timeout: ", "integer"},
    {"server = [\"a\", \"b\"]\n", "1: server: ", "string"},
    {"mirror = [\"a\",\n  2]\n", "2: mirror: ", "string"},
    {"mirror = \"a\"\n", "1: mirror: ", "array"},
    {"config = \"/etc/other.conf\"\n", "1: config: ", "unknown key"},
    {"no-config = true\n", "1: no-config: ", "unknown key"},
    {"help = true\n", "1: help: ", "unknown key"},
    {"mode = \"run\"\n", "1: mode: ", "unknown key"},
    {"i = \"/x\"\n", "1: i: ", "unknown key"},
    {"[network]\ntimeout = 3\n", "1: network: ", "unknown key"},
    {"install = 7\n", "1: install: ", "string"},
    {"[[install]]\ndownload = \"/d\"\n", "1: install: ", "names no install folder"},
    {"[[install]]\ninstall = \"/a\"\n\n[[install]]\ninstall = \"/b\"\nbogus = 1\n", "6: bogus: ", "unknown key"},
    {"[[install]]\ninstall = \"/a\"\nretries = -1\n", "3: retries: ", "not in range"},
    {"retries = \n", "1: ", ""},
    {"server = \"a\"\nserver = \"b\"\n", "2: ", ""},
};

void PrintTo(const tagBAD_FILE& b, std::ostream* os) { *os << b.pszText; }

class BadConfigFile : public ::testing::TestWithParam<tagBAD_FILE> {};

TEST_P(BadConfigFile, refused_naming_file_line_and_key)
{
    CTempDir dir;
    std::string sPath = dir.Path("update-client.conf");
    ASSERT_TRUE(WriteBytes(sPath, GetParam().pszText));
    std::vector<tagOPTS> runs;
    std::string sMessage;
    EXPECT_EQ(Parse({"-i", "/cmd", "--config", sPath}, runs, sMessage), ConfigParse::BadConfig);
    EXPECT_EQ(sMessage.rfind(sPath + ":" + GetParam().pszWhere, 0), 0u) << sMessage;
    EXPECT_NE(sMessage.find(GetParam().pszWhy), std::string::npos) << sMessage;
    EXPECT_EQ(sMessage.find('\n'), std::string::npos) << sMessage;
    EXPECT_TRUE(runs.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadConfigFile, ::testing::ValuesIn(kBadFiles));

TEST(ConfigFile, command_line_overrides_the_file_key_by_key)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, "install = \"/file-install\"\nserver = \"/file-server\"\nretries = 5\n"
                                  "json = true\nflat = false\nmirror = [\"m1\", \"m2\"]\n"));
    std::vector<tagOPTS> runs;
    std::string sMessage;
    ASSERT_EQ(Parse({"--config", sPath, "-s", "/cmd-server", "--retries", "7", "--flat", "--mirror", "c1"}, runs,
                    sMessage),
              ConfigParse::Ok)
        << sMessage;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sInstall, "/file-install");
    EXPECT_EQ(runs[0].sServer, "/cmd-server");
    EXPECT_EQ(runs[0].nRetries, 7);
    EXPECT_TRUE(runs[0].bJson);
    EXPECT_EQ(runs[0].nFlat, 1);
    EXPECT_EQ(runs[0].mirrors, std::vector<std::string>{"c1"});
    EXPECT_EQ(runs[0].nTimeout, 30);
}

TEST(ConfigFile, file_values_fill_what_the_command_line_leaves_out)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, "install = \"/i\"\nflat = true\njson = false\nmirror = [\"m1\", \"m2\"]\n"));
    std::vector<tagOPTS> runs;
    std::string sMessage;
    ASSERT_EQ(Parse({"--config", sPath, "--json"}, runs, sMessage), ConfigParse::Ok) << sMessage;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].nFlat, 1);
    EXPECT_TRUE(runs[0].bJson);
    EXPECT_EQ(runs[0].mirrors, (std::vector<std::string>{"m1", "m2"}));
}

const char* const kTwoFolders = "server = \"/shared-server\"\nretries = 4\n\n"
                                "[[install]]\ninstall = \"/a\"\ndownload = \"/a-dl\"\n\n"
                                "[[install]]\ninstall = \"/b\"\ndownload = \"/b-dl\"\nserver = \"/b-server\"\n";

TEST(ConfigFile, two_install_folders_make_two_runs_in_file_order)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, kTwoFolders));
    std::vector<tagOPTS> runs;
    std::string sMessage;
    ASSERT_EQ(Parse({"--config", sPath, "--timeout", "9"}, runs, sMessage), ConfigParse::Ok) << sMessage;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].sInstall, "/a");
    EXPECT_EQ(runs[0].sDownload, "/a-dl");
    EXPECT_EQ(runs[0].sServer, "/shared-server");
    EXPECT_EQ(runs[1].sInstall, "/b");
    EXPECT_EQ(runs[1].sDownload, "/b-dl");
    EXPECT_EQ(runs[1].sServer, "/b-server");
    for (const tagOPTS& o : runs) {
        EXPECT_EQ(o.nRetries, 4);
        EXPECT_EQ(o.nTimeout, 9);
    }
}

TEST(ConfigFile, install_on_the_command_line_picks_one_folder)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, kTwoFolders));
    // One case per command line: the install folder it names, and the server and download that run gets.
    const struct {
        const char* pszInstall;   // -i on the command line
        const char* pszServer;    // server of the one run
        const char* pszDownload;  // download folder of the one run
    } kCases[] = {{"/b", "/b-server", "/b-dl"}, {"/other", "/shared-server", ""}};
    for (const auto& c : kCases) {
        std::vector<tagOPTS> runs;
        std::string sMessage;
        ASSERT_EQ(Parse({"--config", sPath, "-i", c.pszInstall}, runs, sMessage), ConfigParse::Ok) << sMessage;
        ASSERT_EQ(runs.size(), 1u) << c.pszInstall;
        EXPECT_EQ(runs[0].sInstall, c.pszInstall);
        EXPECT_EQ(runs[0].sServer, c.pszServer);
        EXPECT_EQ(runs[0].sDownload, c.pszDownload);
    }
}

TEST(ConfigFile, a_bad_second_folder_stops_before_any_run)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, "[[install]]\ninstall = \"/a\"\n[[install]]\ninstall = \"/b\"\ntimeout = -2\n"));
    std::vector<tagOPTS> runs;
    std::string sMessage;
    EXPECT_EQ(Parse({"--config", sPath}, runs, sMessage), ConfigParse::BadConfig);
    EXPECT_EQ(sMessage.rfind(sPath + ":5: timeout: ", 0), 0u) << sMessage;
    EXPECT_TRUE(runs.empty());
}

TEST(ConfigFile, choice_of_file)
{
    CTempDir dir;
    std::string sPath = dir.Path("c.conf");
    ASSERT_TRUE(WriteBytes(sPath, "install = \"/from-file\"\n"));
    // One case per command line: how ParseRuns ends and the install folder of its one run.
    const struct {
        std::vector<std::string> args;  // the command line
        ConfigParse eResult;            // expected end
        const char* pszInstall;         // install folder of the run when Ok
    } kCases[] = {
        {{"--config", sPath}, ConfigParse::Ok, "/from-file"},
        {{"--config=" + sPath, "-i", "/cmd"}, ConfigParse::Ok, "/cmd"},
        {{"--no-config", "-i", "/cmd"}, ConfigParse::Ok, "/cmd"},
        {{"--no-config"}, ConfigParse::Usage, ""},
        {{"--config", sPath, "--no-config"}, ConfigParse::Usage, ""},
        {{"--config", dir.Path("absent.conf"), "-i", "/cmd"}, ConfigParse::BadConfig, ""},
        {{"--config", sPath, "--retries", "x"}, ConfigParse::Usage, ""},
        {{"--config", sPath, "--help"}, ConfigParse::Help, ""},
    };
    for (const auto& c : kCases) {
        std::vector<tagOPTS> runs;
        std::string sMessage;
        EXPECT_EQ(Parse(c.args, runs, sMessage), c.eResult) << c.args.back() << ": " << sMessage;
        if (c.eResult == ConfigParse::Ok && runs.size() == 1) {
            EXPECT_EQ(runs[0].sInstall, c.pszInstall);
        }
        if (c.eResult == ConfigParse::BadConfig) {
            EXPECT_EQ(sMessage.rfind(dir.Path("absent.conf") + ": ", 0), 0u) << sMessage;
        }
    }
}

TEST(ConfigFile, absent_default_file_is_no_configuration)
{
    CTempDir dir;
    tagCONFIG_CHOICE choice;
    choice.sPath = dir.Path("absent.conf");
    CLI::App probe;
    tagOPTS scratch;
    AddOpts(probe, scratch);
    tagCONFIG_FILE file;
    std::string sError;
    EXPECT_TRUE(LoadConfig(probe, choice, file, sError)) << sError;
    EXPECT_TRUE(file.sPath.empty());
    EXPECT_TRUE(file.shared.empty());
    EXPECT_EQ(RunsOf(file, "").size(), 1u);
}

// The option names (without "--") that the built client's --help lists.
std::set<std::string> ClientOptions()
{
    std::set<std::string> names;
    std::string sHelp;
    FILE* p = popen(UPDATE_BINARY_DIR "/tools/update-client --help", "r");
    char sz[512];
    while (p != nullptr && fgets(sz, sizeof sz, p) != nullptr)
        sHelp += sz;
    if (p != nullptr)
        pclose(p);
    for (size_t i = sHelp.find("--"); i != std::string::npos; i = sHelp.find("--", i + 2)) {
        size_t nEnd = sHelp.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", i + 2);
        names.insert(sHelp.substr(i + 2, nEnd - i - 2));
    }
    return names;
}

TEST(ConfigFile, shipped_default_names_only_client_options_all_commented)
{
    std::string sText = ReadBytes(UPDATE_SOURCE_DIR "/packaging/update-client.conf");
    ASSERT_NE(sText, "<missing>");
    std::set<std::string> options = ClientOptions();
    ASSERT_TRUE(options.count("install")) << "update-client --help lists no --install";
    std::istringstream in(sText);
    std::string sLine;
    std::smatch m;
    const std::regex key("^#([a-z][a-z-]*) = .+$");
    int nKeys = 0;
    while (std::getline(in, sLine)) {
        EXPECT_TRUE(sLine.empty() || sLine[0] == '#') << "not commented: " << sLine;
        if (!std::regex_match(sLine, m, key))
            continue;
        ++nKeys;
        EXPECT_TRUE(options.count(m[1])) << "the default file names " << m[1] << ", not an option of update-client";
    }
    EXPECT_GT(nKeys, 10);
}

} // namespace
