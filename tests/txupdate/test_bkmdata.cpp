// "bkmdata.dat": layout of a new file, scrambled records, the records checksum, validation on open,
// the damaged flag, reserved bytes, and untrusted record names.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "bkmdata.h"
#include "helper_txfixture.h"
#include "txupdate.h"
#include "update_config.h"

namespace {

// A plain record with the given name, size and flags; the other fields are a recognisable pattern.
tagTXUPD_BKUPMDATA_FILEINFO MakeRecord(const char* pszName, uint32_t dwSize = 1234, uint32_t dwFlags = 0)
{
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    stRecord.dwSize = dwSize;
    stRecord.dwFlags = dwFlags;
    stRecord.stModifiedTime.nYear = 126;
    stRecord.stModifiedTime.nMday = 31;
    stRecord.stModifiedTime.llGmtOff = 3600;
    snprintf(stRecord.szFileName, sizeof(stRecord.szFileName), "%s", pszName);
    for (int i = 0; i < 16; ++i)
        stRecord.byDigest[i] = static_cast<unsigned char>(0xA0 + i);
    return stRecord;
}

std::string RecordBytes(const tagTXUPD_BKUPMDATA_FILEINFO& stRecord)
{
    return std::string(reinterpret_cast<const char*>(&stRecord), sizeof(stRecord));
}

class BkmdataTest : public ::testing::Test {
protected:
    // The committed backup's metadata file.
    std::string MetaPath() const { return m_install.Tx("bkup/bkmdata.dat"); }
    // Opens kind 2 and appends the records; closes it again.
    void AppendAll(const std::vector<tagTXUPD_BKUPMDATA_FILEINFO>& vecRecords)
    {
        CBkupMDataFile file;
        ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
        for (const auto& stRecord : vecRecords)
            ASSERT_TRUE(file.Write(&stRecord, TXUPD_APPEND_RECORD)) << stRecord.szFileName;
    }

    TxInstallFolder m_install; // scratch install folder, process-wide while the test runs
};

TEST_F(BkmdataTest, new_file_is_133_bytes_with_zero_count_checksum_and_reserved_bytes)
{
    {
        CBkupMDataFile file;
        ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
        EXPECT_EQ(file.GetRecordCount(), 0u);
    }
    std::string strBytes = ReadBytes(MetaPath());
    ASSERT_EQ(strBytes.size(), 133u);
    EXPECT_EQ(strBytes.substr(0, 6), "VTBKUP");
    EXPECT_EQ(strBytes[6], 1);
    EXPECT_EQ(strBytes[7], 0);
    EXPECT_EQ(LoadU32(strBytes, 61), 0u) << "checksum of an empty record area";
    EXPECT_EQ(LoadU32(strBytes, 65), 0u) << "stored record count";
    EXPECT_EQ(LoadU32(strBytes, 125), 0u) << "flags";
    EXPECT_EQ(LoadU32(strBytes, 129), 0u) << "reserved";
    EXPECT_EQ(LoadU32(strBytes, 69 + 36), 0u) << "time reserved field";
    EXPECT_EQ(strBytes.substr(69 + 48, 8), std::string(8, '\0')) << "no zone pointer on disk";
    EXPECT_EQ(ModeBits(MetaPath()), UPDATE_MODE_PRIVATE);
    EXPECT_EQ(ModeBits(m_install.Tx("bkup")), UPDATE_MODE_FOLDER);
    CBkupMDataFile again;
    EXPECT_TRUE(again.Open(TXUPD_FOLDER_BACKUP)) << "a new file passes validation";
    EXPECT_TRUE(again.IsValidFile());
}

TEST_F(BkmdataTest, records_are_stored_scrambled_and_read_back_plain)
{
    tagTXUPD_BKUPMDATA_FILEINFO stFirst = MakeRecord("first.dat");
    tagTXUPD_BKUPMDATA_FILEINFO stSecond = MakeRecord("second.so", 99, TXUPD_BKUP_FLAG_NOT_EXISTED);
    AppendAll({stFirst, stSecond});
    std::string strBytes = ReadBytes(MetaPath());
    ASSERT_EQ(strBytes.size(), 133u + 2 * 340u);
    EXPECT_EQ(strBytes.substr(133, 340), ScrambleBytes(RecordBytes(stFirst), UPDATE_METADATA_KEY_BYTE));
    EXPECT_NE(strBytes.substr(133, 340), RecordBytes(stFirst));
    EXPECT_EQ(LoadU32(strBytes, 61), Crc32Of(strBytes.substr(133))) << "checksum covers the record area";
    EXPECT_EQ(LoadU32(strBytes, 65), 2u);

    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    EXPECT_EQ(file.GetRecordCount(), 2u);
    tagTXUPD_BKUPMDATA_FILEINFO stRead;
    ASSERT_TRUE(file.Read(1, &stRead));
    EXPECT_EQ(RecordBytes(stRead), RecordBytes(stSecond));
    EXPECT_FALSE(file.Read(2, &stRead)) << "past the last record";
    unsigned int dwIndex = 7;
    EXPECT_TRUE(file.IsEntryPresent("SECOND.SO", &dwIndex));
    EXPECT_EQ(dwIndex, 1u);
    EXPECT_FALSE(file.IsEntryPresent("third.dat", &dwIndex));
}

TEST_F(BkmdataTest, appending_a_name_present_in_other_letter_case_fails_and_changes_nothing)
{
    AppendAll({MakeRecord("Engine.so")});
    std::string strBefore = ReadBytes(MetaPath());
    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    tagTXUPD_BKUPMDATA_FILEINFO stDuplicate = MakeRecord("ENGINE.SO", 5);
    EXPECT_FALSE(file.Write(&stDuplicate, TXUPD_APPEND_RECORD));
    file.Close();
    EXPECT_EQ(ReadBytes(MetaPath()), strBefore);
}

TEST_F(BkmdataTest, rewriting_in_place_keeps_the_count_and_updates_the_checksum)
{
    AppendAll({MakeRecord("a.dat"), MakeRecord("b.dat")});
    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    tagTXUPD_BKUPMDATA_FILEINFO stChanged = MakeRecord("a.dat", 1234, TXUPD_BKUP_FLAG_REMOVED);
    ASSERT_TRUE(file.Write(&stChanged, 0));
    EXPECT_FALSE(file.Write(&stChanged, 2)) << "no record 2 to rewrite";
    EXPECT_FALSE(file.Write(&stChanged, 3001)) << "beyond the append index";
    file.Close();
    std::string strBytes = ReadBytes(MetaPath());
    ASSERT_EQ(strBytes.size(), 133u + 2 * 340u);
    EXPECT_EQ(LoadU32(strBytes, 65), 2u);
    EXPECT_EQ(LoadU32(strBytes, 61), Crc32Of(strBytes.substr(133)));
    CBkupMDataFile reopened;
    ASSERT_TRUE(reopened.Open(TXUPD_FOLDER_BACKUP));
    tagTXUPD_BKUPMDATA_FILEINFO stRead;
    ASSERT_TRUE(reopened.Read(0, &stRead));
    EXPECT_EQ(stRead.dwFlags, TXUPD_BKUP_FLAG_REMOVED);
}

// One change made by hand to a closed file with one record, and whether the next Open keeps the file.
struct HandEdit {
    const char* pszWhat;  // what is changed
    size_t nOffset;       // byte changed (XOR 0x01)
    bool bStaysValid;     // the next Open succeeds and the file stays
};

void PrintTo(const HandEdit& stEdit, std::ostream* pOut)
{
    *pOut << stEdit.pszWhat;
}

class BkmdataHandEditTest : public BkmdataTest, public ::testing::WithParamInterface<HandEdit> {};

TEST_P(BkmdataHandEditTest, only_magic_and_record_bytes_invalidate_the_file)
{
    AppendAll({MakeRecord("a.dat")});
    std::string strBytes = ReadBytes(MetaPath());
    strBytes[GetParam().nOffset] ^= 0x01;
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CBkupMDataFile file;
    EXPECT_EQ(file.Open(TXUPD_FOLDER_BACKUP), GetParam().bStaysValid);
    EXPECT_EQ(PathExists(MetaPath()), GetParam().bStaysValid) << "a damaged file is deleted";
    if (!GetParam().bStaysValid) {
        EXPECT_TRUE(file.Open(TXUPD_FOLDER_BACKUP)) << "the next open creates a new, empty file";
        EXPECT_EQ(ReadBytes(MetaPath()).size(), 133u);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, BkmdataHandEditTest,
                         ::testing::Values(HandEdit{"magic", 2, false}, HandEdit{"first record byte", 133, false},
                                           HandEdit{"record name", 133 + 64, false},
                                           HandEdit{"last record byte", 133 + 339, false},
                                           HandEdit{"checksum", 61, false}, HandEdit{"format byte", 6, true},
                                           HandEdit{"maker text", 20, true}, HandEdit{"stored count", 65, true},
                                           HandEdit{"creation time", 80, true}, HandEdit{"flags", 125, true}),
                         [](const ::testing::TestParamInfo<HandEdit>& info) {
                             std::string strName = info.param.pszWhat;
                             for (char& ch : strName)
                                 ch = ch == ' ' ? '_' : ch;
                             return strName;
                         });

TEST_F(BkmdataTest, a_file_cut_before_its_first_record_is_damaged_and_deleted)
{
    // Inside the header; the header alone (its checksum 0 matches the empty record area); inside the
    // info block: as a stop while the file was created leaves it.
    for (size_t nLength : {40u, 65u, 100u, 132u}) {
        SCOPED_TRACE(nLength);
        AppendAll({});
        ASSERT_TRUE(WriteBytes(MetaPath(), ReadBytes(MetaPath()).substr(0, nLength)));
        CBkupMDataFile file;
        EXPECT_FALSE(file.Open(TXUPD_FOLDER_BACKUP));
        EXPECT_FALSE(PathExists(MetaPath()));
        ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP)) << "the next open starts a new file";
        unsigned char byCorrupt = 9;
        EXPECT_TRUE(file.IsBackupCorrupt(&byCorrupt));
        EXPECT_EQ(byCorrupt, 0);
    }
}

TEST_F(BkmdataTest, a_read_error_on_open_fails_without_deleting_the_file)
{
    AppendAll({MakeRecord("a.dat")});
    std::string strBefore = ReadBytes(MetaPath());
    {
        TxScopedFault fault(TxFault::Pread, 0);
        CBkupMDataFile file;
        EXPECT_FALSE(file.Open(TXUPD_FOLDER_BACKUP));
        EXPECT_GT(fault.Failed(), 0);
    }
    EXPECT_EQ(ReadBytes(MetaPath()), strBefore);
    CBkupMDataFile file;
    EXPECT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
}

TEST_F(BkmdataTest, a_link_in_place_of_the_file_is_neither_followed_nor_deleted)
{
    std::string strTarget = m_install.File("elsewhere.dat");
    ASSERT_TRUE(WriteBytes(strTarget, "not metadata"));
    AppendAll({});
    ASSERT_EQ(unlink(MetaPath().c_str()), 0);
    ASSERT_EQ(symlink(strTarget.c_str(), MetaPath().c_str()), 0);
    CBkupMDataFile file;
    EXPECT_FALSE(file.Open(TXUPD_FOLDER_BACKUP));
    EXPECT_TRUE(PathExists(MetaPath()));
    EXPECT_EQ(ReadBytes(strTarget), "not metadata");
}

TEST_F(BkmdataTest, damaged_flag_is_set_once_and_survives_reopening)
{
    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    unsigned char byCorrupt = 9;
    ASSERT_TRUE(file.IsBackupCorrupt(&byCorrupt));
    EXPECT_EQ(byCorrupt, 0);
    EXPECT_FALSE(file.IsBackupCorrupt(nullptr));
    ASSERT_TRUE(file.SetBackupAsCorrupt());
    file.Close();
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    ASSERT_TRUE(file.IsBackupCorrupt(&byCorrupt));
    EXPECT_EQ(byCorrupt, 1);
    EXPECT_EQ(LoadU32(ReadBytes(MetaPath()), 125), 1u);
}

TEST_F(BkmdataTest, rewritten_info_block_stores_reserved_bytes_and_other_flag_bits_as_zero)
{
    AppendAll({});
    std::string strBytes = ReadBytes(MetaPath());
    StoreU32(strBytes, 125, 0xF0F0F0F6u); // foreign flag bits, damaged bit clear
    StoreU32(strBytes, 129, 0xDEADBEEFu);
    StoreU32(strBytes, 69 + 36, 0x11111111u);
    strBytes.replace(69 + 48, 8, "ZONEPTR!");
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    ASSERT_TRUE(file.SetBackupAsCorrupt());
    file.Close();
    strBytes = ReadBytes(MetaPath());
    EXPECT_EQ(LoadU32(strBytes, 125), 1u);
    EXPECT_EQ(LoadU32(strBytes, 129), 0u);
    EXPECT_EQ(LoadU32(strBytes, 69 + 36), 0u);
    EXPECT_EQ(strBytes.substr(69 + 48, 8), std::string(8, '\0'));
}

TEST_F(BkmdataTest, written_records_store_time_reserved_fields_and_name_tail_as_zero)
{
    tagTXUPD_BKUPMDATA_FILEINFO stRecord = MakeRecord("a.dat");
    stRecord.stModifiedTime.nReserved1 = 77;
    memset(stRecord.stModifiedTime.byReserved2, 0x55, sizeof(stRecord.stModifiedTime.byReserved2));
    memset(stRecord.szFileName + 6, 'x', sizeof(stRecord.szFileName) - 6); // junk after the terminator
    AppendAll({stRecord});
    CBkupMDataFile file;
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    tagTXUPD_BKUPMDATA_FILEINFO stRead;
    ASSERT_TRUE(file.Read(0, &stRead));
    EXPECT_EQ(RecordBytes(stRead), RecordBytes(MakeRecord("a.dat")));
}

// A record name as stored in the 260-byte field.
struct BadName {
    const char* pszWhat;  // what is wrong with it
    std::string strField; // the field's bytes (NUL-padded to 260)
};

TEST_F(BkmdataTest, records_with_unusable_names_are_failed_reads_and_never_match)
{
    const std::vector<BadName> vecCases = {
        {"no terminator", std::string(260, 'a')}, {"empty", ""},      {"slash", "../../etc/passwd"},
        {"dot", "."},                             {"dot dot", ".."}, {"inner slash", "sub/file.dat"},
    };
    for (const BadName& stCase : vecCases) {
        SCOPED_TRACE(stCase.pszWhat);
        AppendAll({});
        std::string strBytes = ReadBytes(MetaPath());
        tagTXUPD_BKUPMDATA_FILEINFO stRecord = MakeRecord("x");
        memset(stRecord.szFileName, 0, sizeof(stRecord.szFileName));
        memcpy(stRecord.szFileName, stCase.strField.data(), stCase.strField.size());
        std::string strStored = ScrambleBytes(RecordBytes(stRecord), UPDATE_METADATA_KEY_BYTE) +
                                ScrambleBytes(RecordBytes(MakeRecord("good.dat")), UPDATE_METADATA_KEY_BYTE);
        strBytes += strStored;
        StoreU32(strBytes, 61, Crc32Of(strStored));
        StoreU32(strBytes, 65, 2);
        ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));

        CBkupMDataFile file;
        ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
        tagTXUPD_BKUPMDATA_FILEINFO stRead;
        EXPECT_FALSE(file.Read(0, &stRead));
        EXPECT_TRUE(file.Read(1, &stRead));
        unsigned int dwIndex = 0;
        EXPECT_TRUE(file.IsEntryPresent("good.dat", &dwIndex));
        EXPECT_EQ(dwIndex, 1u);
        if (!stCase.strField.empty() && stCase.strField.size() < 260) {
            EXPECT_FALSE(file.IsEntryPresent(stCase.strField.c_str(), &dwIndex));
        }
        EXPECT_FALSE(file.Write(&stRecord, TXUPD_APPEND_RECORD)) << "nor can such a name be written";
        file.Close();
        ASSERT_EQ(unlink(MetaPath().c_str()), 0);
    }
}

TEST_F(BkmdataTest, a_closed_object_refuses_everything)
{
    CBkupMDataFile file;
    tagTXUPD_BKUPMDATA_FILEINFO stRecord = MakeRecord("a.dat");
    unsigned int dwIndex = 0;
    unsigned char byCorrupt = 0;
    EXPECT_FALSE(file.IsValidFile());
    EXPECT_EQ(file.GetRecordCount(), 0u);
    EXPECT_FALSE(file.Read(0, &stRecord));
    EXPECT_FALSE(file.Write(&stRecord, TXUPD_APPEND_RECORD));
    EXPECT_FALSE(file.IsEntryPresent("a.dat", &dwIndex));
    EXPECT_FALSE(file.IsBackupCorrupt(&byCorrupt));
    EXPECT_FALSE(file.SetBackupAsCorrupt());
    EXPECT_FALSE(file.Open(4)) << "no such folder kind";
    EXPECT_FALSE(PathExists(m_install.Tx()));
}

TEST_F(BkmdataTest, record_count_follows_the_file_length_and_the_search_the_stored_count)
{
    AppendAll({MakeRecord("a.dat"), MakeRecord("b.dat")});
    std::string strBytes = ReadBytes(MetaPath());
    StoreU32(strBytes, 65, 1); // as after a stop between the checksum and the count
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes + "partial"));
    CBkupMDataFile file;
    ASSERT_FALSE(file.Open(TXUPD_FOLDER_BACKUP)) << "trailing bytes break the checksum";
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    ASSERT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
    EXPECT_EQ(file.GetRecordCount(), 2u);
    unsigned int dwIndex = 0;
    EXPECT_TRUE(file.IsEntryPresent("a.dat", &dwIndex));
    EXPECT_FALSE(file.IsEntryPresent("b.dat", &dwIndex));
}

TEST(DiskTime, copies_calendar_fields_and_offset_only)
{
    tm stTm;
    memset(&stTm, 0x7F, sizeof(stTm));
    stTm.tm_sec = 1;
    stTm.tm_min = 2;
    stTm.tm_hour = 3;
    stTm.tm_mday = 4;
    stTm.tm_mon = 5;
    stTm.tm_year = 126;
    stTm.tm_wday = 6;
    stTm.tm_yday = 7;
    stTm.tm_isdst = -1;
    stTm.tm_gmtoff = -18000;
    tagTXUPD_BROKENDOWN_TIME stDisk;
    TmToDiskTime(stTm, &stDisk);
    EXPECT_EQ(stDisk.nSec, 1);
    EXPECT_EQ(stDisk.nYear, 126);
    EXPECT_EQ(stDisk.nIsDst, -1);
    EXPECT_EQ(stDisk.llGmtOff, -18000);
    EXPECT_EQ(stDisk.nReserved1, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stDisk.byReserved2), 8), std::string(8, '\0'));
    tagTXUPD_BROKENDOWN_TIME stOther = stDisk;
    stOther.nReserved1 = 5;
    stOther.byReserved2[3] = 9;
    EXPECT_TRUE(IsSameDiskTime(stDisk, stOther)) << "reserved bytes do not take part";
    stOther.llGmtOff = 0;
    EXPECT_FALSE(IsSameDiskTime(stDisk, stOther));
    tm stBack;
    DiskTimeToTm(stDisk, &stBack);
    EXPECT_EQ(stBack.tm_yday, 7);
    EXPECT_EQ(stBack.tm_gmtoff, -18000);
    EXPECT_EQ(stBack.tm_zone, nullptr);
}

} // namespace
