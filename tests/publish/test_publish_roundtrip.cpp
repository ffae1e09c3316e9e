// The publisher's files read back by the library's own readers: stamps, type indexes with their
// check and jump entries, definition files unpacked through the archive module, "latest.inx", and
// the seeded install folder, which the factory accepts.
#include <gtest/gtest.h>

#include "deffile.h"
#include "helper_publish.h"
#include "index.h"
#include "initapp.h"
#include "updtconf.h"
#include "vtupdate_api.h"

namespace {

// What a type index must read back as.
struct tagINDEX_CASE {
    const char* pszPath;                          // in the server tree
    unsigned nFileType;                           // index file type of its signature
    uint32_t nId;                                 // update id in the info block
    uint32_t nRevision;                           // revision in the info block
    std::vector<std::pair<uint32_t, uint32_t>> checks;  // check entries
    std::vector<std::string> names;               // entry names, in order
};

const tagINDEX_CASE kIndexes[] = {
    {"defs/main/00000002_index.dat", 3, 2, 4, {{3, 2}}, {"vd1205a.def", "vj1210.def"}},
    {"defs/heur/00000003_index.dat", 4, 3, 2, {}, {"vh1205.def"}},
    {"defs/main/00000001_index.dat", 2, 1, 1, {}, {"iu202612_weekly.dat"}},
};

using PublishRoundTrip = PublishFixture;

TEST_F(PublishRoundTrip, the_tree_holds_every_stream_file_and_valid_stamps)
{
    ASSERT_EQ("", Publish());
    std::vector<std::string> names;
    for (const auto& f : ServerFiles())
        names.push_back(f.first);
    EXPECT_EQ((std::vector<std::string>{"defs/heur/00000003_index.bin", "defs/heur/00000003_index.dat",
                                        "defs/heur/vh1205.def", "defs/main/00000001_index.bin",
                                        "defs/main/00000001_index.dat", "defs/main/00000002_index.bin",
                                        "defs/main/00000002_index.dat", "defs/main/index.bin",
                                        "defs/main/iu202612_weekly.dat", "defs/main/latest.bin",
                                        "defs/main/latest.inx", "defs/main/vd1205a.def", "defs/main/vj1210.def"}),
              names);
    for (const std::string& s : names) {
        if (s.size() > 4 && s.compare(s.size() - 4, 4, ".bin") == 0) {
            EXPECT_EQ(1, IsThisIndexBinFileEx(Server(s).c_str())) << s;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"engine", "manifest.json", "server"}), RootNames());
}

TEST_F(PublishRoundTrip, type_indexes_read_back_with_their_checks_and_entries)
{
    ASSERT_EQ("", Publish());
    for (const tagINDEX_CASE& c : kIndexes) {
        std::string sPath = Server(c.pszPath);
        EXPECT_EQ(1, IsThisIndexDatFileEx(sPath.c_str(), c.nFileType)) << c.pszPath;
        CVtIndexFile index;
        ASSERT_EQ(1, index.OpenIndexFileEx(sPath.c_str())) << c.pszPath;
        tagINDEX_INFO info;
        ASSERT_EQ(1, index.ReadIndexInfo(&info));
        EXPECT_EQ(c.nId, info.nUpdateId);
        EXPECT_EQ(c.nRevision, info.nRevision);
        ASSERT_EQ(c.checks.size(), index.GetNoOfChecks()) << c.pszPath;
        for (size_t i = 0; i < c.checks.size(); ++i) {
            tagINDEX_CHECK_ENTRY check;
            ASSERT_EQ(1, index.GetCheckEntry(static_cast<int>(i), &check));
            EXPECT_EQ(c.checks[i], std::make_pair(check.nUpdateId, check.nMinRevision));
        }
        ASSERT_EQ(static_cast<int>(c.names.size()), index.GetCount()) << c.pszPath;
        for (size_t i = 0; i < c.names.size(); ++i) {
            tagINDEX_ENTRY e;
            ASSERT_EQ(1, index.GetEntry(static_cast<int>(i), &e));
            EXPECT_EQ(c.names[i], std::string(e.szFileName, strnlen(e.szFileName, sizeof e.szFileName)));
        }
    }
}

TEST_F(PublishRoundTrip, a_jump_entry_carries_its_versions_kind_and_date)
{
    ASSERT_EQ("", Publish());
    CVtIndexFile index;
    ASSERT_EQ(1, index.OpenIndexFileEx(Server("defs/main/00000002_index.dat").c_str()));
    tagINDEX_ENTRY e;
    ASSERT_EQ(1, index.GetEntry(1, &e));
    EXPECT_EQ('j', e.byKind);
    EXPECT_EQ(7, e.bySubKind);
    EXPECT_EQ((std::vector<int>{12, 5, 12, 10}), (std::vector<int>{e.byFromMajor, e.byFromMinor, e.byToMajor, e.byToMinor}));
    EXPECT_EQ((std::vector<int>{2026, 12, 2, 10, 0, 5}),
              (std::vector<int>{e.wYear, e.byMonth, e.byDay, e.byHour, e.byMinute, e.bySecond}));
    ASSERT_EQ(1, index.GetEntry(0, &e));
    EXPECT_EQ(5, e.RequiredCompat.wCompatKey1);
}

// Unpacks a published definition file through the archive module, as the apply does.
class DefFileUnpack : public PublishFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ("", Publish(true));
        ASSERT_EQ(1, InitArjSdk((m_dir.Root() + "/install/").c_str()));
        ASSERT_EQ(0, mkdir(m_dir.Path("out").c_str(), 0755));
    }
    void TearDown() override { DeinitArjSdk(); }
};

// A definition file, the header fields it must carry, and the engine files it unpacks to.
struct tagDEF_CASE {
    const char* pszPath;         // in the server tree
    char chKind;                 // header kind
    bool bRestart;               // restart flag
    int nFrom, nTo;              // range as major * 100 + minor
    std::vector<std::pair<std::string, std::string>> files;  // unpacked name to content ("" = any)
    int nScanVerMinor;           // minor version of the delivered scanver.cnf
};

TEST_F(DefFileUnpack, stored_and_compressed_payloads_unpack_to_the_engine_files_and_a_scanver)
{
    const tagVTVERINFO ver = {12, 5, {2026, 11, 0, 1, 8, 0, 0, 0}};
    const tagDEF_CASE cases[] = {
        {"defs/main/vd1205a.def", 'd', false, 1200, 1209,
         {{"vmain.vdb", "main signatures one\n"}, {"vmain2.vdb", std::string(5000, 'm')}}, 5},
        {"defs/main/vj1210.def", 'j', true, 1205, 1210, {{"vscan.so", "engine module 12.10\n"}}, 10},
        {"defs/main/iu202612_weekly.dat", 'i', false, 0, 25755, {{"vinc.vdb", "incremental signatures\n"}}, 5},
    };
    for (const tagDEF_CASE& c : cases) {
        CDefFile def(2, &ver);
        ASSERT_EQ(DEF_HEADER_APPLICABLE, def.GetHeader(Server(c.pszPath).c_str())) << c.pszPath;
        EXPECT_EQ(c.chKind, def.m_Header.byKind);
        EXPECT_EQ(c.bRestart, def.IsRestartRequired() == 1) << c.pszPath;
        EXPECT_EQ(c.nFrom, def.m_Header.byFromMajor * 100 + def.m_Header.byFromMinor);
        EXPECT_EQ(c.nTo, def.m_Header.byToMajor * 100 + def.m_Header.byToMinor);
        std::string sOut = m_dir.Path("out");
        ASSERT_EQ(1, def.OpenFile(Server(c.pszPath).c_str()));
        ASSERT_EQ(1, def.ExtractDef(sOut.c_str())) << c.pszPath;
        def.CloseFile();
        for (const auto& f : c.files)
            EXPECT_EQ(f.second, ReadBytes(sOut + "/" + f.first)) << c.pszPath << " " << f.first;
        std::string sVer = ReadBytes(sOut + "/scanver.cnf");
        ASSERT_EQ(20u, sVer.size()) << c.pszPath;
        EXPECT_EQ(c.nScanVerMinor, static_cast<uint8_t>(sVer[2])) << c.pszPath;
        EXPECT_EQ(1, CDefFile::CleanFolder(sOut.c_str()));
    }
}

TEST_F(DefFileUnpack, stored_and_compressed_archives_are_ones_the_arj_program_accepts)
{
    if (!ArjAvailable())
        GTEST_SKIP() << "arj is not installed";
    const tagVTVERINFO ver = {12, 5, {}};
    const std::pair<const char*, const char*> cases[] = {{"defs/main/vd1205a.def", "vmain.vdb"},
                                                         {"defs/main/vj1210.def", "vscan.so"}};
    for (const auto& c : cases) {
        CDefFile def(2, &ver);
        ASSERT_EQ(1, def.OpenFile(Server(c.first).c_str()));
        ASSERT_EQ(1, def.GetArjFile(m_dir.Path("out/files.arj").c_str()));
        def.CloseFile();
        EXPECT_TRUE(RunArj(m_dir.Path("out"), {"t", "files.arj"})) << c.first;
        EXPECT_TRUE(RunArj(m_dir.Path("out"), {"e", "-y", "files.arj"})) << c.first;
        EXPECT_EQ(ReadBytes(m_dir.Path(std::string("engine/main/") + c.second)), ReadBytes(m_dir.Path(std::string("out/") + c.second)));
        EXPECT_EQ(1, CDefFile::CleanFolder(m_dir.Path("out").c_str()));
    }
}

TEST_F(PublishRoundTrip, the_outbreak_index_is_inxf_and_its_body)
{
    ASSERT_EQ("", Publish());
    const tagVTVERINFO ver = {12, 5, {}};
    CNewLatestINXDefFile inx(0, &ver);
    EXPECT_EQ(1, inx.GetHeader(Server("defs/main/latest.inx").c_str()));
    EXPECT_EQ("INXFno outbreak\n", Served("defs/main/latest.inx"));
}

TEST_F(PublishRoundTrip, the_seeded_install_folder_is_accepted_by_the_factory)
{
    ASSERT_EQ("", Publish(true));
    tagUPDATECONFIG_INFO* pHead = nullptr;
    ASSERT_EQ(1, ReadUpdateConfigData(Install("updtconf.dat").c_str(), &pHead));
    std::vector<std::tuple<uint32_t, uint32_t, std::string, uint32_t>> records;
    for (tagUPDATECONFIG_INFO* p = pHead; p != nullptr; p = p->pNext)
        records.emplace_back(p->nUpdateId, p->nUpdateType, p->szFolder, p->dwFlags);
    FreeUpdateConfigDataList(&pHead);
    EXPECT_EQ((std::vector<std::tuple<uint32_t, uint32_t, std::string, uint32_t>>{{2, 2, "defs/main", 1},
                                                                                  {3, 3, "defs/heur", 0}}),
              records);
    std::string sVer = ReadBytes(Install("scanver.cnf"));
    ASSERT_EQ(20u, sVer.size());
    EXPECT_EQ(12, sVer[0]);
    EXPECT_EQ(5, sVer[2]);
    EXPECT_EQ("ENGUPD", ReadBytes(Install("enupinfo.dat")).substr(0, 6));
    EXPECT_EQ("[UPDATE]\r\nTXUPD=1\r\n", ReadBytes(Install("section.ini")));
    ASSERT_EQ(0, mkdir(m_dir.Path("download").c_str(), 0755));
    IVTUpdate* p = nullptr;
    ASSERT_EQ(1, CreateVTUpdateObject(Install("").c_str(), m_dir.Path("download").c_str(), 0, 0, 0, 0, 0, 0, &p));
    DeleteVTUpdateObject(p);
}

} // namespace
