// Definition files: checksum values, header results, payload bounds and descrambling, version and
// date fit, paths, the outbreak index, folder cleaning and unpacking through the archive modules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "deffile.h"
#include "deffile_writer.h"
#include "format_date.h"
#include "helper_apply.h"
#include "update_config.h"

namespace {

// A 56-byte header with the signature and checksum given and every other byte zero.
std::string RawHeader(uint32_t dwSignature, uint32_t dwChecksum)
{
    tagDEF_HEADER header;
    memset(&header, 0, sizeof(header));
    header.dwSignature = dwSignature;
    header.dwChecksum = dwChecksum;
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

tagVTSYSTEMTIME Date(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return MakeDate(nYear, nMonth, nDay, nHour, nMinute, nSecond);
}

tagVTVERINFO Installed(int nMajor, int nMinor, const tagVTSYSTEMTIME& stDate)
{
    tagVTVERINFO ver;
    ver.nMajor = static_cast<int16_t>(nMajor);
    ver.nMinor = static_cast<int16_t>(nMinor);
    ver.stDate = stDate;
    return ver;
}

class DefFileTest : public ::testing::Test {
protected:
    // Writes the bytes as a file of the scratch folder and returns its path.
    std::string Put(const std::string& sName, const std::string& sBytes)
    {
        std::string sPath = m_dir.Path(sName);
        EXPECT_TRUE(WriteBytes(sPath, sBytes));
        return sPath;
    }

    CTempDir m_dir;                                          // files of the test
    tagVTVERINFO m_ver = Installed(17, 5, Date(2010, 5, 1, 12, 0, 0));  // installed record
    CDefFile m_def{7, &m_ver};                                  // object under test
};

struct ChecksumCase {
    const char* pszName;       // what the payload is
    std::string sPayload;      // bytes after the header
    uint32_t dwExpected;       // the block sum
};

TEST_F(DefFileTest, checksum_sums_register_crc_of_1024_byte_blocks)
{
    const ChecksumCase cases[] = {
        {"abc", "abc", 0xCADBBE3Du},
        {"1024 zero bytes", std::string(1024, '\0'), 0x104A50D1u},
        {"1500 zero bytes in two blocks", std::string(1500, '\0'), 0x409DB839u},
        {"empty", "", 0u},
        // Several reads' worth, ending inside a block: the sum must not depend on how the file is read.
        {"200 KiB of text and a short block", TextContent(200 * 1024 + 700, 9), DefPayloadChecksum(TextContent(200 * 1024 + 700, 9))},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string sPath = Put("sum.def", RawHeader(DEF_SIGNATURE_DFDF, 0) + c.sPayload);
        ASSERT_EQ(1, m_def.OpenFile(sPath.c_str()));
        tagDEF_HEADER header;
        ASSERT_EQ(1, m_def.ReadHeader(&header));
        EXPECT_EQ(c.dwExpected, m_def.CalculateChecksum());
        EXPECT_EQ(DEF_HEADER_SIZE, lseek(m_def.m_hFile, 0, SEEK_CUR)) << "position restored";
        EXPECT_EQ(c.dwExpected, DefPayloadChecksum(c.sPayload)) << "writer agrees";
        EXPECT_EQ(1, m_def.CloseFile());
    }
}

struct HeaderCase {
    const char* pszName;     // what the file is
    uint32_t dwSignature;    // signature written
    bool bGoodChecksum;      // whether dwChecksum matches the payload
    int nExpected;           // GetHeader's result
};

TEST_F(DefFileTest, get_header_tells_applicable_not_applied_and_invalid)
{
    const HeaderCase cases[] = {
        {"0xDFDF", DEF_SIGNATURE_DFDF, true, DEF_HEADER_APPLICABLE},
        {"0xDEDF", DEF_SIGNATURE_DEDF, true, DEF_HEADER_APPLICABLE},
        {"0xB145B146", DEF_SIGNATURE_B146, true, DEF_HEADER_NOT_APPLIED},
        {"0xB145B145", DEF_SIGNATURE_B145, true, DEF_HEADER_NOT_APPLIED},
        {"0xB145B146 with a wrong checksum", DEF_SIGNATURE_B146, false, DEF_HEADER_INVALID},
        {"0xDFDF with a wrong checksum", DEF_SIGNATURE_DFDF, false, DEF_HEADER_INVALID},
        {"unknown signature", 0x12345678u, true, DEF_HEADER_INVALID},
    };
    const std::string sPayload = TextContent(3000, 1);
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        uint32_t dwSum = DefPayloadChecksum(sPayload) + (c.bGoodChecksum ? 0 : 1);
        std::string sPath = Put("h.def", RawHeader(c.dwSignature, dwSum) + sPayload);
        EXPECT_EQ(c.nExpected, m_def.GetHeader(sPath.c_str()));
        EXPECT_EQ(c.dwSignature, m_def.m_Header.dwSignature) << "the header read is kept";
        EXPECT_EQ(-1, m_def.m_hFile) << "closed again";
    }
}

TEST_F(DefFileTest, get_header_refuses_missing_and_short_files)
{
    EXPECT_EQ(DEF_HEADER_INVALID, m_def.GetHeader(m_dir.Path("absent.def").c_str()));
    EXPECT_EQ(DEF_HEADER_INVALID, m_def.GetHeader(Put("short.def", RawHeader(DEF_SIGNATURE_DFDF, 0).substr(0, 55)).c_str()));
    EXPECT_EQ(DEF_HEADER_INVALID, m_def.GetHeader(nullptr));
}

TEST_F(DefFileTest, header_only_file_validates_with_zero_checksum_but_has_no_archive)
{
    std::string sPath = Put("empty.def", RawHeader(DEF_SIGNATURE_DFDF, 0));
    EXPECT_EQ(DEF_HEADER_APPLICABLE, m_def.GetHeader(sPath.c_str()));
    ASSERT_EQ(1, m_def.OpenFile(sPath.c_str()));
    EXPECT_EQ(0, m_def.GetArjFile(m_dir.Path("files.arj").c_str()));
}

struct PayloadCase {
    size_t nSize;    // payload bytes
    int nExpected;   // GetArjFile's result
};

TEST_F(DefFileTest, get_arj_file_descrambles_exactly_the_first_90_bytes)
{
    const PayloadCase cases[] = {{89, 0}, {90, 1}, {91, 1}, {1500, 1}, {3000, 1}};
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.nSize);
        const std::string sArchive = TextContent(c.nSize, 2);
        const std::string sFile = BuildDefFile(tagDEF_FILE_FIELDS(), sArchive);
        ASSERT_EQ(static_cast<char>(sArchive[0] ^ UPDATE_PAYLOAD_KEY), sFile[DEF_HEADER_SIZE]) << "stored scrambled";
        ASSERT_EQ(1, m_def.OpenFile(Put("p.def", sFile).c_str()));
        const std::string sOut = m_dir.Path("files.arj");
        unlink(sOut.c_str());
        EXPECT_EQ(c.nExpected, m_def.GetArjFile(sOut.c_str()));
        if (c.nExpected == 1) {
            EXPECT_EQ(sArchive, ReadBytes(sOut));
            EXPECT_EQ(static_cast<int>(UPDATE_MODE_PRIVATE), PermissionBits(sOut));
        }
        m_def.CloseFile();
    }
}

TEST_F(DefFileTest, get_arj_file_replaces_a_longer_stale_archive)
{
    const std::string sOut = Put("files.arj", std::string(5000, 'x'));
    const std::string sArchive = TextContent(200, 3);
    ASSERT_EQ(1, m_def.OpenFile(Put("p.def", BuildDefFile(tagDEF_FILE_FIELDS(), sArchive)).c_str()));
    ASSERT_EQ(1, m_def.GetArjFile(sOut.c_str()));
    EXPECT_EQ(sArchive, ReadBytes(sOut)) << "no stale tail after the payload";
}

TEST_F(DefFileTest, get_arj_file_never_writes_through_a_link)
{
    CTempDir outside;
    ASSERT_TRUE(WriteBytes(outside.Path("victim"), "untouched"));
    const std::string sLink = m_dir.Path("files.arj");
    ASSERT_EQ(0, symlink(outside.Path("victim").c_str(), sLink.c_str()));
    ASSERT_EQ(1, m_def.OpenFile(Put("p.def", BuildDefFile(tagDEF_FILE_FIELDS(), TextContent(300, 8))).c_str()));
    EXPECT_EQ(0, m_def.GetArjFile(sLink.c_str()));
    EXPECT_EQ("untouched", ReadBytes(outside.Path("victim")));
}

TEST_F(DefFileTest, get_arj_file_needs_an_open_file_and_a_path)
{
    EXPECT_EQ(0, m_def.GetArjFile(m_dir.Path("files.arj").c_str()));
    EXPECT_FALSE(PathExists(m_dir.Path("files.arj")));
    ASSERT_EQ(1, m_def.OpenFile(Put("p.def", BuildDefFile(tagDEF_FILE_FIELDS(), TextContent(100, 1))).c_str()));
    EXPECT_EQ(0, m_def.GetArjFile(nullptr));
}

TEST_F(DefFileTest, encrypt_buffer_xors_with_the_low_key_byte_and_is_its_own_inverse)
{
    char szBuf[] = "payload";
    EXPECT_EQ(0, m_def.EncryptBuffer(szBuf, 0x1A7, 0));
    EXPECT_EQ(0, m_def.EncryptBuffer(szBuf, 0x1A7, -3));
    EXPECT_STREQ("payload", szBuf);
    EXPECT_EQ(3, m_def.EncryptBuffer(szBuf, 0x1A7, 3));
    EXPECT_EQ(static_cast<char>('p' ^ 0xA7), szBuf[0]);
    EXPECT_EQ('l', szBuf[3]) << "bytes past the length untouched";
    EXPECT_EQ(3, m_def.EncryptBuffer(szBuf, 0xA7, 3));
    EXPECT_STREQ("payload", szBuf);
}

struct VersionCase {
    const char* pszName;          // what is compared
    int nMajor, nMinor;           // installed version (installed date 2010-05-01 12:00:00)
    int nFromMajor, nFromMinor;   // lower bound
    int nToMajor, nToMinor;       // upper bound
    int nDay, nHour, nMinute, nSecond;  // file date in May 2010
    int nExpected;                // CheckVersion's result
};

TEST_F(DefFileTest, check_version_compares_range_then_date)
{
    const VersionCase cases[] = {
        {"same version and date", 17, 5, 17, 5, 17, 5, 1, 12, 0, 0, DEF_VERSION_FITS},
        {"file a second older", 17, 5, 17, 5, 17, 5, 1, 11, 59, 59, DEF_VERSION_OUTDATED},
        {"file newer", 17, 5, 17, 5, 17, 5, 2, 12, 0, 0, DEF_VERSION_FITS},
        {"lower bound above, older date", 17, 5, 17, 6, 17, 9, 1, 0, 0, 0, DEF_VERSION_NEEDS_NEWER},
        {"upper bound below", 17, 5, 16, 0, 17, 4, 1, 12, 0, 0, DEF_VERSION_OUTDATED},
        {"two-digit minor against one-digit major", 17, 5, 9, 40, 17, 5, 1, 12, 0, 0, DEF_VERSION_FITS},
        {"three-digit minor: 1.150 is 1150", 1, 150, 11, 51, 20, 0, 1, 12, 0, 0, DEF_VERSION_NEEDS_NEWER},
        {"three-digit minor inside range", 1, 150, 11, 50, 11, 50, 1, 12, 0, 0, DEF_VERSION_FITS},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const tagVTVERINFO ver = Installed(c.nMajor, c.nMinor, Date(2010, 5, 1, 12, 0, 0));
        CDefFile def(1, &ver);
        def.m_Header.byFromMajor = static_cast<uint8_t>(c.nFromMajor);
        def.m_Header.byFromMinor = static_cast<uint8_t>(c.nFromMinor);
        def.m_Header.byToMajor = static_cast<uint8_t>(c.nToMajor);
        def.m_Header.byToMinor = static_cast<uint8_t>(c.nToMinor);
        def.m_Header.wYear = 2010;
        def.m_Header.byMonth = 5;
        def.m_Header.byDay = static_cast<uint8_t>(c.nDay);
        def.m_Header.byHour = static_cast<uint8_t>(c.nHour);
        def.m_Header.byMinute = static_cast<uint8_t>(c.nMinute);
        def.m_Header.bySecond = static_cast<uint8_t>(c.nSecond);
        EXPECT_EQ(c.nExpected, def.CheckVersion("ignored", nullptr, nullptr));
    }
}

TEST_F(DefFileTest, header_fields_read_by_get_header_drive_version_date_and_restart)
{
    tagDEF_FILE_FIELDS fields;
    fields.byFromMajor = 17;
    fields.byFromMinor = 0;
    fields.byToMajor = 17;
    fields.byToMinor = 9;
    fields.chKind = 'j';
    fields.bRestart = true;
    fields.stDate = Date(2010, 5, 2, 8, 30, 15);
    std::string sPath = Put("f.def", BuildDefFile(fields, TextContent(400, 4)));
    ASSERT_EQ(DEF_HEADER_APPLICABLE, m_def.GetHeader(sPath.c_str()));
    EXPECT_EQ(DEF_VERSION_FITS, m_def.CheckVersion(nullptr, nullptr, nullptr));
    EXPECT_EQ(1, m_def.IsRestartRequired());
    EXPECT_EQ(0, m_def.IsOutBreakUpdate());
    tagVTSYSTEMTIME st = m_def.GetVDBDate();
    tagVTSYSTEMTIME expected = Date(2010, 5, 2, 8, 30, 15);
    EXPECT_EQ(0, memcmp(&expected, &st, sizeof(st))) << "day of week and eighth field 0";
}

TEST_F(DefFileTest, restart_needs_kind_i_or_j_and_the_flag)
{
    const struct {
        char chKind;
        uint8_t bRestart;
        int nExpected;
    } cases[] = {{'i', 1, 1}, {'j', 9, 1}, {'i', 0, 0}, {'d', 1, 0}, {'J', 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chKind);
        m_def.m_Header.byKind = static_cast<uint8_t>(c.chKind);
        m_def.m_Header.bRestart = c.bRestart;
        EXPECT_EQ(c.nExpected, m_def.IsRestartRequired());
    }
}

TEST_F(DefFileTest, local_path_joins_folder_and_name_once)
{
    ASSERT_EQ(1, m_def.SetDefFilePath("abc.def"));
    ASSERT_EQ(1, m_def.SetLocalFilePath("/tmp/dl"));
    EXPECT_STREQ("/tmp/dl/abc.def", m_def.m_szLocalFilePath);
    ASSERT_EQ(1, m_def.SetLocalFilePath("/tmp/dl/"));
    EXPECT_STREQ("/tmp/dl/abc.def", m_def.m_szLocalFilePath);
    EXPECT_EQ(0, m_def.SetLocalFilePath(""));
    EXPECT_EQ(0, m_def.SetLocalFilePath(nullptr));
    const std::string sLong(1024 - 8, 'f');  // with "/" and "abc.def" one byte too long
    EXPECT_EQ(0, m_def.SetLocalFilePath(sLong.c_str()));
    EXPECT_STREQ("/tmp/dl/abc.def", m_def.m_szLocalFilePath) << "a refused path leaves the old one";
    EXPECT_EQ(1, m_def.SetLocalFilePath(sLong.substr(1).c_str()));
}

TEST_F(DefFileTest, names_and_paths_over_1023_characters_are_refused)
{
    EXPECT_EQ(1, m_def.SetDefFilePath(std::string(1023, 'n').c_str()));
    EXPECT_EQ(0, m_def.SetDefFilePath(std::string(1024, 'n').c_str()));
    EXPECT_EQ(0, m_def.SetDefFilePath(nullptr));
    EXPECT_EQ(0, m_def.OpenFile(std::string(1024, 'p').c_str()));
    EXPECT_EQ(-1, m_def.m_hFile);
}

TEST_F(DefFileTest, open_and_close_keep_one_descriptor)
{
    EXPECT_EQ(0, m_def.CloseFile());
    EXPECT_EQ(0, m_def.OpenFile(m_dir.Path("absent").c_str()));
    EXPECT_EQ(-1, m_def.m_hFile);
    std::string sPath = Put("a.def", RawHeader(DEF_SIGNATURE_DFDF, 0));
    ASSERT_EQ(1, m_def.OpenFile(sPath.c_str()));
    int nFirst = m_def.m_hFile;
    ASSERT_EQ(1, m_def.OpenFile(sPath.c_str()));
    EXPECT_EQ(nFirst, m_def.m_hFile) << "the first descriptor was closed and reused";
    EXPECT_STREQ(sPath.c_str(), m_def.m_szOpenPath);
    EXPECT_EQ(1, m_def.CloseFile());
    EXPECT_EQ(0, m_def.CloseFile());
    tagDEF_HEADER header;
    EXPECT_EQ(0, m_def.ReadHeader(&header));
}

TEST(DefFileSlotOrder, virtual_operations_keep_their_slots)
{
    // Other components call definition file objects through the table: the order is binary
    // contract. The virtual destructor takes two entries (complete and deleting) after CloseFile.
    const struct {
        const char* pszName;
        long nOffset;
        int nSlot;
    } cases[] = {
        {"OpenFile", VirtualSlotOffset(&CDefFile::OpenFile), 0},
        {"CloseFile", VirtualSlotOffset(&CDefFile::CloseFile), 1},
        {"ExtractDef", VirtualSlotOffset(&CDefFile::ExtractDef), 4},
        {"ReadHeader", VirtualSlotOffset(&CDefFile::ReadHeader), 5},
        {"EncryptBuffer", VirtualSlotOffset(&CDefFile::EncryptBuffer), 6},
        {"CalculateChecksum", VirtualSlotOffset(&CDefFile::CalculateChecksum), 7},
        {"ValidateChecksum", VirtualSlotOffset(&CDefFile::ValidateChecksum), 8},
        {"ExtractFromFile", VirtualSlotOffset(&CDefFile::ExtractFromFile), 9},
        {"GetArjFile", VirtualSlotOffset(&CDefFile::GetArjFile), 10},
        {"SetDefFilePath", VirtualSlotOffset(&CDefFile::SetDefFilePath), 11},
        {"SetLocalFilePath", VirtualSlotOffset(&CDefFile::SetLocalFilePath), 12},
        {"GetHeader", VirtualSlotOffset(&CDefFile::GetHeader), 13},
        {"CheckVersion", VirtualSlotOffset(&CDefFile::CheckVersion), 14},
        {"IsRestartRequired", VirtualSlotOffset(&CDefFile::IsRestartRequired), 15},
        {"IsOutBreakUpdate", VirtualSlotOffset(&CDefFile::IsOutBreakUpdate), 16},
        {"GetVDBDate", VirtualSlotOffset(&CDefFile::GetVDBDate), 17},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nSlot * static_cast<long>(sizeof(void*)), c.nOffset) << c.pszName;
    EXPECT_TRUE(std::has_virtual_destructor<CDefFile>::value);
    EXPECT_TRUE((std::is_base_of<CDefFile, CNewLatestINXDefFile>::value));
    EXPECT_EQ(sizeof(CDefFile), sizeof(CNewLatestINXDefFile)) << "the outbreak index adds no members";
}

class LatestInxTest : public DefFileTest {
protected:
    CNewLatestINXDefFile m_inx{3, &m_ver};  // object under test
};

TEST_F(LatestInxTest, magic_decides_and_no_checksum_is_read)
{
    const struct {
        const char* pszName;
        std::string sBytes;
        int nExpected;
    } cases[] = {
        {"exactly INXF", "INXF", 1},
        {"INXF and a body", BuildLatestInx(TextContent(500, 5)), 1},
        {"INXG", "INXG", 0},
        {"three bytes", "INX", 0},
        {"lower case", "inxf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_inx.m_Header.dwSignature = 0xFFFFFFFFu;
        EXPECT_EQ(c.nExpected, m_inx.GetHeader(Put("latest.in_", c.sBytes).c_str()));
        EXPECT_EQ(-1, m_inx.m_hFile);
        if (c.nExpected == 1) {
            EXPECT_EQ(0u, m_inx.m_Header.dwSignature) << "header cleared";
        }
    }
    EXPECT_EQ(0, m_inx.GetHeader(m_dir.Path("absent").c_str()));
}

TEST_F(LatestInxTest, extract_copies_the_opened_file_as_latest_inx)
{
    const std::string sBody = BuildLatestInx(TextContent(3000, 6));
    ASSERT_EQ(1, m_inx.OpenFile(Put("dl.inx", sBody).c_str()));
    CTempDir out;
    EXPECT_EQ(1, m_inx.ExtractDef(out.Root().c_str()));
    EXPECT_EQ(sBody, ReadBytes(out.Path("latest.inx")));
    ASSERT_EQ(1, m_inx.OpenFile(Put("dl2.inx", "INXF").c_str()));
    EXPECT_EQ(1, m_inx.ExtractDef((out.Root() + "/").c_str()));
    EXPECT_EQ("INXF", ReadBytes(out.Path("latest.inx"))) << "an existing copy is replaced";
    EXPECT_EQ(0, m_inx.ExtractDef(""));
    EXPECT_EQ(0, m_inx.ExtractDef(nullptr));
}

TEST_F(LatestInxTest, outbreak_index_fits_always_and_keeps_the_installed_date)
{
    m_inx.m_Header.byFromMajor = 99;
    EXPECT_EQ(DEF_VERSION_FITS, m_inx.CheckVersion(nullptr, nullptr, nullptr));
    EXPECT_EQ(1, m_inx.IsOutBreakUpdate());
    m_inx.m_Header.byKind = 'i';
    m_inx.m_Header.bRestart = 1;
    EXPECT_EQ(0, m_inx.IsRestartRequired());
    tagVTSYSTEMTIME st = m_inx.GetVDBDate();
    EXPECT_EQ(0, memcmp(&m_ver.stDate, &st, sizeof(st)));
    std::unique_ptr<CDefFile> pBase(new CNewLatestINXDefFile(1, &m_ver));
    EXPECT_EQ(1, pBase->IsOutBreakUpdate()) << "reached through the base class";
}

TEST_F(DefFileTest, clean_folder_keeps_dot_names_and_non_empty_folders)
{
    CTempDir outside;
    const std::string sTarget = outside.Path("target");
    ASSERT_TRUE(WriteBytes(sTarget, "keep"));
    ASSERT_EQ(0, chmod(sTarget.c_str(), 0600));
    ASSERT_TRUE(WriteBytes(m_dir.Path("a.dat"), "a"));
    ASSERT_TRUE(WriteBytes(m_dir.Path("B.DAT"), "b"));
    ASSERT_TRUE(WriteBytes(m_dir.Path(".keep"), "k"));
    ASSERT_EQ(0, chmod(m_dir.Path("a.dat").c_str(), 0400));
    ASSERT_EQ(0, mkdir(m_dir.Path("empty").c_str(), 0700));
    ASSERT_EQ(0, mkdir(m_dir.Path("full").c_str(), 0700));
    ASSERT_TRUE(WriteBytes(m_dir.Path("full/inner"), "i"));
    ASSERT_EQ(0, symlink(sTarget.c_str(), m_dir.Path("link").c_str()));
    EXPECT_EQ(1, CDefFile::CleanFolder(m_dir.Root().c_str()));
    EXPECT_EQ((std::vector<std::string>{".keep", "full"}), ListFolder(m_dir.Root()));
    EXPECT_EQ("keep", ReadBytes(sTarget)) << "a link is removed, its target not";
    EXPECT_EQ(0600, PermissionBits(sTarget)) << "the link's target keeps its bits";
    EXPECT_EQ(0, CDefFile::CleanFolder(m_dir.Path("absent").c_str()));
    EXPECT_EQ(0, CDefFile::CleanFolder(nullptr));
}

// Unpacking a whole definition file through the product modules.
class ExtractDefTest : public DefFileTest {
protected:
    void SetUp() override { ASSERT_TRUE(m_modules.Loaded()); }

    // A definition file of an arj-made archive of the files.
    std::string DefOf(const std::map<std::string, std::string>& files, const std::string& sFrom = "",
                      const std::string& sTo = "")
    {
        std::string sArchive = MakeArjArchive(m_work.Root(), "pack.arj", 1, files);
        EXPECT_FALSE(sArchive.empty());
        if (!sFrom.empty()) {
            EXPECT_TRUE(PatchStoredName(sArchive, sFrom, sTo));
        }
        return BuildDefFile(tagDEF_FILE_FIELDS(), sArchive);
    }

    CModuleInstall m_modules;  // platform and archive modules loaded
    CTempDir m_work;        // where arj builds its archives
    CTempDir m_out;         // the extraction folder
};

TEST_F(ExtractDefTest, unpacks_entries_under_lower_case_names_and_removes_the_archive)
{
    const std::string sBig = TextContent(20000, 7);
    ASSERT_EQ(1, m_def.OpenFile(Put("u.def", DefOf({{"ENGINE.DAT", sBig}, {"notes.txt", "n\n"}})).c_str()));
    EXPECT_EQ(1, m_def.ExtractDef(m_out.Root().c_str()));
    EXPECT_EQ((std::vector<std::string>{"engine.dat", "notes.txt"}), ListFolder(m_out.Root()));
    EXPECT_EQ(sBig, ReadBytes(m_out.Path("engine.dat")));
    EXPECT_EQ("n\n", ReadBytes(m_out.Path("notes.txt")));
}

TEST_F(ExtractDefTest, failed_unpacking_empties_the_folder_except_dot_names)
{
    const std::string sOut = m_out.Path("defext");  // "../" of it lands in m_out
    ASSERT_EQ(0, mkdir(sOut.c_str(), 0700));
    ASSERT_TRUE(WriteBytes(sOut + "/.hold", "h"));
    ASSERT_TRUE(WriteBytes(sOut + "/earlier.dat", "from an earlier file"));
    const std::string sHostile = DefOf({{"aaaa", "first"}, {"qqqqqqqq", "escape"}}, "qqqqqqqq", "../qqqqq");
    const std::string sShort = BuildDefFile(tagDEF_FILE_FIELDS(), TextContent(89, 1));
    for (const std::string& sFile : {sHostile, sShort}) {
        ASSERT_EQ(1, m_def.OpenFile(Put("bad.def", sFile).c_str()));
        EXPECT_EQ(0, m_def.ExtractDef(sOut.c_str()));
        EXPECT_EQ((std::vector<std::string>{".hold"}), ListFolder(sOut));
        EXPECT_EQ((std::vector<std::string>{"defext"}), ListFolder(m_out.Root())) << "nothing escaped";
        m_def.CloseFile();
    }
}

TEST_F(ExtractDefTest, extract_def_needs_a_folder)
{
    ASSERT_EQ(1, m_def.OpenFile(Put("u.def", DefOf({{"a", "a"}})).c_str()));
    EXPECT_EQ(0, m_def.ExtractDef(nullptr));
    EXPECT_EQ(0, m_def.ExtractDef(""));
    EXPECT_EQ(0, m_def.ExtractFromFile(nullptr, m_out.Root().c_str()));
    EXPECT_EQ(0, m_def.ExtractFromFile(m_dir.Path("u.def").c_str(), nullptr));
}

} // namespace
