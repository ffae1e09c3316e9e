// "rbmdata.dat": layout of a new file, the status block (update status, rollback count), scrambled
// records and their checksum, validation on open, reserved bytes and flushing.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "helper_txfixture.h"
#include "rbmdata.h"
#include "txupdate.h"
#include "update_config.h"

namespace {

tagTXUPD_RBMDATA_FILEINFO MakeRecord(const char* pszName, uint32_t dwSize = 42)
{
    tagTXUPD_RBMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    stRecord.dwSize = dwSize;
    stRecord.stModifiedTime.nYear = 126;
    stRecord.stModifiedTime.nHour = 23;
    snprintf(stRecord.szFileName, sizeof(stRecord.szFileName), "%s", pszName);
    memset(stRecord.byDigest, 0x3C, sizeof(stRecord.byDigest));
    return stRecord;
}

// Appends a record made by MakeRecord.
bool Append(CRollBkMDataFile& file, const char* pszName, uint32_t dwSize = 42)
{
    tagTXUPD_RBMDATA_FILEINFO stRecord = MakeRecord(pszName, dwSize);
    return file.Write(&stRecord, TXUPD_APPEND_RECORD);
}

std::string RecordBytes(const tagTXUPD_RBMDATA_FILEINFO& stRecord)
{
    return std::string(reinterpret_cast<const char*>(&stRecord), sizeof(stRecord));
}

class RbmdataTest : public ::testing::Test {
protected:
    std::string MetaPath() const { return m_install.Tx("rbmdata.dat"); }
    // Opens the file, creating it when missing.
    void Open(CRollBkMDataFile& file) { ASSERT_TRUE(file.Open()); }

    TxInstallFolder m_install; // scratch install folder, process-wide while the test runs
};

TEST_F(RbmdataTest, new_file_is_86_bytes_valid_with_status_and_count_zero)
{
    {
        CRollBkMDataFile file;
        Open(file);
        unsigned char byStatus = 9;
        unsigned int dwCount = 9;
        ASSERT_TRUE(file.ReadUpdateStatus(&byStatus));
        ASSERT_TRUE(file.ReadRollbackCount(&dwCount));
        EXPECT_EQ(byStatus, 0);
        EXPECT_EQ(dwCount, 0u);
        EXPECT_EQ(file.GetRecordCount(), 0u);
    }
    std::string strBytes = ReadBytes(MetaPath());
    ASSERT_EQ(strBytes.size(), 86u);
    EXPECT_EQ(strBytes.substr(0, 6), "VTRBUP");
    EXPECT_EQ(strBytes[6], 1);
    EXPECT_EQ(strBytes[7], 0);
    EXPECT_EQ(strBytes.substr(61), std::string(25, '\0')) << "checksum, reserved and status block all zero";
    EXPECT_EQ(ModeBits(MetaPath()), UPDATE_MODE_PRIVATE);
    EXPECT_EQ(ModeBits(m_install.Tx()), UPDATE_MODE_FOLDER);
    CRollBkMDataFile again;
    EXPECT_TRUE(again.Open());
    EXPECT_TRUE(again.IsValidFile());
}

TEST_F(RbmdataTest, update_status_accepts_only_1_and_2)
{
    CRollBkMDataFile file;
    Open(file);
    std::string strBefore = ReadBytes(MetaPath());
    EXPECT_FALSE(file.WriteUpdateStatus(0));
    EXPECT_FALSE(file.WriteUpdateStatus(3));
    EXPECT_EQ(ReadBytes(MetaPath()), strBefore);
    ASSERT_TRUE(file.WriteUpdateStatus(1));
    EXPECT_EQ(ReadBytes(MetaPath())[73], 1);
    ASSERT_TRUE(file.WriteUpdateStatus(2));
    unsigned char byStatus = 0;
    ASSERT_TRUE(file.ReadUpdateStatus(&byStatus));
    EXPECT_EQ(byStatus, 2);
    EXPECT_EQ(ReadBytes(MetaPath())[73], 2);
    EXPECT_FALSE(file.ReadUpdateStatus(nullptr));
}

TEST_F(RbmdataTest, rollback_count_is_stored_unaligned_at_offset_74)
{
    CRollBkMDataFile file;
    Open(file);
    ASSERT_TRUE(Append(file, "a.dat"));
    ASSERT_TRUE(file.WriteUpdateStatus(2));
    ASSERT_TRUE(file.WriteRollbackCount(15));
    std::string strBytes = ReadBytes(MetaPath());
    EXPECT_EQ(strBytes.substr(74, 4), std::string("\x0F\0\0\0", 4));
    EXPECT_EQ(strBytes[73], 2) << "status unchanged";
    EXPECT_EQ(LoadU32(strBytes, 69), 1u) << "stored record count unchanged";
    unsigned int dwCount = 0;
    ASSERT_TRUE(file.ReadRollbackCount(&dwCount));
    EXPECT_EQ(dwCount, 15u);
    EXPECT_FALSE(file.ReadRollbackCount(nullptr));
}

TEST_F(RbmdataTest, appended_records_raise_the_stored_count_and_are_found)
{
    CRollBkMDataFile file;
    Open(file);
    tagTXUPD_RBMDATA_FILEINFO stFirst = MakeRecord("defs1.dat");
    ASSERT_TRUE(file.Write(&stFirst, TXUPD_APPEND_RECORD));
    ASSERT_TRUE(Append(file, "Engine.so", 7));
    EXPECT_FALSE(Append(file, "ENGINE.SO")) << "same name, other letter case";
    std::string strBytes = ReadBytes(MetaPath());
    ASSERT_EQ(strBytes.size(), 86u + 2 * 336u);
    EXPECT_EQ(LoadU32(strBytes, 69), 2u);
    EXPECT_EQ(LoadU32(strBytes, 65), 0u) << "header reserved bytes";
    EXPECT_EQ(LoadU32(strBytes, 61), Crc32Of(strBytes.substr(86)));
    EXPECT_EQ(strBytes.substr(86, 336), ScrambleBytes(RecordBytes(stFirst), UPDATE_METADATA_KEY_BYTE));
    unsigned int dwIndex = 0;
    EXPECT_TRUE(file.IsEntryPresent("defs1.dat", &dwIndex));
    EXPECT_EQ(dwIndex, 0u);
    EXPECT_TRUE(file.IsEntryPresent("engine.so", &dwIndex));
    EXPECT_EQ(dwIndex, 1u);
    tagTXUPD_RBMDATA_FILEINFO stRead;
    ASSERT_TRUE(file.Read(1, &stRead));
    EXPECT_EQ(stRead.dwSize, 7u);
    EXPECT_STREQ(stRead.szFileName, "Engine.so");
}

TEST_F(RbmdataTest, status_block_edits_keep_the_file_valid_record_edits_do_not)
{
    struct Edit {
        const char* pszWhat; // what is changed by hand
        size_t nOffset;      // byte XORed with 0x01
        bool bStaysValid;    // the next Open succeeds and keeps the file
    };
    const Edit aEdits[] = {{"status byte", 73, true},    {"rollback count", 75, true},
                           {"stored count", 69, true},   {"status reserved", 80, true},
                           {"record byte", 86 + 10, false}, {"magic", 0, false}};
    for (const Edit& stEdit : aEdits) {
        SCOPED_TRACE(stEdit.pszWhat);
        {
            CRollBkMDataFile file;
            Open(file);
            ASSERT_TRUE(Append(file, "a.dat"));
        }
        std::string strBytes = ReadBytes(MetaPath());
        strBytes[stEdit.nOffset] ^= 0x01;
        ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
        CRollBkMDataFile file;
        EXPECT_EQ(file.Open(), stEdit.bStaysValid);
        EXPECT_EQ(PathExists(MetaPath()), stEdit.bStaysValid);
        file.Close();
        unlink(MetaPath().c_str());
    }
}

TEST_F(RbmdataTest, a_damaged_file_loses_its_mark_and_the_next_open_starts_fresh)
{
    {
        CRollBkMDataFile file;
        Open(file);
        ASSERT_TRUE(Append(file, "a.dat"));
        ASSERT_TRUE(file.WriteUpdateStatus(1));
        ASSERT_TRUE(file.WriteRollbackCount(3));
    }
    std::string strBytes = ReadBytes(MetaPath());
    strBytes[86 + 100] ^= 0x40;
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CRollBkMDataFile file;
    EXPECT_FALSE(file.Open());
    Open(file);
    unsigned char byStatus = 9;
    ASSERT_TRUE(file.ReadUpdateStatus(&byStatus));
    EXPECT_EQ(byStatus, 0);
    EXPECT_EQ(ReadBytes(MetaPath()).size(), 86u);
}

TEST_F(RbmdataTest, a_file_cut_before_its_first_record_is_damaged_and_the_status_can_be_marked_again)
{
    // Inside the header; the header alone (its checksum 0 matches the empty record area); inside the
    // status block: as a stop while the file was created leaves it.
    for (size_t nLength : {40u, 69u, 73u, 85u}) {
        SCOPED_TRACE(nLength);
        {
            CRollBkMDataFile file;
            Open(file);
        }
        ASSERT_TRUE(WriteBytes(MetaPath(), ReadBytes(MetaPath()).substr(0, nLength)));
        CRollBkMDataFile file;
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(PathExists(MetaPath()));
        unsigned int dwError = 0;
        ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError)) << dwError;
        Open(file);
        unsigned char byStatus = 9;
        ASSERT_TRUE(file.ReadUpdateStatus(&byStatus));
        EXPECT_EQ(byStatus, 1);
        file.Close();
        ASSERT_EQ(unlink(MetaPath().c_str()), 0);
    }
}

TEST_F(RbmdataTest, a_read_error_on_open_fails_without_deleting_the_file)
{
    {
        CRollBkMDataFile file;
        Open(file);
        ASSERT_TRUE(file.WriteUpdateStatus(1));
    }
    std::string strBefore = ReadBytes(MetaPath());
    {
        TxScopedFault fault(TxFault::Pread, 0);
        CRollBkMDataFile file;
        EXPECT_FALSE(file.Open());
    }
    EXPECT_EQ(ReadBytes(MetaPath()), strBefore) << "the interrupted-update mark is kept";
}

TEST_F(RbmdataTest, status_writes_zero_the_reserved_bytes)
{
    {
        CRollBkMDataFile file;
        Open(file);
    }
    std::string strBytes = ReadBytes(MetaPath());
    strBytes.replace(78, 8, "JUNKJUNK");
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CRollBkMDataFile file;
    Open(file);
    ASSERT_TRUE(file.WriteUpdateStatus(2));
    EXPECT_EQ(ReadBytes(MetaPath()).substr(78, 8), std::string(8, '\0'));
}

TEST_F(RbmdataTest, flush_reports_a_failed_fsync)
{
    CRollBkMDataFile file;
    Open(file);
    EXPECT_TRUE(file.Flush());
    TxScopedFault fault(TxFault::Fsync, 0);
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(fault.Failed(), 1);
}

TEST_F(RbmdataTest, a_closed_object_refuses_everything)
{
    CRollBkMDataFile file;
    unsigned char byStatus = 0;
    unsigned int dwValue = 0;
    EXPECT_FALSE(file.IsValidFile());
    EXPECT_EQ(file.GetRecordCount(), 0u);
    EXPECT_FALSE(file.ReadUpdateStatus(&byStatus));
    EXPECT_FALSE(file.WriteUpdateStatus(1));
    EXPECT_FALSE(file.ReadRollbackCount(&dwValue));
    EXPECT_FALSE(file.WriteRollbackCount(1));
    EXPECT_FALSE(Append(file, "a.dat"));
    EXPECT_FALSE(file.IsEntryPresent("a.dat", &dwValue));
    EXPECT_FALSE(file.Flush());
}

} // namespace
