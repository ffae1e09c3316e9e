// Backup copies made ahead of the recording walk: the backup is the one a walk making every copy
// itself builds, a failure stops it at the same element, and the copies ahead stay near the walk.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include "bkmdata.h"
#include "helper_tx2.h"
#include "txupdate.h"
#include "txupdmgr.h"

using namespace tx2;

namespace {

// Slot 1 through a function of its own: the manager then makes no copy ahead.
bool AddToBackupItself(CBkupMDataFile* pObject, const char* pszPath, unsigned int* pdwError)
{
    return TxUpdAddToBackup(pObject, pszPath, pdwError);
}

// What a backup under construction holds: each record in order with its copy's bytes.
std::vector<std::string> BackupUnderConstruction(const InstallFolder& install)
{
    std::vector<std::string> vecHeld;
    CBkupMDataFile bkFile;
    EXPECT_TRUE(bkFile.Open(TXUPD_FOLDER_TMPBACKUP));
    for (unsigned int i = 0; i < bkFile.GetRecordCount(); ++i) {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        EXPECT_TRUE(bkFile.Read(i, &stRecord));
        std::string sCopy = install.File(std::string("txbkup/tmpbkup/") + stRecord.szFileName);
        vecHeld.push_back(std::string(stRecord.szFileName) + " flags " + std::to_string(stRecord.dwFlags) + " size " +
                          std::to_string(stRecord.dwSize) + " digest " +
                          std::string(reinterpret_cast<const char*>(stRecord.byDigest), 16) + " copy " +
                          (Exists(sCopy) ? ReadFile(sCopy) : "<none>"));
    }
    return vecHeld;
}

class BackupAheadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, m_mgr.InitTxUpdate(m_install.Path().c_str())); }

    // Lists n installed files f000.dat...; every seventh is absent and every eleventh lies in a subfolder.
    void ListFiles(int n)
    {
        ASSERT_EQ(0, mkdir(m_install.File("sub").c_str(), 0777));
        WriteFile(m_source.File("new"), std::string(64 * 1024, 'n')); // large enough to be copied ahead
        for (int i = 0; i < n; ++i) {
            char szName[32];
            snprintf(szName, sizeof(szName), i % 11 == 5 ? "sub/f%03d.dat" : "f%03d.dat", i);
            if (i % 7 != 3)
                WriteFile(m_install.File(szName), "installed " + std::string(static_cast<size_t>(i) * 37, 'x'));
            (i % 2 == 0 ? m_first : m_second).push_back(MakeCopyData(m_source.File("new"), m_install.File(szName)));
        }
    }

    InstallFolder m_install;
    ScratchFolder m_source;
    CTxUpdMgr m_mgr;
    std::vector<tagTXUPD_FILE_COPY_DATA> m_first;
    std::vector<tagTXUPD_FILE_COPY_DATA> m_second;
};

TEST_F(BackupAheadTest, backup_is_the_one_the_walk_makes_alone)
{
    ListFiles(300);
    ASSERT_EQ(1, m_mgr.AddToBackUpDB(m_first, m_second));
    std::vector<std::string> vecAhead = BackupUnderConstruction(m_install);
    m_mgr.m_pfnTxUpdAddToBackup = AddToBackupItself;
    ASSERT_EQ(1, m_mgr.AddToBackUpDB(m_first, m_second));
    EXPECT_EQ(BackupUnderConstruction(m_install), vecAhead);
    EXPECT_EQ(300u - 300u / 11, vecAhead.size()) << "subfolder files are skipped";
}

TEST_F(BackupAheadTest, failure_stops_at_its_element_and_copies_ahead_stay_near_it)
{
    ListFiles(300);
    // Position 40 of the walk (the first list's 41st element) cannot be copied: a folder stands there.
    std::string sBlocked = m_first[40].szDestinationPath;
    unlink(sBlocked.c_str());
    ASSERT_EQ(0, mkdir(sBlocked.c_str(), 0777));
    ASSERT_EQ(0, m_mgr.AddToBackUpDB(m_first, m_second));
    std::vector<std::string> vecRecords = BackupUnderConstruction(m_install);
    int nBefore = 0;
    for (int i = 0; i < 40; ++i)
        nBefore += strstr(m_first[static_cast<size_t>(i)].szDestinationPath, "/sub/") == nullptr;
    EXPECT_EQ(static_cast<size_t>(nBefore), vecRecords.size()) << "the elements before the failing one are recorded";
    std::vector<tagTXUPD_FILE_COPY_DATA> vecFar(m_first.begin() + 120, m_first.end());
    vecFar.insert(vecFar.end(), m_second.begin(), m_second.end());
    for (const tagTXUPD_FILE_COPY_DATA& stFar : vecFar) {
        const char* pszName = strrchr(stFar.szDestinationPath, '/') + 1;
        EXPECT_FALSE(Exists(m_install.File(std::string("txbkup/tmpbkup/") + pszName))) << pszName;
    }
}

TEST_F(BackupAheadTest, name_listed_again_in_another_case_keeps_the_first_copy)
{
    WriteFile(m_source.File("new"), std::string(64 * 1024, 'n')); // large enough to be copied ahead
    WriteFile(m_source.File("small"), "small");                     // too small to be copied ahead
    // The first file takes the walk a while, so that copies ahead would have been made meanwhile.
    const std::string sFirst = "installed Mixed" + std::string(4 * 1024 * 1024, 'M');
    WriteFile(m_install.File("Mixed.dat"), sFirst);
    WriteFile(m_install.File("mixed.dat"), "installed mixed");
    for (const char* pszFirst : {"new", "small"}) {
        m_first = {MakeCopyData(m_source.File(pszFirst), m_install.File("Mixed.dat")),
                   MakeCopyData(m_source.File("new"), m_install.File("mixed.dat"))};
        EXPECT_EQ(0, m_mgr.AddToBackUpDB(m_first, m_second)) << "the second name has a record already";
        EXPECT_TRUE(ReadFile(m_install.File("txbkup/tmpbkup/Mixed.dat")) == sFirst) << pszFirst;
        EXPECT_FALSE(Exists(m_install.File("txbkup/tmpbkup/mixed.dat"))) << pszFirst;
    }
}

} // namespace
