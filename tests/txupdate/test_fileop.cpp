// Transactional file operations: folder removal, flushed and verified copies, backup copy info,
// temporary names, flushing, and the consistency check of the committed backup.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bkmdata.h"
#include "fileop.h"
#include "helper_txfixture.h"
#include "md5lib.h"
#include "txupdate.h"
#include "uniquefn.h"
#include "update_config.h"

namespace {

class FileOpTest : public ::testing::Test {
protected:
    std::string File(const std::string& strName) const { return m_install.File(strName); }

    TxInstallFolder m_install; // scratch install folder, process-wide while the test runs
};

// ---- TxUpdRemoveDirectory ----

TEST_F(FileOpTest, remove_directory_takes_read_only_files_and_nested_folders)
{
    std::string strTop = File("tree");
    ASSERT_EQ(mkdir(strTop.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((strTop + "/nested").c_str(), 0500), 0);
    ASSERT_TRUE(WriteBytes(strTop + "/readonly.dat", "r"));
    ASSERT_EQ(chmod((strTop + "/readonly.dat").c_str(), 0444), 0);
    ASSERT_TRUE(WriteBytes(strTop + "/nested/inner.dat", "i"));
    EXPECT_TRUE(TxUpdRemoveDirectory((strTop + "/").c_str())) << "a final slash is accepted";
    EXPECT_FALSE(PathExists(strTop));
    EXPECT_TRUE(TxUpdRemoveDirectory(strTop.c_str())) << "a missing folder is removed already";
    EXPECT_FALSE(TxUpdRemoveDirectory(nullptr));
}

TEST_F(FileOpTest, remove_directory_removes_links_but_never_what_they_point_to)
{
    std::string strOutside = File("outside");
    ASSERT_EQ(mkdir(strOutside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(strOutside + "/keep.dat", "keep"));
    ASSERT_EQ(chmod((strOutside + "/keep.dat").c_str(), 0640), 0);
    std::string strTop = File("tree");
    ASSERT_EQ(mkdir(strTop.c_str(), 0777), 0);
    ASSERT_EQ(symlink(strOutside.c_str(), (strTop + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((strOutside + "/keep.dat").c_str(), (strTop + "/filelink").c_str()), 0);
    EXPECT_TRUE(TxUpdRemoveDirectory(strTop.c_str()));
    EXPECT_FALSE(PathExists(strTop));
    EXPECT_EQ(ReadBytes(strOutside + "/keep.dat"), "keep");
    EXPECT_EQ(ModeBits(strOutside + "/keep.dat"), 0640) << "no chmod through a link";

    std::string strTopLink = File("toplink");
    for (const std::string& strGiven : {strTopLink, strTopLink + "/", strTopLink + "//"}) {
        SCOPED_TRACE(strGiven);
        ASSERT_EQ(symlink(strOutside.c_str(), strTopLink.c_str()), 0);
        EXPECT_TRUE(TxUpdRemoveDirectory(strGiven.c_str()));
        EXPECT_FALSE(PathExists(strTopLink));
        EXPECT_EQ(ReadBytes(strOutside + "/keep.dat"), "keep");
    }
}

TEST_F(FileOpTest, remove_directory_refuses_a_regular_file)
{
    ASSERT_TRUE(WriteBytes(File("plain.dat"), "x"));
    EXPECT_FALSE(TxUpdRemoveDirectory(File("plain.dat").c_str()));
    EXPECT_TRUE(PathExists(File("plain.dat")));
}

// ---- TxUpdCopyFile ----

TEST_F(FileOpTest, copy_creates_0600_and_copies_more_than_one_chunk_exactly)
{
    std::string strContent;
    for (int i = 0; i < 10000; ++i)
        strContent += static_cast<char>(i * 7);
    ASSERT_TRUE(WriteBytes(File("src.dat"), strContent));
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("dst.dat").c_str(), 1), 1);
    EXPECT_EQ(ReadBytes(File("dst.dat")), strContent);
    EXPECT_EQ(ModeBits(File("dst.dat")), UPDATE_MODE_PRIVATE);
    ASSERT_TRUE(WriteBytes(File("empty.dat"), ""));
    EXPECT_EQ(TxUpdCopyFile(File("empty.dat").c_str(), File("empty2.dat").c_str(), 1), 1);
    EXPECT_EQ(ReadBytes(File("empty2.dat")), "");
}

TEST_F(FileOpTest, exclusive_copy_onto_an_existing_file_leaves_it_untouched)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "new"));
    ASSERT_TRUE(WriteBytes(File("dst.dat"), "old content"));
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("dst.dat").c_str(), 1), 0);
    EXPECT_EQ(ReadBytes(File("dst.dat")), "old content");
}

TEST_F(FileOpTest, overwriting_copy_replaces_content_and_keeps_permission_bits)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "new"));
    ASSERT_TRUE(WriteBytes(File("dst.dat"), "old content"));
    ASSERT_EQ(chmod(File("dst.dat").c_str(), 0640), 0);
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("dst.dat").c_str(), 0), 1);
    EXPECT_EQ(ReadBytes(File("dst.dat")), "new");
    EXPECT_EQ(ModeBits(File("dst.dat")), 0640);
}

TEST_F(FileOpTest, failed_copies_create_nothing)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "data"));
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("nofolder/dst.dat").c_str(), 0), 0);
    EXPECT_FALSE(PathExists(File("nofolder")));
    EXPECT_EQ(TxUpdCopyFile(File("missing.dat").c_str(), File("dst.dat").c_str(), 0), 0);
    EXPECT_FALSE(PathExists(File("dst.dat")));
    ASSERT_EQ(mkdir(File("folder").c_str(), 0777), 0);
    EXPECT_EQ(TxUpdCopyFile(File("folder").c_str(), File("dst.dat").c_str(), 0), 0) << "a folder is no source";
    EXPECT_FALSE(PathExists(File("dst.dat")));
    EXPECT_EQ(TxUpdCopyFile(nullptr, File("dst.dat").c_str(), 0), 0);
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), nullptr, 0), 0);
}

TEST_F(FileOpTest, copy_never_writes_through_a_link)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "data"));
    ASSERT_TRUE(WriteBytes(File("victim.dat"), "victim"));
    ASSERT_EQ(symlink(File("victim.dat").c_str(), File("link.dat").c_str()), 0);
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("link.dat").c_str(), 0), 0);
    EXPECT_EQ(ReadBytes(File("victim.dat")), "victim");
}

TEST_F(FileOpTest, a_copy_whose_flush_fails_is_deleted)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "data"));
    TxScopedFault fault(TxFault::Fsync, 0);
    EXPECT_EQ(TxUpdCopyFile(File("src.dat").c_str(), File("dst.dat").c_str(), 0), 0);
    EXPECT_EQ(fault.Failed(), 1);
    EXPECT_FALSE(PathExists(File("dst.dat")));
}

TEST_F(FileOpTest, copy_does_not_follow_a_link_in_the_transaction_folder)
{
    ASSERT_TRUE(WriteBytes(File("secret.dat"), "secret"));
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(symlink(File("secret.dat").c_str(), m_install.Tx("copy.dat").c_str()), 0);
    EXPECT_EQ(TxUpdCopyFile(m_install.Tx("copy.dat").c_str(), File("out.dat").c_str(), 0), 0);
    ASSERT_EQ(symlink(File("secret.dat").c_str(), File("installed_link.dat").c_str()), 0);
    EXPECT_EQ(TxUpdCopyFile(File("installed_link.dat").c_str(), File("out.dat").c_str(), 0), 1)
        << "an installed file may be a link";
}

// ---- TxUpdCopyAndVerifyFile ----

TEST_F(FileOpTest, verified_copy_checks_the_given_or_the_source_digest)
{
    ASSERT_TRUE(WriteBytes(File("src.dat"), "payload"));
    unsigned char abyDigest[16];
    ASSERT_TRUE(GetMD5(File("src.dat").c_str(), abyDigest));
    EXPECT_TRUE(TxUpdCopyAndVerifyFile(File("src.dat").c_str(), File("a.dat").c_str(), abyDigest));
    EXPECT_TRUE(TxUpdCopyAndVerifyFile(File("src.dat").c_str(), File("b.dat").c_str(), nullptr));
    EXPECT_EQ(ReadBytes(File("b.dat")), "payload");

    unsigned char abyWrong[16];
    memcpy(abyWrong, abyDigest, sizeof(abyWrong));
    abyWrong[0] ^= 0xFF;
    EXPECT_FALSE(TxUpdCopyAndVerifyFile(File("src.dat").c_str(), File("c.dat").c_str(), abyWrong));
    EXPECT_EQ(ReadBytes(File("c.dat")), "payload") << "the unverified copy stays";
    EXPECT_FALSE(TxUpdCopyAndVerifyFile(File("missing.dat").c_str(), File("d.dat").c_str(), nullptr));
    EXPECT_FALSE(PathExists(File("d.dat")));
    EXPECT_FALSE(TxUpdCopyAndVerifyFile(nullptr, File("d.dat").c_str(), nullptr));
}

// ---- GetBkupFileInfo ----

TEST_F(FileOpTest, backup_file_info_fills_size_and_digest_only)
{
    ASSERT_TRUE(WriteBytes(File("copy.dat"), "twelve bytes"));
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    memset(&stRecord, 0x5A, sizeof(stRecord));
    tagTXUPD_BKUPMDATA_FILEINFO stBefore = stRecord;
    ASSERT_TRUE(GetBkupFileInfo(File("copy.dat").c_str(), &stRecord));
    EXPECT_EQ(stRecord.dwSize, 12u);
    unsigned char abyDigest[16];
    ASSERT_TRUE(GetMD5(File("copy.dat").c_str(), abyDigest));
    EXPECT_EQ(memcmp(stRecord.byDigest, abyDigest, 16), 0);
    EXPECT_EQ(memcmp(&stRecord.dwFlags, &stBefore.dwFlags, offsetof(tagTXUPD_BKUPMDATA_FILEINFO, byDigest) - 4), 0);

    EXPECT_FALSE(GetBkupFileInfo(File("missing.dat").c_str(), &stRecord));
    EXPECT_EQ(stRecord.dwSize, 4294967295u);
    EXPECT_FALSE(GetBkupFileInfo(nullptr, &stRecord));
    EXPECT_FALSE(GetBkupFileInfo(File("copy.dat").c_str(), nullptr));
}

// ---- SyncPath ----

TEST_F(FileOpTest, sync_path_flushes_files_and_folders_but_not_links)
{
    ASSERT_TRUE(WriteBytes(File("a.dat"), "a"));
    EXPECT_TRUE(SyncPath(File("a.dat").c_str()));
    EXPECT_TRUE(SyncPath(m_install.Path().c_str()));
    EXPECT_TRUE(SyncFolder(m_install.Path().c_str()));
    ASSERT_EQ(symlink(File("a.dat").c_str(), File("link").c_str()), 0);
    EXPECT_FALSE(SyncPath(File("link").c_str()));
    EXPECT_FALSE(SyncPath(File("missing").c_str()));
    EXPECT_FALSE(SyncPath(nullptr));
    TxScopedFault fault(TxFault::Fsync, 0);
    EXPECT_FALSE(SyncPath(File("a.dat").c_str()));
}

// ---- GetMyUniqueFileName ----

// The name GetMyUniqueFileName starts from when called within the current second.
std::string StartName(const std::string& strFolder, time_t tNow)
{
    srand(static_cast<unsigned int>(tNow));
    char szName[32];
    snprintf(szName, sizeof(szName), "vtupd%06X.tmp", static_cast<unsigned int>(rand()) & 0xFFFFFFu);
    return strFolder + szName;
}

TEST_F(FileOpTest, unique_name_has_the_temporary_form_and_adds_a_missing_slash)
{
    std::string strFolder = m_install.Path().substr(0, m_install.Path().size() - 1); // no final "/"
    char szName[260];
    ASSERT_TRUE(GetMyUniqueFileName(strFolder.c_str(), "vtupd", "tmp", szName, sizeof(szName)));
    std::string strName = szName;
    ASSERT_EQ(strName.size(), m_install.Path().size() + 5 + 6 + 4);
    EXPECT_EQ(strName.substr(0, m_install.Path().size() + 5), m_install.Path() + "vtupd");
    EXPECT_EQ(strName.find_first_not_of("0123456789ABCDEF", m_install.Path().size() + 5), strName.size() - 4);
    EXPECT_EQ(strName.substr(strName.size() - 4), ".tmp");
    EXPECT_FALSE(PathExists(strName)) << "chosen, not created";
}

TEST_F(FileOpTest, unique_name_skips_a_taken_start_number)
{
    for (int nTry = 0; nTry < 5; ++nTry) {
        time_t tBefore = time(nullptr);
        std::string strTaken = StartName(m_install.Path(), tBefore);
        ASSERT_TRUE(WriteBytes(strTaken, "taken"));
        char szName[260];
        ASSERT_TRUE(GetMyUniqueFileName(m_install.Path().c_str(), "vtupd", "tmp", szName, sizeof(szName)));
        if (time(nullptr) != tBefore) {
            unlink(strTaken.c_str());
            continue; // the second changed in between; the start number is another one
        }
        unsigned int nTaken = static_cast<unsigned int>(strtoul(strTaken.substr(strTaken.size() - 10, 6).c_str(), nullptr, 16));
        char szExpected[32];
        snprintf(szExpected, sizeof(szExpected), "vtupd%06X.tmp", (nTaken + 1) & 0xFFFFFFu);
        EXPECT_EQ(std::string(szName), m_install.Path() + szExpected);
        return;
    }
    GTEST_SKIP() << "the clock moved to the next second in every try";
}

TEST_F(FileOpTest, unique_name_refuses_what_does_not_fit_or_is_missing)
{
    char szName[260];
    std::string strLong(250, 'f');
    EXPECT_FALSE(GetMyUniqueFileName(strLong.c_str(), "vtupd", "tmp", szName, sizeof(szName)));
    EXPECT_FALSE(GetMyUniqueFileName(m_install.Path().c_str(), "vtupd", "tmp", szName, 10)) << "size honoured";
    EXPECT_FALSE(GetMyUniqueFileName(nullptr, "vtupd", "tmp", szName, sizeof(szName)));
    EXPECT_FALSE(GetMyUniqueFileName(m_install.Path().c_str(), nullptr, "tmp", szName, sizeof(szName)));
    EXPECT_FALSE(GetMyUniqueFileName(m_install.Path().c_str(), "vtupd", nullptr, szName, sizeof(szName)));
    EXPECT_FALSE(GetMyUniqueFileName(m_install.Path().c_str(), "vtupd", "tmp", nullptr, sizeof(szName)));
}

// ---- IsBackupConsistent ----

class BackupConsistencyTest : public FileOpTest {
protected:
    // Backs up installed files straight into "bkup" (no object given).
    void BackUp(const std::string& strName, const std::string& strContent)
    {
        ASSERT_TRUE(WriteBytes(File(strName), strContent));
        unsigned int dwError = 0;
        ASSERT_TRUE(TxUpdAddToBackup(nullptr, File(strName).c_str(), &dwError)) << dwError;
    }
    std::string Copy(const std::string& strName) const { return m_install.Tx("bkup/" + strName); }
    unsigned char Check()
    {
        unsigned char byConsistent = 7;
        EXPECT_TRUE(IsBackupConsistent(&byConsistent));
        return byConsistent;
    }
    bool DamagedFlag()
    {
        CBkupMDataFile file;
        unsigned char byCorrupt = 0;
        EXPECT_TRUE(file.Open(TXUPD_FOLDER_BACKUP));
        EXPECT_TRUE(file.IsBackupCorrupt(&byCorrupt));
        return byCorrupt == 1;
    }
};

TEST_F(BackupConsistencyTest, an_empty_or_missing_backup_is_consistent)
{
    EXPECT_EQ(Check(), 1);
    EXPECT_TRUE(PathExists(m_install.Tx("bkup/bkmdata.dat")));
    EXPECT_FALSE(IsBackupConsistent(nullptr));
}

TEST_F(BackupConsistencyTest, removed_and_added_records_are_not_looked_at)
{
    unsigned int dwError = 0;
    ASSERT_TRUE(TxUpdAddToBackup(nullptr, File("added.dat").c_str(), &dwError)) << "flag 2, no copy";
    BackUp("removed.dat", "old");
    ASSERT_TRUE(TxUpdRemoveFromBackup("removed.dat", &dwError));
    ASSERT_FALSE(PathExists(Copy("removed.dat")));
    EXPECT_EQ(Check(), 1);
    EXPECT_FALSE(DamagedFlag());
}

TEST_F(BackupConsistencyTest, a_changed_copy_marks_the_backup_damaged_for_good)
{
    BackUp("a.dat", "alpha");
    BackUp("b.dat", "beta");
    EXPECT_EQ(Check(), 1);
    ASSERT_TRUE(WriteBytes(Copy("b.dat"), "BETA"));
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(DamagedFlag());
    ASSERT_TRUE(WriteBytes(Copy("b.dat"), "beta"));
    EXPECT_EQ(Check(), 0) << "the damaged flag stays once set";
}

TEST_F(BackupConsistencyTest, a_missing_copy_is_damage)
{
    BackUp("a.dat", "alpha");
    ASSERT_EQ(unlink(Copy("a.dat").c_str()), 0);
    EXPECT_EQ(Check(), 0);
}

TEST_F(BackupConsistencyTest, a_link_with_the_right_content_is_no_copy)
{
    BackUp("a.dat", "alpha");
    ASSERT_EQ(rename(Copy("a.dat").c_str(), File("elsewhere.dat").c_str()), 0);
    ASSERT_EQ(symlink(File("elsewhere.dat").c_str(), Copy("a.dat").c_str()), 0);
    EXPECT_EQ(Check(), 0);
}

TEST_F(BackupConsistencyTest, an_unreadable_record_means_the_check_cannot_be_made)
{
    BackUp("a.dat", "alpha");
    std::string strMeta = m_install.Tx("bkup/bkmdata.dat");
    std::string strBytes = ReadBytes(strMeta);
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    memset(stRecord.szFileName, 'n', sizeof(stRecord.szFileName)); // no terminator
    std::string strStored = ScrambleBytes(std::string(reinterpret_cast<const char*>(&stRecord), sizeof(stRecord)),
                                          UPDATE_METADATA_KEY_BYTE);
    strBytes += strStored;
    StoreU32(strBytes, 61, Crc32Of(strBytes.substr(133)));
    ASSERT_TRUE(WriteBytes(strMeta, strBytes));
    unsigned char byConsistent = 7;
    EXPECT_FALSE(IsBackupConsistent(&byConsistent));
    EXPECT_FALSE(DamagedFlag()) << "not taken for damage either";
}

} // namespace
