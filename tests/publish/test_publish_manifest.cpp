// Publishing as a whole: the same manifest and files give the same bytes, stamps change only with
// their stream, the flat layout, and bad manifests or missing files that name the culprit and leave
// the previous tree as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "helper_publish.h"

namespace {

using PublishRuns = PublishFixture;

TEST_F(PublishRuns, the_same_manifest_and_files_give_the_same_bytes)
{
    ASSERT_EQ("", Publish());
    FileTree first = ServerFiles();
    sleep(2);  // the arj program's clock moves on: none of it may reach the compressed payload
    ASSERT_EQ("", Publish());
    EXPECT_EQ(first, ServerFiles());
    std::filesystem::remove_all(m_dir.Path("server"));
    ASSERT_EQ("", Publish());
    EXPECT_EQ(first, ServerFiles());  // also from scratch, compressed payload included
}

TEST_F(PublishRuns, only_the_changed_stream_and_the_master_get_new_stamps)
{
    ASSERT_EQ("", Publish());
    FileTree before = ServerFiles();
    ASSERT_TRUE(WriteBytes(m_dir.Path("engine/heur/vheur.vdb"), "heuristic rules, revised\n"));
    ASSERT_EQ("", Publish());
    FileTree after = ServerFiles();
    std::vector<std::string> changed;
    for (const auto& f : after)
        if (before[f.first] != f.second)
            changed.push_back(f.first);
    EXPECT_EQ((std::vector<std::string>{"defs/heur/00000003_index.bin", "defs/heur/vh1205.def", "defs/main/index.bin"}),
              changed);
}

TEST_F(PublishRuns, the_flat_layout_puts_every_file_in_the_root)
{
    m_manifest["layout"] = "flat";
    ASSERT_EQ("", Publish());
    FileTree tree = ServerFiles();
    EXPECT_EQ(13u, tree.size());
    for (const auto& f : tree)
        EXPECT_EQ(std::string::npos, f.first.find('/')) << f.first;
    EXPECT_EQ(1u, tree.count("index.bin"));
}

// A change to the manifest or the files, and a text the one message must contain.
struct tagBAD_CASE {
    const char* pszWhat;                                  // what is wrong
    std::function<void(PublishFixture&, nlohmann::json&)> change;  // makes it wrong
    const char* pszNamed;                                 // what the message names
};

const tagBAD_CASE kBad[] = {
    {"version text", [](auto&, auto& j) { j["streams"][0]["files"][1]["from"] = "12"; }, "streams[0].files[1].from"},
    {"version part", [](auto&, auto& j) { j["streams"][0]["files"][0]["to"] = "12.300"; }, "streams[0].files[0].to"},
    {"date", [](auto&, auto& j) { j["streams"][1]["files"][0]["date"] = "2026-13-01 00:00:00"; }, "streams[1].files[0].date"},
    {"day not in month", [](auto&, auto& j) { j["streams"][1]["files"][0]["date"] = "2024-02-31 00:00:00"; },
     "streams[1].files[0].date"},
    {"day not in a common year", [](auto&, auto& j) { j["streams"][1]["files"][0]["date"] = "2026-02-29 12:00:00"; },
     "streams[1].files[0].date"},
    {"misspelt field", [](auto&, auto& j) { j["streams"][0]["fodler"] = "x"; }, "streams[0].fodler: unknown field"},
    {"missing field", [](auto&, auto& j) { j["streams"][1].erase("folder"); }, "streams[1].folder: missing"},
    {"folder escapes", [](auto&, auto& j) { j["streams"][1]["folder"] = "../up"; }, "streams[1].folder"},
    {"reserved id", [](auto&, auto& j) { j["streams"][1]["id"] = 1; }, "streams[1].id"},
    {"no connection", [](auto&, auto& j) { j["streams"][0]["connection"] = false; }, "connection"},
    {"two with one id", [](auto&, auto& j) { j["streams"][1]["id"] = 2; }, "streams[1].id"},
    {"name too long", [](auto&, auto& j) { j["streams"][1]["files"][0]["name"] = std::string(50, 'n'); },
     "streams[1].files[0].name"},
    {"name with a folder", [](auto&, auto& j) { j["streams"][1]["files"][0]["engine_files"][0] = "a/b"; },
     "streams[1].files[0].engine_files[0]"},
    {"master stamp's name", [](auto&, auto& j) { j["streams"][0]["files"][0]["name"] = "index.bin"; },
     "streams[0].files[0].name"},
    {"type index's name", [](auto&, auto& j) { j["streams"][1]["files"][0]["name"] = "00000003_index.dat"; },
     "streams[1].files[0].name"},
    {"type stamp's name", [](auto&, auto& j) { j["streams"][1]["files"][0]["name"] = "00000003_index.bin"; },
     "streams[1].files[0].name"},
    {"flat: outbreak index's name", [](auto&, auto& j) { j["layout"] = "flat"; j["streams"][1]["files"][0]["name"] = "latest.inx"; },
     "streams[1].files[0].name"},
    {"flat: signed manifest's name", [](auto&, auto& j) { j["layout"] = "flat"; j["streams"][1]["files"][0]["name"] = "manifest.json"; },
     "streams[1].files[0].name"},
    {"engine file like a switch", [](auto&, auto& j) { j["streams"][1]["files"][0]["engine_files"][0] = "-r"; },
     "streams[1].files[0].engine_files[0]"},
    {"engine file like a list file", [](auto&, auto& j) { j["streams"][1]["files"][0]["engine_files"][0] = "!list"; },
     "streams[1].files[0].engine_files[0]"},
    {"engine file with a wildcard", [](auto&, auto& j) { j["streams"][1]["files"][0]["engine_files"][0] = "v*.vdb"; },
     "streams[1].files[0].engine_files[0]"},
    {"engine file with a question mark", [](auto&, auto& j) { j["streams"][1]["files"][0]["engine_files"][0] = "v?.vdb"; },
     "streams[1].files[0].engine_files[0]"},
    {"no files", [](auto&, auto& j) { j["streams"][1]["files"] = nlohmann::json::array(); }, "streams[1].files"},
    {"incremental name", [](auto&, auto& j) { j["incremental"]["files"][0]["name"] = "iu2026.dat"; },
     "incremental.files[0].name"},
    {"compat", [](auto&, auto& j) { j["product"]["compat"] = {1, 2, 3}; }, "product.compat"},
    {"missing engine file", [](auto& f, auto&) { std::filesystem::remove(f.m_dir.Path("engine/heur/vheur.vdb")); },
     "engine/heur/vheur.vdb"},
    {"missing source folder", [](auto&, auto& j) { j["incremental"]["source"] = "engine/none"; }, "engine/none"},
    {"missing outbreak body", [](auto&, auto& j) { j["outbreak"]["source"] = "none.txt"; }, "none.txt"},
};

TEST_F(PublishRuns, a_bad_manifest_or_missing_file_is_named_and_leaves_the_old_tree)
{
    ASSERT_EQ("", Publish());
    const FileTree published = ServerFiles();
    const nlohmann::json good = m_manifest;
    for (const tagBAD_CASE& c : kBad) {
        m_manifest = good;
        c.change(*this, m_manifest);
        std::string sError = Publish(true);
        EXPECT_NE(std::string::npos, sError.find(c.pszNamed)) << c.pszWhat << ": " << sError;
        EXPECT_EQ(std::string::npos, sError.find('\n')) << c.pszWhat;
        EXPECT_EQ(published, ServerFiles()) << c.pszWhat;
        EXPECT_EQ((std::vector<std::string>{"engine", "manifest.json", "server"}), RootNames()) << c.pszWhat;
        ASSERT_TRUE(WriteBytes(m_dir.Path("engine/heur/vheur.vdb"), "heuristic rules\n"));
    }
}

TEST_F(PublishRuns, a_member_given_twice_anywhere_is_named)
{
    const std::string sGood = m_manifest.dump();
    const std::string sName = "\"name\":" + m_manifest["streams"][1]["files"][0]["name"].dump();
    const std::pair<std::string, const char*> kTwice[] = {
        {"{\"layout\":\"flat\",\"layout\":\"folders\"," + sGood.substr(1), "layout: given twice"},
        {std::string(sGood).replace(sGood.find(sName), sName.size(), sName + ",\"name\":\"other.def\""),
         "streams[1].files[0].name: given twice"},
    };
    for (const auto& c : kTwice) {
        ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), c.first));
        try {
            ReadManifest(m_dir.Path("manifest.json"));
            ADD_FAILURE() << c.second << ": accepted";
        } catch (const CManifestError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.second)) << e.what();
        }
    }
}

TEST_F(PublishRuns, an_existing_install_folder_is_never_overwritten)
{
    ASSERT_EQ(0, mkdir(m_dir.Path("install").c_str(), 0755));
    std::string sError = Publish(true);
    EXPECT_NE(std::string::npos, sError.find("already exists")) << sError;
    EXPECT_FALSE(PathExists(m_dir.Path("install/scanver.cnf")));
    EXPECT_FALSE(PathExists(m_dir.Path("server")));  // nothing published when the run is refused
}

} // namespace
