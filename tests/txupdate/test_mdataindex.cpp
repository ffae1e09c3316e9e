// What one open metadata object remembers of its file (record names and the records checksum) gives
// the answers and the bytes that reading the whole file would: appends continue the checksum, name
// searches honour letter case, renames, duplicates and the stored record count, and a file that
// does not end on a whole record, or a write that failed half-way, makes the object read the file.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>

#include "bkmdata.h"
#include "helper_txfixture.h"
#include "rbmdata.h"
#include "txupdate.h"

namespace {

tagTXUPD_RBMDATA_FILEINFO MakeRecord(const std::string& strName, uint32_t dwSize = 7)
{
    tagTXUPD_RBMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    stRecord.dwSize = dwSize;
    stRecord.stModifiedTime.nYear = 126;
    snprintf(stRecord.szFileName, sizeof(stRecord.szFileName), "%s", strName.c_str());
    memset(stRecord.byDigest, 0x5A, sizeof(stRecord.byDigest));
    return stRecord;
}

class MDataIndexTest : public ::testing::Test {
protected:
    std::string MetaPath() const { return m_install.Tx("rbmdata.dat"); }
    bool Append(CRollBkMDataFile& file, const std::string& strName)
    {
        tagTXUPD_RBMDATA_FILEINFO stRecord = MakeRecord(strName);
        return file.Write(&stRecord, TXUPD_APPEND_RECORD);
    }
    // Opens the file and appends the names in order.
    void OpenWith(CRollBkMDataFile& file, std::initializer_list<const char*> names)
    {
        ASSERT_TRUE(file.Open());
        for (const char* pszName : names)
            ASSERT_TRUE(Append(file, pszName)) << pszName;
    }
    // The stored checksum equals the CRC-32 of the record area as it is on disk now.
    void ExpectChecksumCurrent(const std::string& strWhere)
    {
        std::string strBytes = ReadBytes(MetaPath());
        ASSERT_GE(strBytes.size(), size_t(RBMDATA_RECORDS_OFFSET));
        EXPECT_EQ(LoadU32(strBytes, 61), Crc32Of(strBytes.substr(RBMDATA_RECORDS_OFFSET))) << strWhere;
    }
    // Index of pszName found by the object, or -1.
    static long Find(CRollBkMDataFile& file, const char* pszName)
    {
        unsigned int dwIndex = 0;
        return file.IsEntryPresent(pszName, &dwIndex) ? static_cast<long>(dwIndex) : -1;
    }

    TxInstallFolder m_install; // scratch install folder, process-wide while the test runs
};

TEST_F(MDataIndexTest, every_append_leaves_the_checksum_of_the_whole_area_and_later_opens_agree)
{
    CRollBkMDataFile file;
    ASSERT_TRUE(file.Open());
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(Append(file, "file" + std::to_string(i) + ".dat"));
        if (i % 97 == 0)
            ExpectChecksumCurrent("after append " + std::to_string(i));
    }
    EXPECT_FALSE(Append(file, "FILE123.DAT")) << "a name present in another letter case";
    ExpectChecksumCurrent("after the refused append");
    file.Close();
    CRollBkMDataFile again;
    ASSERT_TRUE(again.Open()) << "the file validates";
    EXPECT_EQ(Find(again, "File399.Dat"), 399);
    ASSERT_TRUE(Append(again, "late.dat"));
    ExpectChecksumCurrent("append after reopening");

    CBkupMDataFile backup;
    ASSERT_TRUE(backup.Open(TXUPD_FOLDER_BACKUP));
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    for (int i = 0; i < 50; ++i) {
        snprintf(stRecord.szFileName, sizeof(stRecord.szFileName), "b%d", i);
        ASSERT_TRUE(backup.Write(&stRecord, TXUPD_APPEND_RECORD));
    }
    std::string strBytes = ReadBytes(m_install.Tx("bkup/bkmdata.dat"));
    EXPECT_EQ(LoadU32(strBytes, 61), Crc32Of(strBytes.substr(BKMDATA_RECORDS_OFFSET)));
}

TEST_F(MDataIndexTest, renamed_records_and_duplicates_are_found_as_a_walk_finds_them)
{
    CRollBkMDataFile file;
    OpenWith(file, {"a.dat", "b.dat", "c.dat"});
    tagTXUPD_RBMDATA_FILEINFO stRecord = MakeRecord("A.DAT");
    ASSERT_TRUE(file.Write(&stRecord, 1)); // b.dat becomes a second a.dat
    ExpectChecksumCurrent("after the rewrite");
    EXPECT_EQ(Find(file, "b.dat"), -1);
    EXPECT_EQ(Find(file, "a.dat"), 0) << "the first of two";
    stRecord = MakeRecord("z.dat");
    ASSERT_TRUE(file.Write(&stRecord, 0));
    EXPECT_EQ(Find(file, "a.dat"), 1) << "the other one is first now";
    EXPECT_EQ(Find(file, "Z.DAT"), 0);
    stRecord = MakeRecord("Z.dat", 99);
    ASSERT_TRUE(file.Write(&stRecord, 0)) << "same name in another letter case";
    EXPECT_EQ(Find(file, "z.dat"), 0);
    file.Close();
    CRollBkMDataFile again;
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(Find(again, "a.dat"), 1);
    EXPECT_EQ(Find(again, "c.dat"), 2);
}

TEST_F(MDataIndexTest, only_records_below_the_stored_count_are_found)
{
    {
        CRollBkMDataFile file;
        OpenWith(file, {"one", "two", "three"});
    }
    std::string strBytes = ReadBytes(MetaPath());
    StoreU32(strBytes, RBMDATA_STATUS_OFFSET, 1); // not protected by the checksum
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CRollBkMDataFile file;
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(Find(file, "one"), 0);
    EXPECT_EQ(Find(file, "two"), -1);
    ASSERT_TRUE(Append(file, "three")) << "the third record is beyond the count";
    EXPECT_EQ(Find(file, "two"), 1) << "the count is 2 now";
    EXPECT_EQ(Find(file, "three"), -1) << "the appended record is number 3, beyond the count";
    ExpectChecksumCurrent("after the append");
}

TEST_F(MDataIndexTest, a_file_ending_inside_a_record_is_read_as_it_is)
{
    {
        CRollBkMDataFile file;
        OpenWith(file, {"first"});
    }
    std::string strBytes = ReadBytes(MetaPath()) + std::string(100, 'J');
    StoreU32(strBytes, 61, Crc32Of(strBytes.substr(RBMDATA_RECORDS_OFFSET)));
    ASSERT_TRUE(WriteBytes(MetaPath(), strBytes));
    CRollBkMDataFile file;
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(Append(file, "second")); // lands after the stray bytes, across two record places
    ExpectChecksumCurrent("after the unaligned append");
    EXPECT_EQ(Find(file, "first"), 0);
    EXPECT_EQ(Find(file, "second"), -1) << "no whole record of that name at a record place";
}

TEST_F(MDataIndexTest, an_append_that_fails_after_its_record_leaves_the_next_write_to_recompute)
{
    CRollBkMDataFile file;
    OpenWith(file, {"kept"});
    {
        TxScopedFault fault(TxFault::Pread, 1, 1); // the block read of the search passes, the header read fails
        EXPECT_FALSE(Append(file, "half"));
        EXPECT_EQ(fault.Failed(), 1);
    }
    ASSERT_TRUE(Append(file, "after"));
    ExpectChecksumCurrent("the next append covers the record written before the failure");
    file.Close();
    CRollBkMDataFile again;
    EXPECT_TRUE(again.Open());
}

TEST_F(MDataIndexTest, a_record_rewritten_by_another_object_is_seen_by_the_next_append_and_search)
{
    CRollBkMDataFile first;
    OpenWith(first, {"a.dat", "b.dat"});
    CRollBkMDataFile second;
    ASSERT_TRUE(second.Open());
    tagTXUPD_RBMDATA_FILEINFO stRenamed = MakeRecord("c.dat");
    ASSERT_TRUE(second.Write(&stRenamed, 1)); // same length, other checksum
    second.Close();
    EXPECT_EQ(-1, Find(first, "b.dat"));
    EXPECT_EQ(1, Find(first, "c.dat"));
    ASSERT_TRUE(Append(first, "d.dat"));
    ExpectChecksumCurrent("after the append over the rewritten record");
}

} // namespace
