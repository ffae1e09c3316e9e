// Rollback: the check modes 2 and 4, carrying out a rollback (mode 1), its refusals, the removal of
// leftover temporary copies, and putting files in place when the target is in the way.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "global.h"
#include "helper_tx2.h"
#include "helper_txfixture.h"
#include "rollback.h"
#include "txupdate.h"
#include "update_config.h"

using namespace tx2;

namespace {

// Fixture that leaves the old files installed and no update made. Tests call ApplyUpdate
// themselves, so a case can first replace m_plan or check the state before there is any backup.
class RollbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, m_mgr.InitTxUpdate(m_install.Path().c_str()));
        // The old files of this plan stay on disk when a test later swaps m_plan for its own. They
        // are then outside the sets compared by Installed().
        m_plan = StandardPlan();
        PutFiles(m_install.Path(), m_plan.oldFiles);
    }
    // A failed assertion here returns from this helper, not from the calling test, which runs on.
    // The null argument is the step hook, which the stop tests fill in.
    void ApplyUpdate() { ASSERT_TRUE(RunUpdate(m_mgr, m_plan, m_source.Path(), nullptr)); }
    // Reads the names listed in newFiles, so a comparison with oldFiles also covers files the
    // update added. Those stand in oldFiles with empty content, which is how a missing file reads
    // back.
    FileSet Installed() const { return ReadFiles(m_install.Path(), m_plan.newFiles); }
    std::string Installed(const std::string& strName) const { return m_install.File(strName); }
    std::string BackupCopy(const std::string& strName) const { return m_install.File("txbkup/bkup/" + strName); }
    // TxUpdRollback with mode 1; the error code (0 when none was written) through pdwError.
    bool Rollback(unsigned int* pdwError)
    {
        *pdwError = 0;
        // The flag pointer may be null in this mode. The check modes need it, as
        // null_pointers_are_refused shows for mode 2.
        return TxUpdRollback(TXUPD_ROLLBACK_DO, nullptr, pdwError);
    }

    // Declared first and so destroyed last: the folder object outlives the manager that was
    // initialised on its path.
    InstallFolder m_install;
    ScratchFolder m_source;
    CTxUpdMgr m_mgr;
    UpdatePlan m_plan;
};

TEST_F(RollbackTest, rollback_restores_old_files_and_rebuilds_record)
{
    ApplyUpdate();
    ASSERT_EQ(m_plan.newFiles, Installed());
    // Status 2 is a completed update, 1 an update or rollback under way, and 0 nothing left to do
    // after a rollback.
    ASSERT_EQ(2, RollbackStatus());
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_EQ(0u, dwError);
    EXPECT_EQ(m_plan.oldFiles, Installed()); // the added index is gone
    // The backup copy is still there with the same content, so restoring copies from the backup
    // and does not move files out of it.
    EXPECT_EQ(ReadFile(BackupCopy("virus.dat")), ReadFile(Installed("virus.dat")));
    EXPECT_TRUE(TempFilesIn(m_install.Path()).empty());
    EXPECT_EQ(0, RollbackStatus());
    EXPECT_EQ(1, RollbackCount());
    // The plan has three files, but the added index was deleted and gets no record in the rebuilt
    // file.
    EXPECT_EQ(2, RollbackRecords()); // the two restored files
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_EXECUTABLE), ModeOf(Installed("engine.so")));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), ModeOf(Installed("virus.dat")));
}

TEST_F(RollbackTest, rollback_record_describes_restored_files)
{
    ApplyUpdate();
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    // Starts at 1 so that the 0 expected below proves the check wrote the flag.
    unsigned char byAltered = 1;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byAltered, &dwError));
    EXPECT_EQ(0, byAltered);
    // A restored file changed afterwards under its recorded time is noticed.
    long tModified = ModifiedTimeOf(Installed("virus.dat"));
    WriteFile(Installed("virus.dat"), "tampered");
    SetModifiedTime(Installed("virus.dat"), tModified);
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byAltered, &dwError));
    EXPECT_EQ(1, byAltered);
}

TEST_F(RollbackTest, fifteenth_rollback_proceeds_and_sixteenth_is_refused)
{
    ApplyUpdate();
    // The count is raised by one per completed rollback. With 14 stored, the next one ends at 15
    // and is carried out; the one after it finds 15 and is refused.
    SetRollbackCount(14);
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_EQ(15, RollbackCount());
    // Content that is in neither the backup nor the update, so a refused call that still restored
    // something would show.
    WriteFile(Installed("virus.dat"), "changed by hand");
    EXPECT_FALSE(Rollback(&dwError));
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_ROLLBACK_LIMIT), dwError);
    EXPECT_EQ("changed by hand", ReadFile(Installed("virus.dat")));
    // The 0 comes from the first, successful rollback. A mark written ahead of the limit check
    // would have turned it into 1.
    EXPECT_EQ(0, RollbackStatus()) << "a refused rollback marks nothing";
    EXPECT_EQ(15, RollbackCount());
}

// The status 1 mark goes only once every temporary copy is made and verified: a copy that cannot be
// flushed (the first fsync, as on a full disk) fails with 120 and leaves the record byte for byte as it
// was, so the next start sees a completed update; a mark that cannot be flushed (the fsync after the two
// copies) fails with 129. Neither touches an installed file or leaves a copy.
TEST_F(RollbackTest, rollback_failing_before_its_mark_leaves_the_record_and_files_as_they_were)
{
    ApplyUpdate();
    // Kept as raw bytes, so even a rewrite with an equal status would be noticed.
    const std::string strRecord = ReadFile(m_install.File("txbkup/rbmdata.dat"));
    const struct {
        int nSkip;             // fsync calls that succeed before the failing one
        unsigned int dwError;  // the rollback's code
    } kCases[] = {{0, TXUPD_ERR_PLACE_COPIES}, {1, TXUPD_ERR_PLACE_COPIES}, {2, TXUPD_ERR_RBMDATA_WRITE}};
    // All cases share one updated install, which works because each failure must leave the new
    // files in place. The case that fails at the mark comes last, as the record is not compared
    // after it.
    for (const auto& c : kCases) {
        unsigned int dwError = 0;
        {
            // Skips nSkip calls, then fails one. With nSkip 2, the flushes of the two temporary
            // copies succeed and the third, that of the mark, fails. The block ends the fault
            // before the checks and the next start, which flush files too.
            TxScopedFault fault(TxFault::Fsync, c.nSkip, 1);
            EXPECT_FALSE(Rollback(&dwError)) << c.nSkip;
        }
        EXPECT_EQ(c.dwError, dwError) << c.nSkip;
        EXPECT_EQ(m_plan.newFiles, Installed()) << c.nSkip;
        EXPECT_TRUE(TempFilesIn(m_install.Path()).empty()) << c.nSkip;
        // The failure at the mark happens while the record itself is being written, so its bytes
        // and the next start are checked for the copy failures alone.
        if (c.dwError != TXUPD_ERR_PLACE_COPIES)
            continue;
        EXPECT_EQ(strRecord, ReadFile(m_install.File("txbkup/rbmdata.dat"))) << c.nSkip;
        ASSERT_TRUE(NextStart(m_mgr)) << c.nSkip;
        EXPECT_EQ(m_plan.newFiles, Installed()) << "nothing is due at the next start";
    }
}

// Position of the first entry at or after nFrom that equals strEntry, or the log's size.
size_t FindEntry(const std::vector<std::string>& log, const std::string& strEntry, size_t nFrom = 0)
{
    // A start at or past the end skips the loop and returns the size. A failed search can
    // therefore be passed on as the start of the next one, and the result still reads as not
    // found.
    for (size_t i = nFrom; i < log.size(); ++i)
        if (log[i] == strEntry)
            return i;
    return log.size();
}

TEST_F(RollbackTest, install_folder_is_flushed_after_the_last_restore_and_before_the_mark_goes)
{
    ApplyUpdate();
    std::vector<std::string> log;
    // Logging covers the rollback alone. The pointer is cleared before the assertion on the
    // result, since a failed assertion returns and would leave the global pointing at a destroyed
    // vector.
    g_pTxCallLog = &log;
    unsigned int dwError = 0;
    bool bDone = Rollback(&dwError);
    g_pTxCallLog = nullptr;
    ASSERT_TRUE(bDone) << dwError;
    // Path() ends with a slash, while the log names the folder without one, and entries are
    // compared whole.
    std::string strInstall = m_install.Path().substr(0, m_install.Path().size() - 1);
    // The later of the two renames, whichever order the rollback uses. If either is absent its
    // position is the log's size, the maximum becomes that size, and the assertion below fails.
    size_t nLastRestore = std::max(FindEntry(log, "rename " + Installed("engine.so")),
                                   FindEntry(log, "rename " + Installed("virus.dat")));
    ASSERT_LT(nLastRestore, log.size());
    // Searched from the last restore on, because a flush of the folder before it would not cover
    // that rename.
    size_t nInstallSync = FindEntry(log, "fsync " + strInstall, nLastRestore);
    size_t nRecordSync = FindEntry(log, "fsync " + m_install.File("txbkup/rbmdata.dat"), nInstallSync);
    EXPECT_LT(nInstallSync, log.size());
    EXPECT_LT(nRecordSync, log.size()) << "the rebuilt record is flushed after the install folder";

    // The same rollback with that flush failing: refused with 121, and still due at the next start.
    size_t nSkip = 0;
    // Counts the flushes ahead of the one to fail. If five entries before it start with "fsync ",
    // nSkip is 5 and the sixth flush fails. This relies on the second rollback making the same
    // calls as the logged one.
    for (size_t i = 0; i < nInstallSync; ++i)
        nSkip += log[i].rfind("fsync ", 0) == 0 ? 1 : 0;
    // Installs the new files again over the restored ones, so there is a fresh backup to roll back
    // to.
    ApplyUpdate();
    {
        TxScopedFault fault(TxFault::Fsync, static_cast<int>(nSkip), 1);
        EXPECT_FALSE(Rollback(&dwError));
        // Shows that the fault was really hit, so the refusal cannot come from something else
        // while the fault waits unused.
        EXPECT_EQ(1, fault.Failed());
    }
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_REPLACE_FILES), dwError);
    // The mark outlives the failure even though every rename was done, and this is what lets the
    // rollback be repeated.
    EXPECT_EQ(1, RollbackStatus());
    EXPECT_TRUE(TempFilesIn(m_install.Path()).empty());
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_EQ(m_plan.oldFiles, Installed());
    EXPECT_EQ(0, RollbackStatus());
}

TEST_F(RollbackTest, removed_record_is_ignored_and_added_file_deleted)
{
    ApplyUpdate();
    unsigned int dwError = 0;
    // Takes the file out of the backup, so the rollback no longer knows it: its new content stays
    // while the other files go back.
    ASSERT_TRUE(TxUpdRemoveFromBackup("virus.dat", &dwError)) << dwError;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_EQ(m_plan.newFiles["virus.dat"], ReadFile(Installed("virus.dat")));
    EXPECT_EQ(m_plan.oldFiles["engine.so"], ReadFile(Installed("engine.so")));
    EXPECT_FALSE(Exists(Installed("virus.idx")));
    // Only engine.so was restored. The file taken out of the backup and the deleted index are not
    // recorded.
    EXPECT_EQ(1, RollbackRecords());
}

TEST_F(RollbackTest, damaged_backup_is_refused_without_touching_files)
{
    ApplyUpdate();
    std::string strGood = ReadFile(BackupCopy("virus.dat"));
    // One byte more than the recorded copy is enough to refuse the whole rollback, including the
    // undamaged engine.so.
    WriteFile(BackupCopy("virus.dat"), strGood + "x");
    unsigned int dwError = 0;
    EXPECT_FALSE(Rollback(&dwError));
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_BACKUP_DAMAGED), dwError);
    EXPECT_EQ(m_plan.newFiles, Installed());
    // Still the completed update: verification comes before the mark, so nothing is due at the
    // next start.
    EXPECT_EQ(2, RollbackStatus());
    // The backup stays damaged even with the copy put right again.
    WriteFile(BackupCopy("virus.dat"), strGood);
    EXPECT_FALSE(Rollback(&dwError));
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_BACKUP_DAMAGED), dwError);
    EXPECT_EQ(m_plan.newFiles, Installed());
}

TEST_F(RollbackTest, linked_backup_copy_is_not_followed)
{
    ApplyUpdate();
    ScratchFolder outside;
    // The linked file holds exactly the right content, so a digest check alone would accept it.
    // The refusal has to come from the copy being a link.
    WriteFile(outside.File("copy"), m_plan.oldFiles["virus.dat"]);
    ASSERT_EQ(0, unlink(BackupCopy("virus.dat").c_str()));
    ASSERT_EQ(0, symlink(outside.File("copy").c_str(), BackupCopy("virus.dat").c_str()));
    unsigned int dwError = 0;
    EXPECT_FALSE(Rollback(&dwError));
    // Which code is written is left open; the test asks for a refusal that gives a reason.
    EXPECT_NE(0u, dwError);
    EXPECT_EQ(m_plan.newFiles, Installed());
    EXPECT_TRUE(TempFilesIn(m_install.Path()).empty());
    EXPECT_EQ(m_plan.oldFiles["virus.dat"], ReadFile(outside.File("copy")));
}

// A backup record whose name is not a plain file name is never used as a path: the rollback is refused
// before any installed file changes.
TEST_F(RollbackTest, backup_record_with_unusable_name_is_refused)
{
    ApplyUpdate();
    const std::string strUnterminated(260, 'n');
    for (const std::string& strName : {std::string(""), std::string("."), std::string(".."),
                                       std::string("../escape"), strUnterminated}) {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        {
            // The reader lives in its own block so that it is gone before the same file is read
            // and rewritten as raw bytes below.
            CBkupMDataFile bkFile;
            ASSERT_TRUE(bkFile.Open(TXUPD_FOLDER_BACKUP));
            ASSERT_TRUE(bkFile.Read(0, &stRecord));
        }
        // Zeroing first ends the shorter names and removes the rest of the old one. The copy adds
        // no terminator of its own, so the 260-character name goes in without one.
        memset(stRecord.szFileName, 0, sizeof(stRecord.szFileName));
        memcpy(stRecord.szFileName, strName.data(), strName.size());
        std::string strPath = BackupCopy("bkmdata.dat");
        std::string strBytes = ReadFile(strPath);
        // Records are stored scrambled, while Read handed back a plain one, so the changed record
        // is scrambled again before it goes into the file.
        std::string strStored = ScrambleBytes(
            std::string(reinterpret_cast<const char*>(&stRecord), sizeof(stRecord)), UPDATE_METADATA_KEY_BYTE);
        std::string strChanged = strBytes;
        strChanged.replace(BKMDATA_RECORDS_OFFSET, sizeof(stRecord), strStored);
        // The checksum covers everything from the first record to the end and is taken after the
        // replacement. With the old value, the file would be refused for its checksum and the name
        // would never be looked at.
        StoreU32(strChanged, MDATA_CHECKSUM_OFFSET, Crc32Of(strChanged.substr(BKMDATA_RECORDS_OFFSET)));
        WriteFile(strPath, strChanged);
        unsigned int dwError = 0;
        EXPECT_FALSE(Rollback(&dwError)) << "name of " << strName.size() << " characters";
        EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_BACKUP_UNVERIFIED), dwError);
        EXPECT_EQ(m_plan.newFiles, Installed());
        // Puts the intact metadata back, so the next name is tried on a good backup and not on one
        // already changed.
        WriteFile(strPath, strBytes);
    }
}

TEST_F(RollbackTest, interrupted_update_check_reports_status_and_missing_backup)
{
    unsigned int dwError = 0;
    // Neither 0 nor 1, so a flag the check forgot to write cannot pass for an answer.
    unsigned char byDue = 7;
    // No update yet: nothing due.
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byDue, &dwError));
    EXPECT_EQ(0, byDue);
    // Status 1 without any backup folder: due, with code 130.
    ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError));
    // Cleared because a code can be written here although the call succeeds: the return value
    // tells that the check was made, the code why a rollback could not be carried out.
    dwError = 0;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byDue, &dwError));
    EXPECT_EQ(1, byDue);
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_NO_BACKUP), dwError);
    // A backup folder without records is no backup either.
    ASSERT_EQ(0, mkdir(m_install.File("txbkup/bkup").c_str(), 0777));
    dwError = 0;
    // Both check modes in one call. The interrupted update alone makes the flag 1.
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED | TXUPD_ROLLBACK_IF_ALTERED, &byDue, &dwError));
    EXPECT_EQ(1, byDue);
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_NO_BACKUP), dwError);
    // A backup whose metadata cannot be opened: still due (a failed check would be ignored), code 102.
    ASSERT_EQ(0, unlink(m_install.File("txbkup/bkup/bkmdata.dat").c_str()));
    ASSERT_EQ(0, mkdir(m_install.File("txbkup/bkup/bkmdata.dat").c_str(), 0777));
    dwError = 0;
    byDue = 7;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byDue, &dwError));
    EXPECT_EQ(1, byDue);
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_BKMDATA_OPEN), dwError);
}

TEST_F(RollbackTest, completed_update_is_not_due_and_interrupted_one_is)
{
    ApplyUpdate();
    unsigned int dwError = 0;
    unsigned char byDue = 7;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byDue, &dwError));
    EXPECT_EQ(0, byDue);
    EXPECT_EQ(0u, dwError);
    // Changes the status alone. The backup of the completed update stays, which is why the answer
    // is due without code 130.
    ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError));
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byDue, &dwError));
    EXPECT_EQ(1, byDue);
    EXPECT_EQ(0u, dwError) << "a backup with records is there";
}

// A change to a recorded file and whether the mode 4 check takes it for damage.
struct AlterCase {
    const char* pszName;  // what is done to "virus.dat"
    int nAction;          // 0 new content, old time; 1 new content, new time; 2 deleted; 3 nothing
    int nExpected;        // applicable flag
};

// Found by GoogleTest through the parameter's namespace, so a failing case is shown by its name
// and not as raw bytes.
void PrintTo(const AlterCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// RollbackTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class AlteredFileTest : public RollbackTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(AlteredFileTest, altered_check_looks_only_at_files_with_their_recorded_time)
{
    ApplyUpdate();
    std::string strPath = Installed("virus.dat");
    // Taken before any change, as writing the file would replace the time the record holds.
    long tModified = ModifiedTimeOf(strPath);
    const AlterCase& c = GetParam();
    if (c.nAction == 0 || c.nAction == 1) {
        WriteFile(strPath, "changed content, not from the update");
        // With the old time the file still claims to be the updated one and its content is
        // compared. With a time 100 higher it no longer matches its record and is passed over.
        SetModifiedTime(strPath, c.nAction == 0 ? tModified : tModified + 100);
    } else if (c.nAction == 2) {
        ASSERT_EQ(0, unlink(strPath.c_str()));
    }
    unsigned int dwError = 0;
    unsigned char byDue = 7;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byDue, &dwError));
    EXPECT_EQ(c.nExpected, byDue);
}

// A difference counts as damage only under the recorded time, so one case of four expects 1; a
// deleted file is not damage to this check. The names become part of the test names and must be
// unique, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Changes, AlteredFileTest,
                         ::testing::Values(AlterCase{"content_old_time", 0, 1}, AlterCase{"content_new_time", 1, 0},
                                           AlterCase{"missing", 2, 0}, AlterCase{"untouched", 3, 0}),
                         [](const ::testing::TestParamInfo<AlterCase>& info) { return info.param.pszName; });

// The altered-file check over more recorded files than it checks at once answers as a walk in record
// order would: the first file that is altered (under its recorded time) or cannot be read decides.
struct OrderCase {
    const char* pszName;  // the case
    int nAltered;         // recorded file altered, -1 none
    int nUnreadable;      // recorded file replaced by a folder with its recorded time, -1 none
    bool bChecked;        // the check succeeds
    int nDue;             // and finds a rollback due
};

// Same base arrangement as AlteredFileTest, here with a plan of its own built in the test body.
class AlteredOrderTest : public RollbackTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AlteredOrderTest, first_altered_or_unreadable_file_in_record_order_decides)
{
    m_plan = UpdatePlan();
    for (int i = 0; i < 150; ++i) {
        // Names run from f1000.dat to f1149.dat. Their equal length makes order by name the same
        // as order by index, so an index in OrderCase is also the place in the record.
        std::string strName = "f" + std::to_string(1000 + i) + ".dat";
        m_plan.newFiles[strName] = "content of " + strName;
        m_plan.firstList.push_back(strName);
    }
    ApplyUpdate();
    const OrderCase& c = GetParam();
    if (c.nAltered >= 0) {
        std::string strPath = Installed(m_plan.firstList[c.nAltered]);
        long tModified = ModifiedTimeOf(strPath);
        WriteFile(strPath, "altered");
        SetModifiedTime(strPath, tModified);
    }
    if (c.nUnreadable >= 0) {
        std::string strPath = Installed(m_plan.firstList[c.nUnreadable]);
        long tModified = ModifiedTimeOf(strPath);
        ASSERT_EQ(0, unlink(strPath.c_str()));
        // A folder exists and carries a time but cannot be read as a file, even by root, for whom
        // removing read permission would have no effect.
        ASSERT_EQ(0, mkdir(strPath.c_str(), 0700));
        // Needed for the check to reach the read at all: with another time the entry would be
        // passed over like any file that no longer matches its record.
        SetModifiedTime(strPath, tModified);
    }
    unsigned int dwError = 0;
    unsigned char byDue = 7;
    EXPECT_EQ(c.bChecked, TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byDue, &dwError));
    // The flag is compared only after a successful check; a failed one gives no answer to rely on.
    if (c.bChecked) {
        EXPECT_EQ(c.nDue, byDue);
    }
}

// With 70 altered and 130 unreadable, the walk meets the altered file first and answers 1.
// Swapped, it meets the unreadable one first and the check fails, although 130 is altered. Index
// 140 shows that files far down the record are reached.
INSTANTIATE_TEST_SUITE_P(Order, AlteredOrderTest,
                         ::testing::Values(OrderCase{"untouched", -1, -1, true, 0},
                                           OrderCase{"altered_in_a_later_chunk", 140, -1, true, 1},
                                           OrderCase{"altered_before_unreadable", 70, 130, true, 1},
                                           OrderCase{"unreadable_before_altered", 130, 70, false, 0}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.pszName; });

TEST_F(RollbackTest, altered_check_with_empty_record_is_not_due)
{
    std::vector<tagTXUPD_FILE_COPY_DATA> none;
    unsigned int dwError = 0;
    ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_DONE, &dwError)); // creates "rbmdata.dat"
    // Two empty lists are accepted and leave a record without entries, which the check must treat
    // as nothing altered and not as an error.
    ASSERT_EQ(1, m_mgr.AddToRollBackDB(none, none));
    unsigned char byDue = 7;
    ASSERT_TRUE(TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byDue, &dwError));
    EXPECT_EQ(0, byDue);
}

// Leftover names in the install folder and whether a rollback after an interrupted update removes them.
TEST_F(RollbackTest, interrupted_update_rollback_removes_leftover_temporary_files)
{
    ApplyUpdate();
    // The name must start with "vtupd" and end with ".tmp", in upper or lower case, with any text
    // between, further dots included.
    const char* apszGone[] = {"vtupdABC123.tmp", "VTUPD00FF00.TMP", "vtupd-any-text.Tmp", "vtupd.x.tmp"};
    // Each misses one condition: the ending, the start of the name, and the dot before "tmp".
    const char* apszKept[] = {"vtupd1.tmp.bak", "xvtupd2.tmp", "vtupd3tmp"};
    for (const char* pszName : apszGone)
        WriteFile(Installed(pszName), "leftover");
    for (const char* pszName : apszKept)
        WriteFile(Installed(pszName), "not a leftover");
    ASSERT_EQ(0, mkdir(Installed("vtupd4.tmp").c_str(), 0777)); // a folder is never removed
    unsigned int dwError = 0;
    // Status 1 is what brings the cleaning about. The next test does the same rollback from status
    // 2 and the leftover stays.
    ASSERT_TRUE(TxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError));
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    for (const char* pszName : apszGone)
        EXPECT_FALSE(Exists(Installed(pszName))) << pszName;
    for (const char* pszName : apszKept)
        EXPECT_TRUE(Exists(Installed(pszName))) << pszName;
    EXPECT_TRUE(Exists(Installed("vtupd4.tmp")));
    EXPECT_EQ(m_plan.oldFiles, Installed());
}

TEST_F(RollbackTest, rollback_of_completed_update_keeps_other_leftovers)
{
    ApplyUpdate();
    // Matches the leftover pattern, so it is the status and not the name that keeps it.
    WriteFile(Installed("vtupdABC123.tmp"), "leftover");
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_TRUE(Exists(Installed("vtupdABC123.tmp")));
}

TEST_F(RollbackTest, linked_leftover_is_removed_without_touching_its_target)
{
    ScratchFolder outside;
    WriteFile(outside.File("precious"), "keep me");
    // A mode unlike the usual one, so a permission change made through the link would show in the
    // last check.
    ASSERT_EQ(0, chmod(outside.File("precious").c_str(), 0600));
    ASSERT_EQ(0, symlink(outside.File("precious").c_str(), Installed("vtupd000001.tmp").c_str()));
    // Used directly, without an update or a status, as the removal works on the install folder
    // alone.
    CRollback rollback;
    EXPECT_TRUE(rollback.DeleteOrphanedTempFiles());
    EXPECT_FALSE(Exists(Installed("vtupd000001.tmp")));
    EXPECT_EQ("keep me", ReadFile(outside.File("precious")));
    EXPECT_EQ(0600, ModeOf(outside.File("precious")));
}

TEST_F(RollbackTest, backup_of_added_files_only_is_a_completed_rollback)
{
    // Empty content stands for a file that did not exist, so the backup notes new.dat as added and
    // has no copy to restore.
    m_plan.oldFiles = {{"new.dat", ""}};
    m_plan.newFiles = {{"new.dat", "added"}};
    m_plan.firstList = {"new.dat"};
    m_plan.secondList.clear();
    ApplyUpdate();
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_FALSE(Exists(Installed("new.dat")));
    EXPECT_EQ(0, RollbackStatus());
    EXPECT_EQ(1, RollbackCount());
    EXPECT_EQ(0, RollbackRecords());
    // A new object has an empty list, and putting its files in place must succeed, or a rollback
    // that only deletes would be reported as failed.
    CRollback rollback;
    EXPECT_TRUE(rollback.RenameTempFiles()) << "nothing to put in place is done";
}

TEST_F(RollbackTest, directory_in_place_of_target_is_moved_aside)
{
    ApplyUpdate();
    ASSERT_EQ(0, unlink(Installed("virus.dat").c_str()));
    ASSERT_EQ(0, mkdir(Installed("virus.dat").c_str(), 0755));
    // The file inside keeps the folder from being removed with rmdir, and a file cannot be renamed
    // over a folder, so moving it aside is the way left.
    WriteFile(Installed("virus.dat/inside"), "x");
    unsigned int dwError = 0;
    ASSERT_TRUE(Rollback(&dwError)) << dwError;
    EXPECT_EQ(m_plan.oldFiles, Installed());
    // The folder is moved whole to the first suffix, ".1vt", and its content survives.
    EXPECT_EQ("x", ReadFile(Installed("virus.dat.1vt/inside")));
    EXPECT_TRUE(TempFilesIn(m_install.Path()).empty());
}

// The target is a non-empty folder and every name it could be moved aside to is one too: every attempt
// fails, the rollback gives up (121) after its waits and pauses, and it is repeated at the next start.
TEST_F(RollbackTest, target_that_cannot_be_cleared_fails_and_stays_due)
{
    m_plan.oldFiles = {{"virus.dat", "old"}};
    m_plan.newFiles = {{"virus.dat", "new"}};
    m_plan.firstList = {"virus.dat"};
    m_plan.secondList.clear();
    ApplyUpdate();
    ASSERT_EQ(0, unlink(Installed("virus.dat").c_str()));
    // The empty suffix puts a folder in place of the target itself; the other nine block the names
    // ".1vt" to ".9vt". Each holds a file because rename can replace an empty folder with another
    // folder but not a filled one.
    for (std::string strSuffix : {"", ".1vt", ".2vt", ".3vt", ".4vt", ".5vt", ".6vt", ".7vt", ".8vt", ".9vt"}) {
        ASSERT_EQ(0, mkdir(Installed("virus.dat" + strSuffix).c_str(), 0755));
        WriteFile(Installed("virus.dat" + strSuffix + "/inside"), "x");
    }
    unsigned int dwError = 0;
    EXPECT_FALSE(Rollback(&dwError));
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_REPLACE_FILES), dwError);
    EXPECT_TRUE(TempFilesIn(m_install.Path()).empty());
    EXPECT_EQ("x", ReadFile(Installed("virus.dat/inside")));
    EXPECT_EQ(1, RollbackStatus()) << "the stopped rollback is repeated at the next start";
    // The count rises on completion only, so failed attempts do not use up the 15 allowed.
    EXPECT_EQ(0, RollbackCount());
}

TEST(RollbackOffTest, every_mode_is_refused_when_switched_off)
{
    InstallFolder install;
    // Written before the first call, with no manager set up: the switch is read from the install
    // folder's own settings.
    WriteFile(install.File("section.ini"), "[UPDATE]\nTXUPD=0\n");
    for (int nMode : {TXUPD_ROLLBACK_DO, TXUPD_ROLLBACK_IF_INTERRUPTED, TXUPD_ROLLBACK_IF_ALTERED}) {
        unsigned int dwError = 0;
        // Both pointers are valid, so the refusal cannot be due to an argument.
        unsigned char byDue = 0;
        EXPECT_FALSE(TxUpdRollback(nMode, &byDue, &dwError)) << nMode;
        EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_FEATURE_OFF), dwError) << nMode;
    }
    // The switch is looked at before any folder is created, so a disabled feature leaves no trace
    // on disk.
    EXPECT_FALSE(Exists(install.File("txbkup")));
}

TEST(RollbackArgsTest, null_pointers_are_refused)
{
    InstallFolder install;
    unsigned char byDue = 0;
    // Without a place for the error code the call is refused even in the mode that can do without
    // the flag.
    EXPECT_FALSE(TxUpdRollback(TXUPD_ROLLBACK_DO, &byDue, nullptr));
    unsigned int dwError = 0;
    EXPECT_FALSE(TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, nullptr, &dwError));
    // A null flag pointer is refused without a code, so a caller that sees false and 0 has passed
    // a bad argument.
    EXPECT_EQ(0u, dwError);
    CRollback rollback;
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = nullptr;
    EXPECT_FALSE(rollback.AddFileToList(nullptr, "t", &pNode));
    EXPECT_FALSE(rollback.UpdateRollbkDB(nullptr));
    EXPECT_FALSE(rollback.GetRollbkCount(nullptr, &dwError));
}

TEST(RollbackListTest, nodes_are_appended_in_order_and_paths_bounded)
{
    CRollback rollback;
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pFirst = nullptr;
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pSecond = nullptr;
    // The paths name no existing files; adding a node records them without looking at the disk.
    ASSERT_TRUE(rollback.AddFileToList("/i/a", "/i/vtupd000001.tmp", &pFirst));
    ASSERT_TRUE(rollback.AddFileToList("/i/b", "/i/vtupd000002.tmp", &pSecond));
    ASSERT_EQ(pFirst, rollback.GetList());
    EXPECT_EQ(pSecond, pFirst->pNext);
    EXPECT_EQ(nullptr, pSecond->pNext);
    EXPECT_STREQ("/i/b", pSecond->szTargetPath);
    EXPECT_STREQ("/i/vtupd000002.tmp", pSecond->szTempPath);
    // With its terminator this path needs one byte more than TXUPD_PATH_SIZE. It is refused and
    // not cut short, since a shortened path would name another file.
    std::string strLong(TXUPD_PATH_SIZE, 'a');
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = nullptr;
    EXPECT_FALSE(rollback.AddFileToList(strLong.c_str(), "/i/t", &pNode));
    EXPECT_EQ(nullptr, pSecond->pNext) << "a refused path adds no node";
}

TEST(InstalledModeTest, modules_and_names_without_extension_are_executable)
{
    EXPECT_EQ(UPDATE_MODE_EXECUTABLE, InstalledFileMode("/opt/x/engine.so"));
    EXPECT_EQ(UPDATE_MODE_EXECUTABLE, InstalledFileMode("/opt/x/scanner"));
    // The dot belongs to the folder, so the extension has to be looked for after the last slash.
    EXPECT_EQ(UPDATE_MODE_EXECUTABLE, InstalledFileMode("/opt/x.d/scanner"));
    EXPECT_EQ(UPDATE_MODE_FILE, InstalledFileMode("/opt/x/virus.dat"));
    // Only the text after the last dot counts, here "1", so a versioned library name gets the
    // plain file mode.
    EXPECT_EQ(UPDATE_MODE_FILE, InstalledFileMode("/opt/x/lib.so.1"));
}

} // namespace
