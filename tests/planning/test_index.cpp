// Type index reader and stamp checks: signatures compared as whole words, the signed byte-sum
// checksum, the entry layout behind the check area, and the one-byte stamps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "index.h"
#include "index_writer.h"

namespace {

// An entry of kind 'd' naming the file, for version 12.00 to 12.99.
tagINDEX_ENTRY NamedEntry(const std::string& sName)
{
    tagINDEX_ENTRY_FIELDS fields;
    fields.byFromMajor = fields.byToMajor = 12;
    fields.byToMinor = 99;
    fields.sFileName = sName;
    return MakeIndexEntry(fields);
}

// A valid index of the signature with the check entries and named entries.
std::string IndexBytes(uint32_t dwSignature, size_t nChecks, const std::vector<std::string>& names)
{
    tagTYPE_INDEX_FIELDS fields;
    fields.dwSignature = dwSignature;
    fields.nUpdateId = 7;
    fields.nRevision = 3;
    for (size_t i = 0; i < nChecks; ++i)
        fields.checks.push_back(MakeCheckEntry(static_cast<uint32_t>(100 + i), static_cast<uint32_t>(i)));
    for (const std::string& sName : names)
        fields.entries.push_back(NamedEntry(sName));
    return BuildTypeIndex(fields);
}

class IndexFileTest : public ::testing::Test {
protected:
    // Writes the bytes as "t.dat" and returns its path.
    std::string Put(const std::string& sBytes, const std::string& sName = "t.dat")
    {
        std::string sPath = m_dir.Path(sName);
        EXPECT_TRUE(WriteBytes(sPath, sBytes));
        return sPath;
    }

    CTempDir m_dir;       // folder of the case's files
    CVtIndexFile m_index; // reader under test
};

TEST_F(IndexFileTest, open_accepts_the_three_signatures_and_refuses_others_closed)
{
    const struct {
        uint32_t dwSignature;
        int nOpens;
    } cases[] = {
        {INDEX_SIGNATURE_DBDF, 1}, {INDEX_SIGNATURE_DCDF, 1}, {INDEX_SIGNATURE_DDDF, 1},
        {0x0001DBDFu, 0},  // low half matches, high half not zero
        {0xDBDF0000u, 0}, {0x0000DEDFu, 0}, {0, 0},
    };
    for (const auto& c : cases) {
        std::string sPath = Put(IndexBytes(c.dwSignature, 1, {"a.def"}));
        EXPECT_EQ(c.nOpens, m_index.OpenIndexFileEx(sPath.c_str())) << std::hex << c.dwSignature;
        EXPECT_EQ(c.nOpens == 1, m_index.m_hFile >= 0) << "a refused file is closed";
        EXPECT_EQ(sPath, m_index.m_szPath);
        m_index.CloseIndexFile();
        // The exact-signature open takes whatever signature it is given, and only that one.
        EXPECT_EQ(1, m_index.OpenIndexFile(sPath.c_str(), c.dwSignature)) << std::hex << c.dwSignature;
        EXPECT_EQ(0, m_index.OpenIndexFile(sPath.c_str(), c.dwSignature ^ 0x100u));
        EXPECT_EQ(-1, m_index.m_hFile);
    }
}

TEST_F(IndexFileTest, open_refuses_missing_short_null_and_overlong_paths)
{
    std::string sValid = IndexBytes(INDEX_SIGNATURE_DCDF, 0, {"a.def"});
    EXPECT_EQ(0, m_index.OpenIndexFileEx(m_dir.Path("none.dat").c_str()));
    EXPECT_EQ(0, m_index.OpenIndexFileEx(Put(sValid.substr(0, 7)).c_str())) << "header cut short";
    EXPECT_EQ(0, m_index.OpenIndexFileEx(nullptr));
    EXPECT_EQ(0, m_index.OpenIndexFile(nullptr, INDEX_SIGNATURE_DCDF));
    std::string sLong = m_dir.Root() + "/" + std::string(INDEX_PATH_SIZE, 'x');
    EXPECT_EQ(0, m_index.OpenIndexFileEx(sLong.c_str()));
    EXPECT_EQ(-1, m_index.m_hFile);
    // Opening again closes the first file.
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(sValid).c_str()));
    EXPECT_EQ(0, m_index.OpenIndexFileEx(m_dir.Path("none.dat").c_str()));
    EXPECT_EQ(-1, m_index.m_hFile);
}

TEST_F(IndexFileTest, checksum_is_the_signed_byte_sum_after_the_header)
{
    std::string sValid = IndexBytes(INDEX_SIGNATURE_DDDF, 2, {"a.def", "b.def"});
    std::string sChanged = sValid;
    sChanged[40] = static_cast<char>(sChanged[40] + 1);
    EXPECT_EQ(0, m_index.OpenIndexFileEx(Put(sChanged).c_str())) << "one byte changed";
    sChanged[41] = static_cast<char>(sChanged[41] - 1);
    EXPECT_EQ(1, m_index.OpenIndexFileEx(Put(sChanged).c_str())) << "compensated by its neighbour";
    m_index.CloseIndexFile();
    std::string sStored = sValid;
    sStored[4] ^= 1;
    EXPECT_EQ(0, m_index.OpenIndexFileEx(Put(sStored).c_str())) << "stored checksum changed";

    // 0xFF counts -1 and 0x80 counts -128: a file of those two bytes after the header sums to -129.
    std::string sBytes(INDEX_HEADER_SIZE, '\0');
    sBytes += "\xFF\x80";
    uint32_t dwWanted = static_cast<uint32_t>(-129);
    memcpy(&sBytes[4], &dwWanted, 4);
    memcpy(&sBytes[0], &INDEX_SIGNATURE_DBDF, 4);
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(sBytes).c_str()));
    EXPECT_EQ(dwWanted, m_index.CalculateChecksum());
    EXPECT_EQ(dwWanted, IndexByteSum(sBytes));
}

TEST_F(IndexFileTest, entries_start_after_the_check_area_and_count_drops_the_remainder)
{
    std::string sBytes = IndexBytes(INDEX_SIGNATURE_DCDF, 2, {"first.def", "second.def", "third.def"});
    ASSERT_EQ(60u + 77u * 3, sBytes.size());
    sBytes += std::string(10, '\0');
    SetIndexChecksum(sBytes);
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(sBytes).c_str()));
    tagINDEX_INFO info;
    ASSERT_EQ(1, m_index.ReadIndexInfo(&info));
    EXPECT_EQ(7u, info.nUpdateId);
    EXPECT_EQ(3u, info.nRevision);
    EXPECT_EQ(2u, m_index.GetNoOfChecks());
    EXPECT_EQ(3, m_index.GetCount());
    tagINDEX_ENTRY entry;
    ASSERT_EQ(1, m_index.GetEntry(0, &entry));
    EXPECT_STREQ("first.def", entry.szFileName);
    ASSERT_EQ(1, m_index.GetEntry(2, &entry));
    EXPECT_STREQ("third.def", entry.szFileName);
    EXPECT_EQ(0, m_index.GetEntry(3, &entry)) << "only 10 bytes follow the third entry";
    tagINDEX_CHECK_ENTRY check;
    ASSERT_EQ(1, m_index.GetCheckEntry(1, &check));
    EXPECT_EQ(101u, check.nUpdateId);
    EXPECT_EQ(1u, check.nMinRevision);
    // Check entry nChecks is not bounded: it reads the first 16 bytes of the entry area.
    ASSERT_EQ(1, m_index.GetCheckEntry(2, &check));
    EXPECT_EQ(0, memcmp(&check, sBytes.data() + 60, sizeof check));
}

TEST_F(IndexFileTest, count_is_zero_without_entries_and_huge_below_the_check_area)
{
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(IndexBytes(INDEX_SIGNATURE_DCDF, 3, {})).c_str()));
    EXPECT_EQ(0, m_index.GetCount());
    std::string sCut = IndexBytes(INDEX_SIGNATURE_DCDF, 4, {}).substr(0, 40);
    SetIndexChecksum(sCut);
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(sCut).c_str()));
    EXPECT_EQ(static_cast<int>((40u - 92u) / 77u), m_index.GetCount());
    EXPECT_GT(m_index.GetCount(), 256);
}

TEST_F(IndexFileTest, count_and_checksum_keep_the_file_position)
{
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(IndexBytes(INDEX_SIGNATURE_DCDF, 1, {"a", "b"})).c_str()));
    ASSERT_EQ(1, m_index.SetAtEntryStart(1));
    off_t nAt = lseek(m_index.m_hFile, 0, SEEK_CUR);
    EXPECT_EQ(2, m_index.GetCount());
    EXPECT_NE(0u, m_index.CalculateChecksum());
    EXPECT_EQ(nAt, lseek(m_index.m_hFile, 0, SEEK_CUR));
    EXPECT_EQ(28 + 16 + 77, nAt);
}

TEST_F(IndexFileTest, a_name_without_terminator_reads_as_its_first_49_characters)
{
    std::string sName(INDEX_NAME_SIZE, 'n');
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(IndexBytes(INDEX_SIGNATURE_DCDF, 0, {sName})).c_str()));
    tagINDEX_ENTRY entry;
    ASSERT_EQ(1, m_index.GetEntry(0, &entry));
    EXPECT_EQ(std::string(INDEX_NAME_SIZE - 1, 'n'), entry.szFileName);
}

TEST_F(IndexFileTest, operations_fail_without_an_open_file_or_with_bad_arguments)
{
    tagINDEX_HEADER header;
    tagINDEX_INFO info;
    tagINDEX_CHECK_ENTRY check;
    tagINDEX_ENTRY entry;
    EXPECT_EQ(0, m_index.CloseIndexFile());
    EXPECT_EQ(0, m_index.ReadHeader(&header));
    EXPECT_EQ(0, m_index.ReadIndexInfo(&info));
    EXPECT_EQ(0u, m_index.GetNoOfChecks());
    EXPECT_EQ(0, m_index.SetCheckAtEntryStart(0));
    EXPECT_EQ(0, m_index.GetCheckEntry(0, &check));
    EXPECT_EQ(0, m_index.GetCount());
    EXPECT_EQ(0, m_index.SetAtEntryStart(0));
    EXPECT_EQ(0, m_index.GetEntry(0, &entry));
    EXPECT_EQ(0u, m_index.CalculateChecksum());
    EXPECT_EQ(0, m_index.ValidateChecksum());
    ASSERT_EQ(1, m_index.OpenIndexFileEx(Put(IndexBytes(INDEX_SIGNATURE_DCDF, 1, {"a"})).c_str()));
    EXPECT_EQ(0, m_index.ReadHeader(nullptr));
    EXPECT_EQ(0, m_index.ReadIndexInfo(nullptr));
    EXPECT_EQ(0, m_index.GetCheckEntry(-1, &check));
    EXPECT_EQ(0, m_index.GetCheckEntry(0, nullptr));
    EXPECT_EQ(0, m_index.SetAtEntryStart(-1));
    EXPECT_EQ(0, m_index.GetEntry(-1, &entry));
    EXPECT_EQ(0, m_index.GetEntry(0, nullptr));
    EXPECT_EQ(0, m_index.CreateIndexFile(m_dir.Path("new.dat").c_str()));
    EXPECT_EQ(0, m_index.AddEntry("a", 'd', 1));
    EXPECT_EQ(0, m_index.DeleteEntry(0));
    EXPECT_FALSE(PathExists(m_dir.Path("new.dat")));
    EXPECT_EQ(1, m_index.CloseIndexFile());
    EXPECT_EQ(0, m_index.CloseIndexFile());
}

TEST_F(IndexFileTest, dat_check_matches_the_signature_of_the_index_file_type)
{
    const uint32_t aSignatures[] = {INDEX_SIGNATURE_DBDF, INDEX_SIGNATURE_DCDF, INDEX_SIGNATURE_DDDF};
    for (unsigned int nFileType = 0; nFileType <= 5; ++nFileType) {
        for (uint32_t dwSignature : aSignatures) {
            std::string sPath = Put(IndexBytes(dwSignature, 0, {"a"}));
            int nWanted = IndexSignatureOfFileType(nFileType) == dwSignature ? 1 : 0;
            EXPECT_EQ(nWanted, IsThisIndexDatFileEx(sPath.c_str(), nFileType)) << nFileType << " " << dwSignature;
        }
    }
    EXPECT_EQ(0u, IndexSignatureOfFileType(5));
    std::string sDamaged = IndexBytes(INDEX_SIGNATURE_DCDF, 0, {"a"});
    sDamaged.back() ^= 1;
    EXPECT_EQ(0, IsThisIndexDatFileEx(Put(sDamaged).c_str(), INDEX_FILE_TYPE_DCDF));
    EXPECT_EQ(0, IsThisIndexDatFileEx(m_dir.Path("none.dat").c_str(), INDEX_FILE_TYPE_DCDF));
    EXPECT_EQ(0, IsThisIndexDatFileEx(nullptr, INDEX_FILE_TYPE_DCDF));
}

TEST_F(IndexFileTest, a_stamp_is_exactly_one_byte)
{
    const struct {
        const char* pszBytes;
        size_t nLen;
        int nValid;
    } cases[] = {{"\x07", 1, 1}, {"\0", 1, 1}, {"", 0, 0}, {"\x07\x07", 2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.nValid, IsThisIndexBinFileEx(Put(std::string(c.pszBytes, c.nLen)).c_str())) << c.nLen;
    EXPECT_EQ(0, IsThisIndexBinFileEx(m_dir.Path("none.bin").c_str()));
    EXPECT_EQ(0, IsThisIndexBinFileEx(m_dir.Root().c_str())) << "a folder is no stamp";
    EXPECT_EQ(0, IsThisIndexBinFileEx(nullptr));
}

TEST_F(IndexFileTest, stamp_comparison_reads_the_first_bytes_and_counts_a_missing_installed_stamp_as_changed)
{
    const struct {
        const char* pszCase;
        const char* pszNew;        // null: no downloaded stamp
        const char* pszInstalled;  // null: no installed stamp
        int nResult;
        int nEqual;                // -5: left untouched
    } cases[] = {
        {"equal", "\x05", "\x05", 1, 1},
        {"different", "\x05", "\x06", 1, 0},
        {"only first bytes", "\x05\x01", "\x05\x02", 1, 1},
        {"no installed stamp", "\x05", nullptr, 1, 0},
        {"empty installed stamp", "\x05", "", 0, -5},
        {"no downloaded stamp", nullptr, "\x05", 0, -5},
        {"empty downloaded stamp", "", "\x05", 0, -5},
    };
    for (const auto& c : cases) {
        std::string sNew = m_dir.Path("new.bin"), sInstalled = m_dir.Path("old.bin");
        unlink(sNew.c_str());
        unlink(sInstalled.c_str());
        if (c.pszNew != nullptr)
            Put(c.pszNew, "new.bin");
        if (c.pszInstalled != nullptr)
            Put(c.pszInstalled, "old.bin");
        int nEqual = -5;
        EXPECT_EQ(c.nResult, CompareIndexFile(sNew.c_str(), sInstalled.c_str(), &nEqual)) << c.pszCase;
        EXPECT_EQ(c.nEqual, nEqual) << c.pszCase;
    }
    int nEqual = -5;
    EXPECT_EQ(0, CompareIndexFile(nullptr, "x", &nEqual));
    EXPECT_EQ(0, CompareIndexFile("x", nullptr, &nEqual));
    EXPECT_EQ(-5, nEqual);
}

TEST(IndexEntryName, only_plain_names_inside_a_folder_are_safe)
{
    const struct {
        std::string sName;
        int nSafe;
    } cases[] = {
        {"defs01.def", 1}, {"..a", 1}, {"a.", 1}, {std::string(49, 'a'), 1},
        {"", 0}, {".", 0}, {"..", 0}, {"../x.def", 0}, {"sub/x.def", 0}, {"/x.def", 0}, {"a\\b", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nSafe, IsSafeIndexEntryName(&static_cast<const tagINDEX_ENTRY&>(NamedEntry(c.sName))))
            << c.sName;
    // Only the first 49 bytes are the name: a "/" in the 50th byte is no part of it.
    tagINDEX_ENTRY entry = NamedEntry(std::string(49, 'a') + "/");
    EXPECT_EQ(1, IsSafeIndexEntryName(&entry));
    EXPECT_EQ(0, IsSafeIndexEntryName(nullptr));
}

} // namespace
