// "updtconf.dat" and the update types: the reader's refusals, the replacing writer, the record list
// functions, and what SetData, SetFolder, SetUrl and the definition file list do.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <type_traits>
#include <vector>

#include "deffile.h"
#include "file_helpers.h"
#include "update_config.h"
#include "updtconf.h"
#include "updtconf_writer.h"

namespace {

// Records with ids 1..n, every third a connection record, folder "defs/<id>".
std::vector<tagUPDATECONFIG_INFO> Records(size_t n)
{
    std::vector<tagUPDATECONFIG_INFO> records;
    for (size_t i = 1; i <= n; ++i)
        records.push_back(MakeUpdateConfigRecord(static_cast<uint32_t>(i), 2, "defs/" + std::to_string(i),
                                                 i % 3 == 1 ? UPDTCONF_FLAG_CONNECTION : UPDTCONF_FLAG_PATCH));
    return records;
}

// The records of a list, in order.
std::vector<tagUPDATECONFIG_INFO*> Walk(tagUPDATECONFIG_INFO* pHead)
{
    std::vector<tagUPDATECONFIG_INFO*> nodes;
    for (tagUPDATECONFIG_INFO* p = pHead; p != nullptr; p = p->pNext)
        nodes.push_back(p);
    return nodes;
}

// Names in the folder.
std::vector<std::string> FolderNames(const std::string& sFolder)
{
    std::vector<std::string> names;
    DIR* pDir = opendir(sFolder.c_str());
    for (dirent* p; pDir != nullptr && (p = readdir(pDir)) != nullptr;)
        if (p->d_name[0] != '.')
            names.push_back(p->d_name);
    if (pDir != nullptr)
        closedir(pDir);
    return names;
}

class UpdtConfTest : public ::testing::Test {
protected:
    void TearDown() override { FreeUpdateConfigDataList(&m_pHead); }

    // Writes the bytes as "updtconf.dat" and reads them.
    unsigned char Read(const std::string& sBytes)
    {
        EXPECT_TRUE(WriteBytes(m_sPath, sBytes));
        return ReadUpdateConfigData(m_sPath.c_str(), &m_pHead);
    }

    CTempDir m_dir;                                    // install folder of the case
    std::string m_sPath = m_dir.Path(UPDTCONF_FILE_NAME);  // the configuration file
    tagUPDATECONFIG_INFO* m_pHead = nullptr;           // list read, released by TearDown
};

TEST_F(UpdtConfTest, records_read_back_with_their_positions)
{
    std::vector<tagUPDATECONFIG_INFO> records = Records(256);
    records[4].byReserved[3] = 0x5A;
    ASSERT_EQ(1, Read(BuildUpdateConfig(records)));
    std::vector<tagUPDATECONFIG_INFO*> nodes = Walk(m_pHead);
    ASSERT_EQ(256u, nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(0, memcmp(nodes[i], &records[i], UPDTCONF_RECORD_SIZE)) << i;
        EXPECT_EQ(static_cast<int>(i), nodes[i]->nIndex);
    }
    EXPECT_STREQ("defs/5", nodes[4]->szFolder);
    EXPECT_EQ(0x5A, nodes[4]->byReserved[3]) << "reserved bytes are carried through";
}

TEST_F(UpdtConfTest, a_repeated_id_keeps_the_first_record)
{
    std::vector<tagUPDATECONFIG_INFO> records = Records(4);
    records[1].nUpdateId = records[0].nUpdateId;
    ASSERT_EQ(1, Read(BuildUpdateConfig(records)));
    std::vector<int> positions;
    for (tagUPDATECONFIG_INFO* p : Walk(m_pHead))
        positions.push_back(p->nIndex);
    EXPECT_EQ((std::vector<int>{0, 2, 3}), positions);
    EXPECT_STREQ("defs/1", m_pHead->szFolder);
}

TEST_F(UpdtConfTest, damaged_files_are_refused_and_the_head_is_left_alone)
{
    std::string sValid = BuildUpdateConfig(Records(3));
    auto withCount = [](std::vector<tagUPDATECONFIG_INFO> records) { return BuildUpdateConfig(records); };
    std::string sFlipped = sValid, sBadSign = sValid, sCountHigh = sValid, sUnterminated;
    sFlipped[12 + 540 + 77] ^= 0x08;
    sBadSign[0] = 'X';
    sCountHigh[8] = 4;  // four records promised, three stored
    std::vector<tagUPDATECONFIG_INFO> open = Records(2);
    memset(open[1].szFolder, 'f', sizeof open[1].szFolder);
    sUnterminated = BuildUpdateConfig(open);
    const struct {
        const char* pszCase;
        std::string sBytes;
    } cases[] = {
        {"no records", withCount({})},
        {"257 records", withCount(Records(257))},
        {"one byte longer", sValid + "x"},
        {"one byte shorter", sValid.substr(0, sValid.size() - 1)},
        {"flipped bit", sFlipped},
        {"bad signature", sBadSign},
        {"count above the records", sCountHigh},
        {"header cut short", sValid.substr(0, 11)},
        {"empty", ""},
        {"folder without terminator", sUnterminated},
    };
    for (const auto& c : cases) {
        tagUPDATECONFIG_INFO* pMarker = reinterpret_cast<tagUPDATECONFIG_INFO*>(&m_sPath);
        m_pHead = pMarker;
        EXPECT_EQ(0, Read(c.sBytes)) << c.pszCase;
        EXPECT_EQ(pMarker, m_pHead) << c.pszCase;
        m_pHead = nullptr;
    }
    EXPECT_EQ(0, ReadUpdateConfigData(m_dir.Path("none.dat").c_str(), &m_pHead));
    EXPECT_EQ(0, ReadUpdateConfigData(nullptr, &m_pHead));
    EXPECT_EQ(0, ReadUpdateConfigData(m_sPath.c_str(), nullptr));
}

TEST_F(UpdtConfTest, writer_replaces_the_file_byte_for_byte_and_private)
{
    ASSERT_TRUE(WriteBytes(m_sPath, "old content"));
    std::vector<tagUPDATECONFIG_INFO> records = Records(5);
    records[2].byReserved[15] = 0xC3;
    ASSERT_EQ(1, Read(BuildUpdateConfig(records)));
    ASSERT_TRUE(WriteBytes(m_sPath, "old content"));
    ASSERT_EQ(1, WriteUpdateConfigData(m_sPath.c_str(), m_pHead));
    EXPECT_EQ(BuildUpdateConfig(records), ReadBytes(m_sPath));
    struct stat st;
    ASSERT_EQ(0, stat(m_sPath.c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(UPDATE_MODE_PRIVATE), st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{UPDTCONF_FILE_NAME}, FolderNames(m_dir.Root())) << "no temporary file left";
}

TEST_F(UpdtConfTest, writer_refuses_what_no_reader_accepts_and_keeps_the_old_file)
{
    std::string sOld = BuildUpdateConfig(Records(1));
    ASSERT_TRUE(WriteBytes(m_sPath, sOld));
    EXPECT_EQ(0, WriteUpdateConfigData(m_sPath.c_str(), nullptr)) << "no records";
    std::vector<tagUPDATECONFIG_INFO> records = Records(257);
    for (size_t i = 0; i + 1 < records.size(); ++i)
        records[i].pNext = &records[i + 1];
    EXPECT_EQ(0, WriteUpdateConfigData(m_sPath.c_str(), &records[0])) << "257 records";
    EXPECT_EQ(sOld, ReadBytes(m_sPath));
    records[255].pNext = nullptr;
    EXPECT_EQ(1, WriteUpdateConfigData(m_sPath.c_str(), &records[0])) << "256 records";
    EXPECT_EQ(0, WriteUpdateConfigData(nullptr, &records[0]));
    EXPECT_EQ(0, WriteUpdateConfigData(m_dir.Path("missing/updtconf.dat").c_str(), &records[0]));
    EXPECT_EQ(std::vector<std::string>{UPDTCONF_FILE_NAME}, FolderNames(m_dir.Root()));
}

TEST_F(UpdtConfTest, a_failed_rename_removes_the_temporary_file)
{
    // A folder in the file's place cannot be renamed over: the written copy must not stay behind.
    ASSERT_EQ(0, mkdir(m_sPath.c_str(), 0700));
    ASSERT_TRUE(WriteBytes(m_sPath + "/keep", "x"));
    tagUPDATECONFIG_INFO record = MakeUpdateConfigRecord(1, 2, "defs", UPDTCONF_FLAG_CONNECTION);
    EXPECT_EQ(0, WriteUpdateConfigData(m_sPath.c_str(), &record));
    EXPECT_EQ(std::vector<std::string>{UPDTCONF_FILE_NAME}, FolderNames(m_dir.Root()));
    EXPECT_EQ("x", ReadBytes(m_sPath + "/keep"));
}

TEST_F(UpdtConfTest, writer_removes_the_copies_a_stopped_writer_left_and_nothing_else)
{
    const struct {
        const char* pszName; // a file beside "updtconf.dat"
        bool bRemoved;       // whether the next write removes it
    } kNames[] = {{"updtconf.dat.a1B2c3", true}, {"updtconf.dat.ZZZZZZ", true},  {"updtconf.dat.bak", false},
                  {"updtconf.dat.ABCDEFG", false}, {"updtconf.dat.ABCDE", false}, {"updtconf.dat.AB-DEF", false},
                  {"updtconf.datXABCDEF", false},  {"other.dat.ABCDEF", false},  {"xupdtconf.dat.ABCDEF", false}};
    for (const auto& name : kNames)
        ASSERT_TRUE(WriteBytes(m_dir.Path(name.pszName), "left"));
    ASSERT_EQ(0, mkdir(m_dir.Path("updtconf.dat.QWERTY").c_str(), 0700)) << "a folder of that name stays";
    tagUPDATECONFIG_INFO record = MakeUpdateConfigRecord(1, 2, "defs", UPDTCONF_FLAG_CONNECTION);
    ASSERT_EQ(1, WriteUpdateConfigData(m_sPath.c_str(), &record));
    for (const auto& name : kNames)
        EXPECT_EQ(!name.bRemoved, PathExists(m_dir.Path(name.pszName))) << name.pszName;
    EXPECT_TRUE(PathExists(m_dir.Path("updtconf.dat.QWERTY")));
    EXPECT_EQ(BuildUpdateConfig({record}), ReadBytes(m_sPath));
}

TEST(UpdtConfScramble, halves_are_exchanged_and_twice_restores)
{
    unsigned char aBytes[] = {0x12, 0x1F, 0xA0, 0x00, 0xFF};
    EXPECT_EQ(5, UpdConfnEncrypt(aBytes, 5));
    EXPECT_EQ(0, memcmp(aBytes, "\x21\xF1\x0A\x00\xFF", 5));
    EXPECT_EQ(5, UpdConfnDecrypt(aBytes, 5));
    EXPECT_EQ(0, memcmp(aBytes, "\x12\x1F\xA0\x00\xFF", 5));
    EXPECT_EQ(0, UpdConfnEncrypt(nullptr, 5));
    EXPECT_EQ(0, UpdConfnDecrypt(aBytes, 0));
    EXPECT_EQ(0, UpdConfnDecrypt(aBytes, -1));
}

TEST_F(UpdtConfTest, delete_record_unlinks_by_position_and_free_needs_a_list)
{
    ASSERT_EQ(1, Read(BuildUpdateConfig(Records(4))));
    EXPECT_EQ(0, DeleteRecord(&m_pHead, 7));
    EXPECT_EQ(4u, Walk(m_pHead).size());
    EXPECT_EQ(1, DeleteRecord(&m_pHead, 0));
    EXPECT_EQ(1, DeleteRecord(&m_pHead, 3));
    EXPECT_EQ(1, DeleteRecord(&m_pHead, 2));
    ASSERT_EQ(1u, Walk(m_pHead).size());
    EXPECT_EQ(1, m_pHead->nIndex);
    EXPECT_EQ(1, DeleteRecord(&m_pHead, 1));
    EXPECT_EQ(nullptr, m_pHead);
    EXPECT_EQ(0, DeleteRecord(&m_pHead, 1));
    EXPECT_EQ(0, DeleteRecord(nullptr, 1));
    EXPECT_EQ(0, FreeUpdateConfigDataList(&m_pHead));
    EXPECT_EQ(0, FreeUpdateConfigDataList(nullptr));
}

// ---- update types ----

TEST(UpdateTypeSlots, virtual_operations_keep_their_slots)
{
    // The destructor takes the first two entries (complete and deleting).
    const struct {
        const char* pszName;
        long nOffset;
        int nSlot;
    } cases[] = {
        {"SetData", VirtualSlotOffset(&CNorvikUpdateType::SetData), 2},
        {"GetUpdateId", VirtualSlotOffset(&CNorvikUpdateType::GetUpdateId), 3},
        {"GetUpdateType", VirtualSlotOffset(&CNorvikUpdateType::GetUpdateType), 4},
        {"GetIndexDatFileType", VirtualSlotOffset(&CNorvikUpdateType::GetIndexDatFileType), 5},
        {"GetDefinitionFileType", VirtualSlotOffset(&CNorvikUpdateType::GetDefinitionFileType), 6},
        {"SetFolder", VirtualSlotOffset(&CNorvikUpdateType::SetFolder), 7},
        {"SetUrl", VirtualSlotOffset(&CNorvikUpdateType::SetUrl), 8},
        {"GetUrl", VirtualSlotOffset(&CNorvikUpdateType::GetUrl), 9},
        {"GetFolder", VirtualSlotOffset(&CNorvikUpdateType::GetFolder), 10},
        {"UseForConnectionCheck", VirtualSlotOffset(&CNorvikUpdateType::UseForConnectionCheck), 11},
        {"UseForPatchVersion", VirtualSlotOffset(&CNorvikUpdateType::UseForPatchVersion), 12},
        {"AddDefinitionFileNameEntry", VirtualSlotOffset(&CNorvikUpdateType::AddDefinitionFileNameEntry), 13},
        {"GetDefinitionFileCount", VirtualSlotOffset(&CNorvikUpdateType::GetDefinitionFileCount), 14},
        {"GetDefFileObject", VirtualSlotOffset(&CNorvikUpdateType::GetDefFileObject), 15},
        {"outbreak SetData", VirtualSlotOffset(&CNorvkOutbreakUpdateType::SetData), 2},
        {"outbreak AddDefinitionFileNameEntry",
         VirtualSlotOffset(&CNorvkOutbreakUpdateType::AddDefinitionFileNameEntry), 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nSlot * static_cast<long>(sizeof(void*)), c.nOffset) << c.pszName;
    EXPECT_TRUE(std::has_virtual_destructor<CNorvikUpdateType>::value);
    EXPECT_EQ(sizeof(CNorvikUpdateType), sizeof(CNorvkOutbreakUpdateType)) << "the outbreak type adds no members";
}

TEST(UpdateType, set_data_derives_names_and_file_types_from_id_and_type)
{
    const struct {
        unsigned int nType;
        unsigned int nIndexType;
        unsigned int nDefType;
    } cases[] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 6}, {4, 0, 0}, {9, 0, 0}};
    for (const auto& c : cases) {
        CNorvikUpdateType type;
        type.SetData(0x2A, c.nType, "/defs", 1, 2);
        EXPECT_STREQ("0000002a_index.bin", type.m_szStampName);
        EXPECT_STREQ("0000002a_index.dat", type.m_szIndexName);
        EXPECT_EQ(0x2Au, type.GetUpdateId());
        EXPECT_EQ(c.nType, type.GetUpdateType());
        EXPECT_EQ(c.nIndexType, type.GetIndexDatFileType()) << c.nType;
        EXPECT_EQ(c.nDefType, type.GetDefinitionFileType()) << c.nType;
        EXPECT_STREQ("defs", type.GetFolder());
        EXPECT_EQ(1, type.m_bHasIndex);
        EXPECT_EQ(1, type.UseForConnectionCheck());
        EXPECT_EQ(2, type.UseForPatchVersion());
        EXPECT_EQ(0, type.m_bSelected);
        EXPECT_EQ(0, type.m_bIndexValid);
    }
    CNorvikUpdateType incremental;
    incremental.SetData(1, 1, "d", 0, 0);
    EXPECT_STREQ("00000001_index.bin", incremental.m_szStampName);
}

TEST(UpdateType, outbreak_type_has_id_zero_and_no_index)
{
    CNorvkOutbreakUpdateType outbreak;
    CNorvikUpdateType& type = outbreak;
    type.SetData(77, 4, "out", 1, 0);
    EXPECT_EQ(0u, type.GetUpdateId());
    EXPECT_EQ(4u, type.GetUpdateType());
    EXPECT_EQ(0u, type.GetIndexDatFileType());
    EXPECT_EQ(DEF_FILE_TYPE_OUTBREAK, type.GetDefinitionFileType());
    EXPECT_STREQ("latest.bin", type.m_szStampName);
    EXPECT_STREQ("", type.m_szIndexName);
    EXPECT_EQ(0, type.m_bHasIndex);
    EXPECT_STREQ("out", type.GetFolder());
    EXPECT_EQ(1, type.UseForConnectionCheck());
}

TEST(UpdateType, folder_loses_one_leading_slash_and_an_overlong_one_is_refused)
{
    const struct {
        std::string sFolder;
        std::string sStored;
        bool bFits;
    } cases[] = {
        {"defs", "defs", true}, {"/defs", "defs", true}, {"//defs", "/defs", true}, {"", "", true},
        {std::string(255, 'a'), std::string(255, 'a'), true},
        {"/" + std::string(255, 'a'), std::string(255, 'a'), true},
        {std::string(256, 'a'), "", false},
        {"//" + std::string(255, 'a'), "", false},
    };
    for (const auto& c : cases) {
        CNorvikUpdateType type;
        type.SetFolder("previous");
        type.SetFolder(c.sFolder.c_str());
        EXPECT_EQ(c.sStored, type.GetFolder()) << c.sFolder.size();
        EXPECT_EQ(c.bFits, UpdateFolderFits(c.sFolder.c_str())) << c.sFolder.size();
    }
    char aField[UPDTCONF_FOLDER_SIZE];
    memset(aField, 'a', sizeof aField);
    EXPECT_FALSE(UpdateFolderFits(aField)) << "no terminator within the field";
    EXPECT_FALSE(UpdateFolderFits(nullptr));
}

TEST(UpdateType, url_mode_zero_appends_the_folder_other_modes_drop_a_final_slash)
{
    const struct {
        const char* pszUrl;
        int nMode;
        const char* pszStored;
    } cases[] = {
        {"a", 0, "a/f"}, {"a/", 0, "a/f"}, {"", 0, "/f"}, {"a/", 1, "a"}, {"a", 1, "a"}, {"", 1, ""},
        {"a//", 2, "a/"},
    };
    for (const auto& c : cases) {
        CNorvikUpdateType type;
        type.SetData(3, 2, "f", 0, 0);
        type.SetUrl(c.pszUrl, c.nMode);
        EXPECT_STREQ(c.pszStored, type.GetUrl()) << c.pszUrl << " " << c.nMode;
    }
    CNorvikUpdateType type;
    type.SetFolder(std::string(200, 'f').c_str());
    type.SetUrl(std::string(55, 'u').c_str(), 0);
    EXPECT_STREQ("", type.GetUrl()) << "55 + 1 + 200 characters do not fit";
    type.SetUrl(std::string(54, 'u').c_str(), 0);
    EXPECT_EQ(255u, strlen(type.GetUrl()));
    type.SetUrl(std::string(256, 'u').c_str(), 1);
    EXPECT_STREQ("", type.GetUrl());
}

TEST(UpdateType, definition_files_are_appended_in_order_of_the_right_class)
{
    tagVTVERINFO ver = {12, 5, {2026, 1, 0, 2, 3, 4, 5, 0}};
    CNorvikUpdateType type;
    type.SetData(9, 2, "d", 0, 0);
    CNorvkOutbreakUpdateType outbreak;
    outbreak.SetData(0, 4, "d", 0, 0);
    ASSERT_EQ(1, type.AddDefinitionFileNameEntry("a.def", nullptr, &ver));
    ASSERT_EQ(1, type.AddDefinitionFileNameEntry("b.def", nullptr, &ver));
    ASSERT_EQ(1, outbreak.AddDefinitionFileNameEntry("latest.inx", nullptr, &ver));
    EXPECT_EQ(0, type.AddDefinitionFileNameEntry(nullptr, nullptr, &ver));
    EXPECT_EQ(0, type.AddDefinitionFileNameEntry(std::string(DEF_PATH_SIZE, 'n').c_str(), nullptr, &ver));
    ASSERT_EQ(2u, type.GetDefinitionFileCount());
    EXPECT_STREQ("a.def", type.GetDefFileObject(0)->m_szDefFileName);
    EXPECT_STREQ("b.def", type.GetDefFileObject(1)->m_szDefFileName);
    EXPECT_EQ(9u, type.GetDefFileObject(1)->m_dwUpdateId);
    EXPECT_EQ(0, memcmp(&ver, &type.GetDefFileObject(1)->m_InstalledVer, sizeof ver));
    EXPECT_EQ(0, type.GetDefFileObject(0)->IsOutBreakUpdate());
    EXPECT_EQ(nullptr, type.GetDefFileObject(2));
    ASSERT_EQ(1u, outbreak.GetDefinitionFileCount());
    EXPECT_EQ(1, outbreak.GetDefFileObject(0)->IsOutBreakUpdate());
    EXPECT_STREQ("latest.inx", outbreak.GetDefFileObject(0)->m_szDefFileName);
}

} // namespace
