// Install folder, folder layout and feature switch; the exported operations on the backup (build,
// add, remove, commit rotation, delete) and on the rollback metadata file (status, delete).
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bkmdata.h"
#include "global.h"
#include "helper_txfixture.h"
#include "md5lib.h"
#include "rbmdata.h"
#include "txupdate.h"
#include "txupdate_api.h"
#include "update_config.h"

namespace {

// Error code value that no operation sets: shows that a code was left alone.
constexpr unsigned int UNTOUCHED = 0xC0DE;

// Saves the install folder and restores it on destruction.
class InstallFolderGuard {
public:
    InstallFolderGuard() { memcpy(m_szSaved, g_szVantrelPath, sizeof(m_szSaved)); }
    ~InstallFolderGuard() { memcpy(g_szVantrelPath, m_szSaved, sizeof(m_szSaved)); }

private:
    char m_szSaved[260]; // the install folder found at construction
};

// ---- TxUpdSetVantrelPath and GetVantrelPath ----

struct FolderCase {
    const char* pszWhat;  // the case
    std::string strInput; // folder text given
    bool bAccepted;       // TxUpdSetVantrelPath's result
    std::string strStored; // the install folder afterwards ("" = the previous one stays)
};

TEST(InstallFolder, set_appends_a_final_slash_and_refuses_what_does_not_fit)
{
    InstallFolderGuard guard;
    const std::string str257 = "/" + std::string(256, 'a'); // 257 characters, no final slash
    const std::vector<FolderCase> vecCases = {
        {"no final slash", "/opt/app", true, "/opt/app/"},
        {"final slash", "/opt/app/", true, "/opt/app/"},
        {"258 without slash", str257 + "b", true, str257 + "b/"},
        {"259 with slash", str257 + "b/", true, str257 + "b/"},
        {"259 without slash", str257 + "bc", false, ""},
        {"260 characters", str257 + "bc/", false, ""},
        {"empty", "", false, ""},
    };
    for (const FolderCase& stCase : vecCases) {
        SCOPED_TRACE(stCase.pszWhat);
        ASSERT_TRUE(TxUpdSetVantrelPath("/previous/"));
        EXPECT_EQ(TxUpdSetVantrelPath(stCase.strInput.c_str()), stCase.bAccepted);
        EXPECT_EQ(std::string(g_szVantrelPath), stCase.bAccepted ? stCase.strStored : std::string("/previous/"));
    }
    EXPECT_FALSE(TxUpdSetVantrelPath(nullptr));
}

TEST(InstallFolder, get_needs_room_for_the_terminator_and_leaves_a_short_buffer_alone)
{
    InstallFolderGuard guard;
    ASSERT_TRUE(TxUpdSetVantrelPath("/opt/app"));
    char szExact[10];
    ASSERT_TRUE(GetVantrelPath(szExact, sizeof(szExact)));
    EXPECT_STREQ(szExact, "/opt/app/");
    char szShort[9];
    memset(szShort, 'z', sizeof(szShort));
    EXPECT_FALSE(GetVantrelPath(szShort, sizeof(szShort)));
    EXPECT_EQ(std::string(szShort, sizeof(szShort)), std::string(9, 'z'));
    EXPECT_FALSE(GetVantrelPath(nullptr, 10));
    EXPECT_FALSE(GetVantrelPath(szExact, 0));
    g_szVantrelPath[0] = '\0';
    ASSERT_TRUE(GetVantrelPath(szExact, sizeof(szExact))) << "an unset folder is an empty text";
    EXPECT_STREQ(szExact, "");
}

// ---- GetFolderPath ----

TEST(FolderPath, kinds_form_the_transaction_backup_and_new_backup_folders)
{
    InstallFolderGuard guard;
    ASSERT_TRUE(TxUpdSetVantrelPath("/opt/app"));
    char szPath[260];
    const std::vector<std::pair<unsigned char, std::string>> vecKinds = {
        {1, "/opt/app/txbkup"}, {2, "/opt/app/txbkup/bkup"}, {3, "/opt/app/txbkup/tmpbkup"}};
    for (const auto& kind : vecKinds) {
        ASSERT_TRUE(GetFolderPath(szPath, sizeof(szPath), kind.first, 0));
        EXPECT_EQ(std::string(szPath), kind.second);
    }
    EXPECT_FALSE(GetFolderPath(szPath, sizeof(szPath), 0, 0));
    EXPECT_FALSE(GetFolderPath(szPath, sizeof(szPath), 4, 0));
    EXPECT_FALSE(GetFolderPath(szPath, 20, 2, 0)) << "20 characters do not fit 19";
    EXPECT_TRUE(GetFolderPath(szPath, 21, 2, 0));
    EXPECT_FALSE(GetFolderPath(nullptr, 260, 1, 0));
}

TEST(FolderPath, create_makes_the_folder_and_resets_its_bits_to_the_folder_bits)
{
    TxInstallFolder install;
    char szPath[260];
    ASSERT_TRUE(GetFolderPath(szPath, sizeof(szPath), 3, 1));
    EXPECT_EQ(ModeBits(install.Tx("tmpbkup")), UPDATE_MODE_FOLDER);
    ASSERT_EQ(chmod(install.Tx("tmpbkup").c_str(), 0700), 0);
    ASSERT_TRUE(GetFolderPath(szPath, sizeof(szPath), 3, 1));
    EXPECT_EQ(ModeBits(install.Tx("tmpbkup")), UPDATE_MODE_FOLDER);
}

TEST(FolderPath, a_transaction_folder_that_is_a_link_is_refused)
{
    TxInstallFolder install;
    ASSERT_EQ(mkdir(install.File("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(install.File("elsewhere").c_str(), install.Tx().c_str()), 0);
    char szPath[260];
    EXPECT_FALSE(GetFolderPath(szPath, sizeof(szPath), 2, 1));
    EXPECT_FALSE(PathExists(install.File("elsewhere/bkup")));
    EXPECT_EQ(ModeBits(install.File("elsewhere")), 0700);
}

// ---- IsExcludedPath ----

TEST(ExcludedPath, only_files_directly_in_the_install_folder_are_not_excluded)
{
    InstallFolderGuard guard;
    ASSERT_TRUE(TxUpdSetVantrelPath("/opt/App"));
    const std::vector<std::pair<std::string, unsigned char>> vecCases = {
        {"/opt/App/defs.dat", 0}, {"/OPT/APP/defs.dat", 0}, {"/opt/App/sub/defs.dat", 1},
        {"/opt/Other/defs.dat", 1}, {"/opt/App", 1}, {"/" + std::string(300, 'd') + "/x", 1}};
    for (const auto& stCase : vecCases) {
        SCOPED_TRACE(stCase.first);
        unsigned char byExcluded = 9;
        ASSERT_TRUE(IsExcludedPath(stCase.first.c_str(), &byExcluded));
        EXPECT_EQ(byExcluded, stCase.second);
    }
    unsigned char byExcluded = 9;
    EXPECT_FALSE(IsExcludedPath("defs.dat", &byExcluded)) << "no slash";
    byExcluded = 9;
    EXPECT_FALSE(IsExcludedPath(nullptr, &byExcluded));
    EXPECT_EQ(byExcluded, 9) << "flag untouched";
}

// ---- IsFeatureOFF ----

TEST(FeatureSwitch, only_the_number_0_switches_off)
{
    TxInstallFolder install;
    const std::vector<std::pair<std::string, bool>> vecCases = {
        {"[UPDATE]\nTXUPD=0\n", true},          {"[UPDATE]\r\nTXUPD=0\r\n", true},
        {"[UPDATE]\nTXUPD=0 off\n", true},      {"[UPDATE]\nTXUPD=1\n", false},
        {"[UPDATE]\nTXUPD=7\n", false},         {"[UPDATE]\nTXUPD=\n", false},
        {"[UPDATE]\nOTHER=0\n", false},         {"[OTHER]\nTXUPD=0\n", false},
        {"[UPDATE]\nTXUPD=off\n", false},
    };
    EXPECT_FALSE(IsFeatureOFF()) << "no section.ini";
    for (const auto& stCase : vecCases) {
        SCOPED_TRACE(stCase.first);
        install.WriteSwitchFile(stCase.first);
        EXPECT_EQ(IsFeatureOFF(), stCase.second);
        EXPECT_EQ(TxUpdIsFeatureOFF(), stCase.second);
    }
}

// What a process that never sets the install folder derives from the working folder: 0 when the
// switch file and the transaction folders are found there, else the number of the check that failed.
int CheckUnsetFolderInWorkingFolder(const std::string& sWork)
{
    if (g_szVantrelPath[0] != '\0' || chdir(sWork.c_str()) != 0)
        return 1;
    if (TxUpdIsFeatureOFF() || !WriteBytes(sWork + "/section.ini", "[UPDATE]\nTXUPD=0\n"))
        return 2;
    if (!TxUpdIsFeatureOFF() || !IsFeatureOFF())
        return 3;
    char szPath[260];
    if (!GetFolderPath(szPath, sizeof(szPath), 1, 0) || std::string(szPath) != "txbkup")
        return 4;
    // A name without "/" is not created by the folder tree maker; below an existing one it is.
    if (mkdir("txbkup", 0700) != 0 || !GetFolderPath(szPath, sizeof(szPath), 2, 1) ||
        std::string(szPath) != "txbkup/bkup")
        return 5;
    struct stat st;
    return stat((sWork + "/txbkup/bkup").c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 6;
}

TEST(InstallFolder, unset_folder_reads_the_switch_and_forms_the_folders_in_the_working_folder)
{
    char szWork[] = "/tmp/unset-folder-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szWork));
    ASSERT_EQ('\0', g_szVantrelPath[0]) << "every test leaves the folder as it found it";
    fflush(nullptr);
    pid_t nPid = fork();
    if (nPid == 0)
        _exit(CheckUnsetFolderInWorkingFolder(szWork));
    int nStatus = -1;
    ASSERT_EQ(nPid, waitpid(nPid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus));
    int nFailed = WEXITSTATUS(nStatus);
    EXPECT_EQ(0, nFailed) << "the check that failed";
    std::string sWork = szWork;
    rmdir((sWork + "/txbkup/bkup").c_str());
    rmdir((sWork + "/txbkup").c_str());
    unlink((sWork + "/section.ini").c_str());
    rmdir(szWork);
}

// ---- Exported operations: shared fixture ----

class TxOpsTest : public ::testing::Test {
protected:
    // Writes an installed file.
    void Install(const std::string& strName, const std::string& strContent)
    {
        ASSERT_TRUE(WriteBytes(m_install.File(strName), strContent));
    }
    // Builds "tmpbkup" holding the given installed files through a metadata object.
    void BuildNewBackup(const std::vector<std::string>& vecNames)
    {
        unsigned int dwError = UNTOUCHED;
        CBkupMDataFile* pObject = TxUpdCreateBkMdataObject(&dwError);
        ASSERT_NE(pObject, nullptr) << dwError;
        for (const std::string& strName : vecNames)
            EXPECT_TRUE(TxUpdAddToBackup(pObject, m_install.File(strName).c_str(), &dwError)) << strName << dwError;
        TxUpdDeleteBkMdataObject(pObject);
    }
    // Names of the records of the backup of that kind.
    std::vector<std::string> RecordNames(unsigned char byKind)
    {
        std::vector<std::string> vecNames;
        CBkupMDataFile file;
        EXPECT_TRUE(file.Open(byKind));
        for (unsigned int i = 0; i < file.GetRecordCount(); ++i) {
            tagTXUPD_BKUPMDATA_FILEINFO stRecord;
            EXPECT_TRUE(file.Read(i, &stRecord));
            vecNames.push_back(stRecord.szFileName);
        }
        return vecNames;
    }
    // Record of that name in the backup of that kind.
    tagTXUPD_BKUPMDATA_FILEINFO Record(unsigned char byKind, const char* pszName)
    {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        memset(&stRecord, 0xEE, sizeof(stRecord));
        CBkupMDataFile file;
        unsigned int dwIndex = 0;
        EXPECT_TRUE(file.Open(byKind));
        EXPECT_TRUE(file.IsEntryPresent(pszName, &dwIndex)) << pszName;
        EXPECT_TRUE(file.Read(dwIndex, &stRecord));
        return stRecord;
    }
    std::string Rbm() const { return m_install.Tx("rbmdata.dat"); }

    TxInstallFolder m_install; // scratch install folder, process-wide while the test runs
};

// One exported operation called with an error-code pointer; its boolean result (non-null for the
// create operation).
struct TxOpCase {
    const char* pszName;                          // the operation
    std::function<bool(unsigned int*)> fnCall;    // calls it
};

std::vector<TxOpCase> SwitchableOperations(const std::string& strFile)
{
    return {
        {"CreateBkMdataObject",
         [](unsigned int* p) {
             CBkupMDataFile* pObject = TxUpdCreateBkMdataObject(p);
             TxUpdDeleteBkMdataObject(pObject);
             return pObject != nullptr;
         }},
        {"AddToBackup", [strFile](unsigned int* p) { return TxUpdAddToBackup(nullptr, strFile.c_str(), p); }},
        {"RemoveFromBackup", [](unsigned int* p) { return TxUpdRemoveFromBackup("a.dat", p); }},
        {"CommitBackup", [](unsigned int* p) { return TxUpdCommitBackup(p); }},
        {"DeleteBackup", [](unsigned int* p) { return TxUpdDeleteBackup(p); }},
        {"MarkUpdateStatus", [](unsigned int* p) { return TxUpdMarkUpdateStatus(1, p); }},
        {"DeleteRollBackDB", [](unsigned int* p) { return TxUpdDeleteRollBackDB(p); }},
    };
}

TEST_F(TxOpsTest, with_the_switch_off_every_operation_fails_with_117_and_touches_nothing)
{
    Install("a.dat", "a");
    m_install.WriteSwitchFile("[UPDATE]\nTXUPD=0\n");
    for (const TxOpCase& stCase : SwitchableOperations(m_install.File("a.dat"))) {
        SCOPED_TRACE(stCase.pszName);
        unsigned int dwError = UNTOUCHED;
        EXPECT_FALSE(stCase.fnCall(&dwError));
        EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_FEATURE_OFF));
    }
    EXPECT_FALSE(PathExists(m_install.Tx()));
}

TEST_F(TxOpsTest, a_null_error_pointer_makes_every_operation_fail_without_doing_anything)
{
    Install("a.dat", "a");
    for (const TxOpCase& stCase : SwitchableOperations(m_install.File("a.dat"))) {
        SCOPED_TRACE(stCase.pszName);
        EXPECT_FALSE(stCase.fnCall(nullptr));
    }
    EXPECT_FALSE(PathExists(m_install.Tx()));
}

TEST_F(TxOpsTest, a_transaction_folder_too_long_to_form_gives_103)
{
    InstallFolderGuard guard;
    std::string strLong = m_install.Path(); // 255 characters: + "txbkup" exceeds 259, nothing is created
    strLong += std::string(254 - strLong.size(), 'l') + "/";
    ASSERT_TRUE(TxUpdSetVantrelPath(strLong.c_str()));
    const std::vector<TxOpCase> vecCases = {
        SwitchableOperations("")[0], SwitchableOperations("")[2], SwitchableOperations("")[3],
        SwitchableOperations("")[4], SwitchableOperations("")[6]};
    for (const TxOpCase& stCase : vecCases) {
        SCOPED_TRACE(stCase.pszName);
        unsigned int dwError = UNTOUCHED;
        EXPECT_FALSE(stCase.fnCall(&dwError));
        EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_FOLDER_PATH));
    }
    EXPECT_EQ(std::string(g_szVantrelPath).size(), 255u);
}

// ---- TxUpdCreateBkMdataObject and TxUpdAddToBackup ----

TEST_F(TxOpsTest, create_object_starts_an_empty_tmpbkup)
{
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(m_install.Tx("tmpbkup").c_str(), 0777), 0);
    ASSERT_TRUE(WriteBytes(m_install.Tx("tmpbkup/stale.dat"), "left by a failed backup"));
    unsigned int dwError = UNTOUCHED;
    CBkupMDataFile* pObject = TxUpdCreateBkMdataObject(&dwError);
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(dwError, UNTOUCHED);
    EXPECT_FALSE(PathExists(m_install.Tx("tmpbkup/stale.dat")));
    EXPECT_EQ(ReadBytes(m_install.Tx("tmpbkup/bkmdata.dat")).size(), 133u);
    TxUpdDeleteBkMdataObject(pObject);
    TxUpdDeleteBkMdataObject(nullptr);
}

TEST_F(TxOpsTest, create_object_gives_108_when_tmpbkup_cannot_be_removed)
{
    ASSERT_TRUE(WriteBytes(m_install.Tx(), "a file where the transaction folder belongs"));
    unsigned int dwError = UNTOUCHED;
    EXPECT_EQ(TxUpdCreateBkMdataObject(&dwError), nullptr);
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_FOLDER_REMOVE));
}

TEST_F(TxOpsTest, add_to_backup_copies_the_file_and_records_it)
{
    Install("defs.dat", "definitions v1");
    BuildNewBackup({"defs.dat"});
    EXPECT_EQ(ReadBytes(m_install.Tx("tmpbkup/defs.dat")), "definitions v1");
    tagTXUPD_BKUPMDATA_FILEINFO stRecord = Record(TXUPD_FOLDER_TMPBACKUP, "defs.dat");
    EXPECT_EQ(stRecord.dwSize, 14u);
    EXPECT_EQ(stRecord.dwFlags, 0u);
    tm stModified;
    ASSERT_TRUE(GetFileLastModifiedTime(m_install.File("defs.dat").c_str(), &stModified));
    tagTXUPD_BROKENDOWN_TIME stExpected;
    TmToDiskTime(stModified, &stExpected);
    EXPECT_TRUE(IsSameDiskTime(stRecord.stModifiedTime, stExpected));
    unsigned char abyDigest[16];
    ASSERT_TRUE(GetMD5(m_install.File("defs.dat").c_str(), abyDigest));
    EXPECT_EQ(memcmp(stRecord.byDigest, abyDigest, 16), 0);
}

TEST_F(TxOpsTest, a_file_that_does_not_exist_yet_gets_flag_2_and_no_copy)
{
    BuildNewBackup({"new.dat"});
    EXPECT_FALSE(PathExists(m_install.Tx("tmpbkup/new.dat")));
    tagTXUPD_BKUPMDATA_FILEINFO stRecord = Record(TXUPD_FOLDER_TMPBACKUP, "new.dat");
    tagTXUPD_BKUPMDATA_FILEINFO stZero;
    memset(&stZero, 0, sizeof(stZero));
    EXPECT_EQ(stRecord.dwFlags, TXUPD_BKUP_FLAG_NOT_EXISTED);
    EXPECT_EQ(stRecord.dwSize, 0u);
    EXPECT_EQ(memcmp(&stRecord.stModifiedTime, &stZero.stModifiedTime, sizeof(stZero.stModifiedTime)), 0);
    EXPECT_EQ(memcmp(stRecord.byDigest, stZero.byDigest, 16), 0);
}

TEST_F(TxOpsTest, adding_the_same_file_twice_fails_with_113_and_keeps_the_first_copy)
{
    Install("defs.dat", "first");
    unsigned int dwError = UNTOUCHED;
    CBkupMDataFile* pObject = TxUpdCreateBkMdataObject(&dwError);
    ASSERT_NE(pObject, nullptr);
    ASSERT_TRUE(TxUpdAddToBackup(pObject, m_install.File("defs.dat").c_str(), &dwError));
    Install("defs.dat", "changed meanwhile");
    EXPECT_FALSE(TxUpdAddToBackup(pObject, m_install.File("defs.dat").c_str(), &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RECORD_WRITE));
    Install("DEFS.DAT", "other letter case");
    dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdAddToBackup(pObject, m_install.File("DEFS.DAT").c_str(), &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RECORD_WRITE));
    TxUpdDeleteBkMdataObject(pObject);
    EXPECT_EQ(ReadBytes(m_install.Tx("tmpbkup/defs.dat")), "first");
    EXPECT_EQ(RecordNames(TXUPD_FOLDER_TMPBACKUP), std::vector<std::string>{"defs.dat"});
}

// A path given to TxUpdAddToBackup and the code it fails with.
struct RefusedPath {
    std::string strPath;   // relative to the install folder unless it starts with "/"
    unsigned int dwCode;   // expected error code
};

TEST_F(TxOpsTest, add_to_backup_refuses_paths_outside_or_unusable_with_their_codes)
{
    ASSERT_EQ(mkdir(m_install.File("sub").c_str(), 0777), 0);
    Install("sub/inner.dat", "x");
    ASSERT_EQ(mkdir(m_install.File("folder.dat").c_str(), 0777), 0);
    const std::vector<RefusedPath> vecCases = {
        {"sub/inner.dat", TXUPD_ERR_NOT_IN_INSTALL_FOLDER},
        {"/etc/hostname", TXUPD_ERR_NOT_IN_INSTALL_FOLDER},
        {"=no-slash.dat", TXUPD_ERR_PATH_NO_SLASH},
        {"", TXUPD_ERR_RECORD_WRITE}, // the install folder itself: no file name
        {"folder.dat", TXUPD_ERR_BACKUP_COPY},
    };
    unsigned int dwError = UNTOUCHED;
    CBkupMDataFile* pObject = TxUpdCreateBkMdataObject(&dwError);
    ASSERT_NE(pObject, nullptr);
    for (const RefusedPath& stCase : vecCases) {
        std::string strPath = stCase.strPath;
        if (strPath.rfind("=", 0) == 0)
            strPath = strPath.substr(1);
        else if (strPath.rfind("/", 0) != 0)
            strPath = m_install.File(strPath);
        SCOPED_TRACE(strPath);
        dwError = UNTOUCHED;
        EXPECT_FALSE(TxUpdAddToBackup(pObject, strPath.c_str(), &dwError));
        EXPECT_EQ(dwError, stCase.dwCode);
    }
    EXPECT_FALSE(TxUpdAddToBackup(pObject, nullptr, &dwError));
    TxUpdDeleteBkMdataObject(pObject);
    EXPECT_TRUE(RecordNames(TXUPD_FOLDER_TMPBACKUP).empty());
}

TEST_F(TxOpsTest, add_without_an_object_goes_into_bkup)
{
    Install("defs.dat", "v1");
    unsigned int dwError = UNTOUCHED;
    ASSERT_TRUE(TxUpdAddToBackup(nullptr, m_install.File("defs.dat").c_str(), &dwError));
    EXPECT_EQ(ReadBytes(m_install.Tx("bkup/defs.dat")), "v1");
    EXPECT_EQ(RecordNames(TXUPD_FOLDER_BACKUP), std::vector<std::string>{"defs.dat"});
    EXPECT_FALSE(PathExists(m_install.Tx("tmpbkup")));
}

TEST_F(TxOpsTest, add_without_an_object_gives_102_when_bkmdata_cannot_be_opened)
{
    Install("defs.dat", "v1");
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(m_install.Tx("bkup").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(m_install.Tx("bkup/bkmdata.dat").c_str(), 0777), 0);
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdAddToBackup(nullptr, m_install.File("defs.dat").c_str(), &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_BKMDATA_OPEN));
}

// ---- TxUpdRemoveFromBackup ----

TEST_F(TxOpsTest, remove_from_backup_marks_the_record_and_deletes_the_stored_copy)
{
    Install("Defs.dat", "v1");
    Install("other.dat", "o");
    unsigned int dwError = UNTOUCHED;
    ASSERT_TRUE(TxUpdAddToBackup(nullptr, m_install.File("Defs.dat").c_str(), &dwError));
    ASSERT_TRUE(TxUpdAddToBackup(nullptr, m_install.File("other.dat").c_str(), &dwError));
    ASSERT_TRUE(TxUpdRemoveFromBackup("DEFS.DAT", &dwError)) << "letter case ignored";
    EXPECT_FALSE(PathExists(m_install.Tx("bkup/Defs.dat"))) << "the copy under its stored name";
    EXPECT_TRUE(PathExists(m_install.Tx("bkup/other.dat")));
    EXPECT_EQ(Record(TXUPD_FOLDER_BACKUP, "Defs.dat").dwFlags, TXUPD_BKUP_FLAG_REMOVED);
    EXPECT_EQ(dwError, UNTOUCHED);

    EXPECT_FALSE(TxUpdRemoveFromBackup("missing.dat", &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_NOT_IN_BACKUP));
    dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdRemoveFromBackup("../other.dat", &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_NOT_IN_BACKUP));
    EXPECT_FALSE(TxUpdRemoveFromBackup(nullptr, &dwError));
}

// ---- TxUpdCommitBackup ----

// The folders present before a commit and what it must leave.
struct CommitCase {
    const char* pszWhat;   // the situation
    bool bPrevious;        // a committed "bkup" holding old.dat exists
    bool bNew;             // a "tmpbkup" holding new.dat exists
    bool bLeftover;        // a "delbkup" left by a stopped commit exists
    bool bResult;          // TxUpdCommitBackup's result
    const char* pszKept;   // the file "bkup" holds afterwards (null: no "bkup")
};

void PrintTo(const CommitCase& stCase, std::ostream* pOut)
{
    *pOut << stCase.pszWhat;
}

class CommitTest : public TxOpsTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitTest, rotates_tmpbkup_into_bkup_and_leaves_no_helper_folder)
{
    const CommitCase& stCase = GetParam();
    Install("old.dat", "old");
    Install("new.dat", "new");
    if (stCase.bPrevious) {
        BuildNewBackup({"old.dat"});
        unsigned int dwError = UNTOUCHED;
        ASSERT_TRUE(TxUpdCommitBackup(&dwError)) << dwError;
    }
    if (stCase.bNew)
        BuildNewBackup({"new.dat"});
    if (stCase.bLeftover) {
        ASSERT_TRUE(mkdir(m_install.Tx().c_str(), 0777) == 0 || errno == EEXIST);
        ASSERT_EQ(mkdir(m_install.Tx("delbkup").c_str(), 0777), 0);
        ASSERT_TRUE(WriteBytes(m_install.Tx("delbkup/stale.dat"), "stale"));
    }
    unsigned int dwError = UNTOUCHED;
    EXPECT_EQ(TxUpdCommitBackup(&dwError), stCase.bResult);
    EXPECT_EQ(dwError, stCase.bResult ? UNTOUCHED : static_cast<unsigned int>(TXUPD_ERR_COMMIT_MOVE));
    EXPECT_FALSE(PathExists(m_install.Tx("delbkup")));
    if (stCase.bResult) {
        EXPECT_FALSE(PathExists(m_install.Tx("tmpbkup")));
    }
    if (stCase.pszKept == nullptr) {
        EXPECT_FALSE(PathExists(m_install.Tx("bkup")));
        return;
    }
    EXPECT_EQ(RecordNames(TXUPD_FOLDER_BACKUP), std::vector<std::string>{stCase.pszKept});
    EXPECT_EQ(ReadBytes(m_install.Tx(std::string("bkup/") + stCase.pszKept)), stCase.pszKept == std::string("new.dat") ? "new" : "old");
    EXPECT_EQ(ModeBits(m_install.Tx("bkup")), UPDATE_MODE_FOLDER);
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, CommitTest,
    ::testing::Values(CommitCase{"previous_and_new", true, true, false, true, "new.dat"},
                      CommitCase{"no_previous_backup", false, true, false, true, "new.dat"},
                      CommitCase{"leftover_delbkup", true, true, true, true, "new.dat"},
                      CommitCase{"no_tmpbkup_keeps_bkup", true, false, false, false, "old.dat"},
                      CommitCase{"nothing_at_all", false, false, false, false, nullptr}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.pszWhat); });

TEST_F(TxOpsTest, a_failed_move_of_tmpbkup_puts_the_previous_backup_back_with_the_folder_bits)
{
    Install("old.dat", "old");
    Install("new.dat", "new");
    BuildNewBackup({"old.dat"});
    unsigned int dwError = UNTOUCHED;
    ASSERT_TRUE(TxUpdCommitBackup(&dwError));
    BuildNewBackup({"new.dat"});
    {
        TxScopedFault fault(TxFault::Rename, 1, 1); // bkup -> delbkup works, tmpbkup -> bkup fails
        EXPECT_FALSE(TxUpdCommitBackup(&dwError));
        EXPECT_EQ(fault.Failed(), 1);
    }
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_COMMIT_MOVE));
    EXPECT_EQ(RecordNames(TXUPD_FOLDER_BACKUP), std::vector<std::string>{"old.dat"});
    EXPECT_EQ(ModeBits(m_install.Tx("bkup")), UPDATE_MODE_FOLDER);
    EXPECT_EQ(ModeBits(m_install.Tx("tmpbkup")), UPDATE_MODE_FOLDER) << "the new backup is given its bits back";
    EXPECT_FALSE(PathExists(m_install.Tx("delbkup")));
}

TEST_F(TxOpsTest, commit_flushes_the_new_backup_before_its_moves_and_the_transaction_folder_after)
{
    // The commit's flushes in order: tmpbkup's "bkmdata.dat", tmpbkup, then txbkup after both moves.
    const struct {
        int nSkip;           // flushes that succeed before the failing one
        const char* pszKept; // the record "bkup" holds after the failed commit
    } aCases[] = {{0, "old.dat"}, {1, "old.dat"}, {2, "new.dat"}};
    Install("old.dat", "old");
    Install("new.dat", "new");
    for (const auto& stCase : aCases) {
        SCOPED_TRACE(stCase.nSkip);
        BuildNewBackup({"old.dat"});
        unsigned int dwError = UNTOUCHED;
        ASSERT_TRUE(TxUpdCommitBackup(&dwError));
        BuildNewBackup({"new.dat"});
        {
            TxScopedFault fault(TxFault::Fsync, stCase.nSkip, 1);
            EXPECT_FALSE(TxUpdCommitBackup(&dwError));
            EXPECT_EQ(fault.Failed(), 1);
        }
        EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_COMMIT_MOVE));
        EXPECT_EQ(RecordNames(TXUPD_FOLDER_BACKUP), std::vector<std::string>{stCase.pszKept});
        EXPECT_EQ(PathExists(m_install.Tx("tmpbkup")), stCase.nSkip < 2) << "nothing moved before the flushes";
    }
}

TEST_F(TxOpsTest, a_tmpbkup_that_is_a_link_is_not_committed)
{
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(m_install.File("elsewhere").c_str(), 0750), 0);
    ASSERT_EQ(symlink(m_install.File("elsewhere").c_str(), m_install.Tx("tmpbkup").c_str()), 0);
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdCommitBackup(&dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_COMMIT_MOVE));
    EXPECT_EQ(ModeBits(m_install.File("elsewhere")), 0750);
}

// ---- TxUpdDeleteBackup ----

TEST_F(TxOpsTest, delete_backup_removes_bkup_with_its_content)
{
    Install("old.dat", "old");
    unsigned int dwError = UNTOUCHED;
    ASSERT_TRUE(TxUpdAddToBackup(nullptr, m_install.File("old.dat").c_str(), &dwError));
    ASSERT_TRUE(TxUpdDeleteBackup(&dwError));
    EXPECT_FALSE(PathExists(m_install.Tx("bkup")));
    EXPECT_EQ(dwError, UNTOUCHED);
}

// ---- TxUpdMarkUpdateStatus and TxUpdDeleteRollBackDB ----

TEST_F(TxOpsTest, mark_status_writes_1_then_2_and_refuses_other_values)
{
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdMarkUpdateStatus(3, &dwError));
    EXPECT_FALSE(TxUpdMarkUpdateStatus(0, &dwError));
    EXPECT_EQ(dwError, UNTOUCHED);
    EXPECT_FALSE(PathExists(Rbm())) << "a refused value creates nothing";
    ASSERT_TRUE(TxUpdMarkUpdateStatus(1, &dwError));
    EXPECT_EQ(ReadBytes(Rbm())[73], 1);
    std::string strBefore = ReadBytes(Rbm());
    EXPECT_FALSE(TxUpdMarkUpdateStatus(3, &dwError));
    EXPECT_EQ(ReadBytes(Rbm()), strBefore);
    ASSERT_TRUE(TxUpdMarkUpdateStatus(2, &dwError));
    EXPECT_EQ(ReadBytes(Rbm())[73], 2);
    EXPECT_EQ(dwError, UNTOUCHED);
}

TEST_F(TxOpsTest, mark_status_is_a_failure_when_it_cannot_be_flushed)
{
    unsigned int dwError = UNTOUCHED;
    TxScopedFault fault(TxFault::Fsync, 0);
    EXPECT_FALSE(TxUpdMarkUpdateStatus(1, &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RBMDATA_WRITE));
    EXPECT_GE(fault.Failed(), 1);
}

// Status 2 goes to disk only after the install folder: a component that replaced the installed files
// itself gets a "done" record only when their names are on disk. Without that flush the mark fails
// with 129 and the status stays as it was; the status 1 mark does not flush the install folder.
TEST_F(TxOpsTest, mark_status_2_flushes_the_install_folder_first_or_fails_leaving_the_status)
{
    unsigned int dwError = UNTOUCHED;
    const std::string strInstallSync = "fsync " + m_install.Path().substr(0, m_install.Path().size() - 1);
    std::vector<std::string> vecLog;
    g_pTxCallLog = &vecLog;
    bool bMarked = TxUpdMarkUpdateStatus(1, &dwError);
    g_pTxCallLog = nullptr;
    ASSERT_TRUE(bMarked) << dwError;
    EXPECT_EQ(std::count(vecLog.begin(), vecLog.end(), strInstallSync), 0);
    const std::string strBefore = ReadBytes(Rbm());
    {
        TxScopedFault fault(TxFault::Fsync, 0, 1);
        EXPECT_FALSE(TxUpdMarkUpdateStatus(2, &dwError));
        EXPECT_EQ(fault.Failed(), 1);
    }
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RBMDATA_WRITE));
    EXPECT_EQ(ReadBytes(Rbm()), strBefore) << "status 1 stays";
    vecLog.clear();
    g_pTxCallLog = &vecLog;
    bMarked = TxUpdMarkUpdateStatus(2, &dwError);
    g_pTxCallLog = nullptr;
    ASSERT_TRUE(bMarked);
    EXPECT_EQ(ReadBytes(Rbm())[73], 2);
    auto itInstall = std::find(vecLog.begin(), vecLog.end(), strInstallSync);
    auto itRecord = std::find(vecLog.begin(), vecLog.end(), "fsync " + Rbm());
    EXPECT_TRUE(itInstall < itRecord && itRecord != vecLog.end()) << "the install folder goes first";
}

TEST_F(TxOpsTest, mark_status_gives_106_when_rbmdata_cannot_be_opened)
{
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Rbm().c_str(), 0777), 0);
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdMarkUpdateStatus(1, &dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RBMDATA_OPEN));
}

TEST_F(TxOpsTest, delete_rollback_db_deletes_the_file_or_fails_without_a_code)
{
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdDeleteRollBackDB(&dwError)) << "no file";
    EXPECT_EQ(dwError, UNTOUCHED);
    ASSERT_TRUE(TxUpdMarkUpdateStatus(2, &dwError));
    ASSERT_TRUE(TxUpdDeleteRollBackDB(&dwError));
    EXPECT_FALSE(PathExists(Rbm()));
    EXPECT_EQ(dwError, UNTOUCHED);
}

TEST_F(TxOpsTest, delete_rollback_db_reports_126_when_the_file_stays)
{
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Rbm().c_str(), 0777), 0);
    ASSERT_TRUE(WriteBytes(Rbm() + "/inside", "x"));
    unsigned int dwError = UNTOUCHED;
    EXPECT_FALSE(TxUpdDeleteRollBackDB(&dwError));
    EXPECT_EQ(dwError, static_cast<unsigned int>(TXUPD_ERR_RBMDATA_DELETE));
    EXPECT_TRUE(PathExists(Rbm()));
}

TEST_F(TxOpsTest, delete_rollback_db_removes_a_link_but_not_its_target)
{
    ASSERT_EQ(mkdir(m_install.Tx().c_str(), 0777), 0);
    ASSERT_TRUE(WriteBytes(m_install.File("target.dat"), "keep"));
    ASSERT_EQ(chmod(m_install.File("target.dat").c_str(), 0640), 0);
    ASSERT_EQ(symlink(m_install.File("target.dat").c_str(), Rbm().c_str()), 0);
    unsigned int dwError = UNTOUCHED;
    EXPECT_TRUE(TxUpdDeleteRollBackDB(&dwError));
    EXPECT_FALSE(PathExists(Rbm()));
    EXPECT_EQ(ReadBytes(m_install.File("target.dat")), "keep");
    EXPECT_EQ(ModeBits(m_install.File("target.dat")), 0640);
}

} // namespace
