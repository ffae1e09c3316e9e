// The apply pipeline and the update backup of the updater object, driven through the host interface
// over a plan that the fixture puts into the object as planning leaves it at stage 12: what an apply
// installs, backs up and records, its refusals, and how it ends when a step fails.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "helper_apply_interpose.h"
#include "helper_apply_rig.h"
#include "update_config.h"

namespace {

// Payload of the standard update's first stream.
ApplyFileSet DefsPayload()
{
    return ApplyEnginePayload(1, Date(2010, 2, 1));
}
ApplyFileSet ExtPayload()
{
    return {{"ext.dat", TextContent(4000, 4)}};
}

// The installed set the standard update leads to from the fixture's product.
ApplyFileSet StandardResult(const ApplyFileSet& before)
{
    ApplyFileSet after = InstalledWith(InstalledWith(before, DefsPayload()), ExtPayload());
    // The installed version numbers stay, the delivered date comes in.
    after["scanver.cnf"] = ApplyVersionRecord(APPLY_INSTALLED_MAJOR, APPLY_INSTALLED_MINOR, Date(2010, 2, 1));
    after["00000010_index.bin"] = std::string(1, '\x02');
    after["00000010_index.dat"] = "defs index";
    after["00000020_index.bin"] = std::string(1, '\x02');
    after["00000020_index.dat"] = "ext index";
    after["index.dat"] = "ext index";  // the second stream is the patch-version stream
    return after;
}

// The product with the standard update planned in its updater object.
class StandardUpdate {
public:
    // Creates the object and plans one definition file for the first stream (made with nMethod), one
    // stored for the second, and both streams' stamps and indexes fetched.
    void Plan(int nNotifyEngine = 0, int nMethod = 1)
    {
        m_before = m_rig.Installed();
        ASSERT_TRUE(m_rig.Create(nNotifyEngine));
        m_rig.Plan(APPLY_STREAM_DEFS, "defs0501.def", ApplyDefFile(DefsPayload(), Date(2010, 5, 1), nMethod));
        m_rig.Plan(APPLY_STREAM_EXT, "ext0501.def", ApplyDefFile(ExtPayload(), Date(2010, 5, 1), 0));
        m_rig.FetchIndexFiles(APPLY_STREAM_DEFS, "defs index");
        m_rig.FetchIndexFiles(APPLY_STREAM_EXT, "ext index");
        m_rig.ListedForApply();
    }
    bool ExtractFolderExists() const { return PathExists(m_rig.Install("defext")); }

    ApplyRig m_rig;          // product, object and plan
    ApplyFileSet m_before;   // installed set before the apply
};

class ApplyPipelineTest : public ::testing::Test, protected StandardUpdate {
protected:
    void SetUp() override { ASSERT_TRUE(ArjAvailable()); m_before = m_rig.Installed(); }
    void TearDown() override { g_pfnApplyCallHook = nullptr; }
    void PlanStandard(int nNotifyEngine = 0, int nMethod = 1) { Plan(nNotifyEngine, nMethod); }
};

TEST(ApplyRunTest, apply_installs_backs_up_and_records_the_update)
{
    ASSERT_TRUE(ArjAvailable());
    for (int nMethod : {0, 1}) {
        SCOPED_TRACE(nMethod);
        StandardUpdate run;
        run.Plan(0, nMethod);
        ASSERT_EQ(VTUPDATE_SUCCESS, run.m_rig.Apply());
        const ApplyRig& rig = run.m_rig;
        EXPECT_EQ(VTUPDATE_STAGE_APPLIED, rig.Object()->m_nStage);
        EXPECT_EQ(StandardResult(run.m_before), rig.Installed());
        EXPECT_FALSE(run.ExtractFolderExists());
        EXPECT_TRUE(TemporaryFilesIn(rig.Install()).empty());
        // The committed backup holds the replaced files as they were; a new file has no copy.
        EXPECT_EQ(run.m_before["engine.dat"], ReadBytes(rig.Install("txbkup/bkup/engine.dat")));
        EXPECT_EQ(run.m_before["00000010_index.dat"], ReadBytes(rig.Install("txbkup/bkup/00000010_index.dat")));
        EXPECT_FALSE(PathExists(rig.Install("txbkup/bkup/newfile")));
        EXPECT_FALSE(PathExists(rig.Install("txbkup/tmpbkup")));
        // One record per installed file: six unpacked, five index files.
        EXPECT_EQ(11, ApplyRollbackRecords(rig.Install()));
        EXPECT_EQ(TXUPD_STATUS_DONE, ApplyRollbackStatus(rig.Install()));
    }
}

TEST_F(ApplyPipelineTest, installed_files_get_the_installed_bits)
{
    PlanStandard();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    const struct {
        const char* pszName;  // installed file
        int nMode;            // its bits
    } kCases[] = {{"engine.dat", UPDATE_MODE_FILE},           {"scanver.cnf", UPDATE_MODE_FILE},
                  {"libscan.so", UPDATE_MODE_EXECUTABLE},     {"virusdb", UPDATE_MODE_EXECUTABLE},
                  {"newfile", UPDATE_MODE_EXECUTABLE},        {"00000010_index.bin", UPDATE_MODE_FILE},
                  {"00000020_index.dat", UPDATE_MODE_FILE},   {"index.dat", UPDATE_MODE_FILE}};
    for (const auto& c : kCases)
        EXPECT_EQ(c.nMode, ModeOf(m_rig.Install(c.pszName))) << c.pszName;
}

TEST_F(ApplyPipelineTest, refusals_touch_no_file)
{
    const struct {
        const char* pszName;  // the case
        int nStage;           // stage the apply is called at
        bool bNullStatus;     // pwStatus null
        int nResult;          // expected result
    } kCases[] = {{"stage 11", VTUPDATE_STAGE_LIST_DEFFILES, false, VTUPDATE_WRONG_STAGE},
                  {"stage 13", VTUPDATE_STAGE_APPLIED, false, VTUPDATE_WRONG_STAGE},
                  {"null status", VTUPDATE_STAGE_DEFFILES_LISTED, true, VTUPDATE_FAILURE}};
    PlanStandard();
    for (const auto& c : kCases) {
        m_rig.Object()->m_nStage = c.nStage;
        unsigned short wStatus = 0;
        EXPECT_EQ(c.nResult, m_rig.Host()->VTUpdateApplyUpdates(c.bNullStatus ? nullptr : &wStatus)) << c.pszName;
        EXPECT_EQ(c.nStage, m_rig.Object()->m_nStage) << c.pszName;
        EXPECT_EQ(m_before, m_rig.Installed()) << c.pszName;
        EXPECT_FALSE(ExtractFolderExists()) << c.pszName;
        EXPECT_FALSE(PathExists(m_rig.Install("txbkup/tmpbkup"))) << c.pszName;
    }
}

TEST_F(ApplyPipelineTest, missing_planned_file_is_told_before_anything_is_unpacked)
{
    PlanStandard();
    ASSERT_EQ(0, ::unlink(m_rig.Download("ext0501.def").c_str()));
    EXPECT_EQ(VTUPDATE_FILE_INVALID, m_rig.Apply());
    EXPECT_EQ(VTUPDATE_STAGE_DEFFILES_LISTED, m_rig.Object()->m_nStage);
    EXPECT_FALSE(ExtractFolderExists());
    EXPECT_EQ(m_before, m_rig.Installed());
}

// A definition file that cannot be applied ends the apply before any installed file changes.
TEST_F(ApplyPipelineTest, unusable_definition_file_fails_and_leaves_no_extraction_folder)
{
    const struct {
        const char* pszName;    // the case
        uint32_t dwSignature;   // signature written
        bool bDamaged;          // one payload byte changed after the checksum was computed
        uint16_t wCompatKey1;   // required first compatibility key (installed: 5)
    } kCases[] = {{"bad checksum", DEF_SIGNATURE_DFDF, true, 0},
                  {"recognised, not applied", DEF_SIGNATURE_B145, false, 0},
                  {"incompatible", DEF_SIGNATURE_DEDF, false, 6}};
    for (const auto& c : kCases) {
        ApplyRig rig;
        ASSERT_TRUE(rig.Create());
        tagDEF_FILE_FIELDS fields;
        fields.dwSignature = c.dwSignature;
        fields.RequiredCompat.wCompatKey1 = c.wCompatKey1;
        std::string sBytes = ApplyDefFile(DefsPayload(), Date(2010, 5, 1), 1, fields);
        if (c.bDamaged)
            sBytes[DEF_HEADER_SIZE + 100] ^= 0x01;
        rig.Plan(APPLY_STREAM_DEFS, "bad.def", sBytes);
        rig.ListedForApply();
        ApplyFileSet before = rig.Installed();
        EXPECT_EQ(VTUPDATE_FAILURE, rig.Apply()) << c.pszName;
        EXPECT_FALSE(PathExists(rig.Install("defext"))) << c.pszName;
        EXPECT_EQ(before, rig.Installed()) << c.pszName;
        EXPECT_EQ(0, rig.Object()->m_bRollbackPending) << c.pszName;
    }
}

TEST_F(ApplyPipelineTest, lower_bound_above_installed_version_applies_only_with_a_planned_jump)
{
    for (int bJump : {0, 1}) {
        ApplyRig rig;
        ASSERT_TRUE(rig.Create());
        tagDEF_FILE_FIELDS fields;
        fields.byFromMajor = 12;
        fields.byFromMinor = 6;  // installed: 12.05
        rig.Plan(APPLY_STREAM_DEFS, "next.def", ApplyDefFile(DefsPayload(), Date(2010, 5, 1), 1, fields));
        rig.ListedForApply();
        rig.Object()->m_bJumpPlanned = bJump;
        ApplyFileSet before = rig.Installed();
        if (bJump == 0) {
            EXPECT_EQ(VTUPDATE_NOTHING_TO_DO, rig.Apply());
            EXPECT_EQ(before, rig.Installed());
            EXPECT_FALSE(PathExists(rig.Install("defext")));
        } else {
            EXPECT_EQ(VTUPDATE_SUCCESS, rig.Apply());
            // With a jump the delivered version record is installed as it came.
            EXPECT_EQ(ApplyVersionRecord(12, 7, Date(2010, 2, 1)), ReadBytes(rig.Install("scanver.cnf")));
        }
    }
}

TEST_F(ApplyPipelineTest, files_are_unpacked_oldest_first)
{
    ASSERT_TRUE(m_rig.Create());
    m_rig.Plan(APPLY_STREAM_DEFS, "second.def",
               ApplyDefFile({{"common.dat", "from May 2"}, {"b.dat", "only b"}}, Date(2010, 5, 2)));
    m_rig.Plan(APPLY_STREAM_DEFS, "first.def",
               ApplyDefFile({{"common.dat", "from May 1"}, {"a.dat", "only a"}}, Date(2010, 5, 1), 0));
    m_rig.ListedForApply();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    EXPECT_EQ("from May 2", ReadBytes(m_rig.Install("common.dat")));
    EXPECT_EQ("only a", ReadBytes(m_rig.Install("a.dat")));
    EXPECT_EQ("only b", ReadBytes(m_rig.Install("b.dat")));
}

// The exchange sort carries the first file of May 2 over the second when it moves the file of May 1
// to the front: of two equal dates the one planned first is unpacked last here.
TEST_F(ApplyPipelineTest, equal_dates_keep_the_order_the_exchange_sort_gives)
{
    ASSERT_TRUE(m_rig.Create());
    m_rig.Plan(APPLY_STREAM_DEFS, "may2a.def", ApplyDefFile({{"common.dat", "May 2, planned first"}}, Date(2010, 5, 2)));
    m_rig.Plan(APPLY_STREAM_DEFS, "may2b.def", ApplyDefFile({{"common.dat", "May 2, planned second"}}, Date(2010, 5, 2)));
    m_rig.Plan(APPLY_STREAM_DEFS, "may1.def", ApplyDefFile({{"common.dat", "May 1"}, {"a.dat", "only a"}}, Date(2010, 5, 1)));
    m_rig.ListedForApply();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    EXPECT_EQ("May 2, planned first", ReadBytes(m_rig.Install("common.dat")));
    EXPECT_EQ("only a", ReadBytes(m_rig.Install("a.dat")));
}

TEST_F(ApplyPipelineTest, outbreak_only_update_installs_latest_inx_and_its_stamp)
{
    ASSERT_TRUE(m_rig.Create());
    const std::string sInx = BuildLatestInx(TextContent(900, 9));
    m_rig.Plan(APPLY_STREAM_OUTBREAK, "latest.inx", sInx);
    m_rig.FetchIndexFiles(APPLY_STREAM_OUTBREAK);
    m_rig.ListedForApply();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    ApplyFileSet expected = m_before;
    expected["latest.inx"] = sInx;
    expected["latest.bin"] = std::string(1, '\x02');
    EXPECT_EQ(expected, m_rig.Installed());
    EXPECT_EQ(2, ApplyRollbackRecords(m_rig.Install()));
}

TEST_F(ApplyPipelineTest, switched_off_transactions_apply_without_backup)
{
    ASSERT_TRUE(WriteBytes(m_rig.Install("section.ini"), "[UPDATE]\nTXUPD=0\n"));
    m_before = m_rig.Installed();
    PlanStandard();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    EXPECT_EQ(StandardResult(m_before), m_rig.Installed());
    EXPECT_FALSE(PathExists(m_rig.Install("txbkup/bkup")));
}

// ---- Moving the unpacked files ----

std::vector<std::string> g_vecCreated;  // installed paths created (opened with O_CREAT) during the apply
std::vector<std::string> g_vecRenamed;  // installed paths that were a rename's destination

int RecordInstalledPaths(ApplyCall eCall, const char* pszPath)
{
    if (eCall == APPLY_CALL_CREATE && IsInstalledPath(pszPath))
        g_vecCreated.push_back(pszPath);
    if (eCall == APPLY_CALL_RENAME && IsInstalledPath(pszPath))
        g_vecRenamed.push_back(pszPath);
    return 0;
}

bool Holds(const std::vector<std::string>& vecPaths, const std::string& sPath)
{
    return std::find(vecPaths.begin(), vecPaths.end(), sPath) != vecPaths.end();
}

// The unpacked files lie in the install folder: each is renamed to its installed name and none is
// written a second time as a copy; only the index files, from the download folder, are copied.
TEST(ApplyMoveTest, unpacked_files_are_moved_into_place_not_copied)
{
    ASSERT_TRUE(ArjAvailable());
    for (int nNotifyEngine : {0, 1}) {
        SCOPED_TRACE(nNotifyEngine);
        StandardUpdate run;
        run.Plan(nNotifyEngine);
        g_vecCreated.clear();
        g_vecRenamed.clear();
        g_pfnApplyCallHook = RecordInstalledPaths;
        ASSERT_EQ(VTUPDATE_SUCCESS, run.m_rig.Apply());
        g_pfnApplyCallHook = nullptr;
        EXPECT_EQ(StandardResult(run.m_before), run.m_rig.Installed());
        for (const auto& file : InstalledWith({}, InstalledWith(DefsPayload(), ExtPayload()))) {
            EXPECT_TRUE(Holds(g_vecRenamed, run.m_rig.Install(file.first))) << file.first;
            EXPECT_FALSE(Holds(g_vecCreated, run.m_rig.Install(file.first))) << file.first;
        }
        EXPECT_TRUE(Holds(g_vecCreated, run.m_rig.Install("00000010_index.dat")));
    }
}

// ---- Failing steps ----

std::string g_sFailSuffix;             // path ending of the call to fail
ApplyCall g_eFailCall = APPLY_CALL_FSYNC; // kind of the call to fail
int g_nFailures = 0;                   // calls failed so far
bool g_bRefuseMoves = false;           // renames into the install folder fail with EXDEV (not counted)

int FailMatchingCall(ApplyCall eCall, const char* pszPath)
{
    if (g_bRefuseMoves && eCall == APPLY_CALL_RENAME && IsInstalledPath(pszPath))
        return EXDEV;
    size_t nLen = strlen(pszPath);
    if (eCall != g_eFailCall || nLen < g_sFailSuffix.size() ||
        g_sFailSuffix.compare(0, std::string::npos, pszPath + nLen - g_sFailSuffix.size()) != 0)
        return 0;
    ++g_nFailures;
    return EIO;
}

// Makes every call of that kind whose path ends in the suffix fail with EIO until the end of the test.
void FailCalls(ApplyCall eCall, const std::string& sSuffix, bool bRefuseMoves = false)
{
    g_bRefuseMoves = bRefuseMoves;
    g_eFailCall = eCall;
    g_sFailSuffix = sSuffix;
    g_nFailures = 0;
    g_pfnApplyCallHook = FailMatchingCall;
}

TEST_F(ApplyPipelineTest, failed_commit_leaves_installed_files_untouched)
{
    PlanStandard();
    FailCalls(APPLY_CALL_RENAME, "/txbkup/bkup");
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Apply());
    g_pfnApplyCallHook = nullptr;
    EXPECT_GT(g_nFailures, 0);
    EXPECT_EQ(m_before, m_rig.Installed());
    EXPECT_FALSE(ExtractFolderExists());
    EXPECT_EQ(0, m_rig.Object()->m_bRollbackPending);
}

// The backup copies are flushed and read back on worker threads: a flush or a read-back that fails
// there still fails the backup, before status 1 and before any installed file changes.
std::atomic<int> g_nBackupReadFailures(0); // reads of the backup copy failed so far

int FailBackupCopyReads(const char* pszPath)
{
    size_t nLen = strlen(pszPath);
    const std::string sEnd = "/txbkup/tmpbkup/scanver.cnf";
    if (nLen < sEnd.size() || sEnd.compare(pszPath + nLen - sEnd.size()) != 0)
        return 0;
    ++g_nBackupReadFailures;
    return EIO;
}

TEST_F(ApplyPipelineTest, backup_copy_failing_its_flush_or_its_check_ends_the_apply_before_files_change)
{
    for (bool bFailRead : {false, true}) {
        SCOPED_TRACE(bFailRead ? "read-back fails" : "flush fails");
        ApplyRig rig;
        ASSERT_TRUE(rig.Create());
        ApplyFileSet before = rig.Installed();
        rig.Plan(APPLY_STREAM_DEFS, "defs0501.def", ApplyDefFile(DefsPayload(), Date(2010, 5, 1)));
        rig.ListedForApply();
        g_nBackupReadFailures = 0;
        if (bFailRead)
            g_pfnApplyReadHook = FailBackupCopyReads;
        else
            FailCalls(APPLY_CALL_FSYNC, "/txbkup/tmpbkup/scanver.cnf");
        EXPECT_EQ(VTUPDATE_FAILURE, rig.Apply());
        g_pfnApplyReadHook = nullptr;
        g_pfnApplyCallHook = nullptr;
        EXPECT_GT(bFailRead ? g_nBackupReadFailures.load() : g_nFailures, 0);
        EXPECT_EQ(before, rig.Installed());
        EXPECT_EQ(0, rig.Object()->m_bRollbackPending);
        EXPECT_NE(TXUPD_STATUS_UNDER_WAY, ApplyRollbackStatus(rig.Install()));
    }
}

// Status 1 not written: the apply stops before any installed file is touched.
TEST_F(ApplyPipelineTest, unwritten_under_way_mark_ends_the_apply_before_files_change)
{
    PlanStandard();
    FailCalls(APPLY_CALL_FSYNC, "/txbkup/rbmdata.dat");
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Apply());
    g_pfnApplyCallHook = nullptr;
    EXPECT_GT(g_nFailures, 0);
    EXPECT_EQ(m_before, m_rig.Installed());
    EXPECT_EQ(0, m_rig.Object()->m_bRollbackPending);
}

// A copy that fails once files are being replaced ends the apply; a second apply on the object refuses,
// and the release puts the installed files back as they were.
TEST_F(ApplyPipelineTest, failed_copy_after_under_way_mark_is_rolled_back_at_release)
{
    const struct {
        const char* pszName;  // the case
        int nNotifyEngine;    // hand-off through VtUpdate (1) or the plain copy (0)
        const char* pszFile;  // file whose flush fails
        bool bIndexCopied;    // the index files were copied before the failure
        bool bRefuseMoves;    // the hand-off's renames fail, so that it copies instead
    } kCases[] = {{"index copy", 0, "/install/00000010_index.dat", false, false},
                  {"plain hand-off move", 0, "/defext/engine.dat", true, false},
                  {"engine hand-off move", 1, "/defext/engine.dat", true, false},
                  {"plain hand-off copy", 0, "/install/engine.dat", true, true},
                  {"engine hand-off copy", 1, "/install/engine.dat", true, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        StandardUpdate run;
        ApplyRig& rig = run.m_rig;
        run.Plan(c.nNotifyEngine);
        FailCalls(APPLY_CALL_FSYNC, c.pszFile, c.bRefuseMoves);
        EXPECT_EQ(VTUPDATE_FAILURE, rig.Apply());
        g_pfnApplyCallHook = nullptr;
        EXPECT_GT(g_nFailures, 0);
        if (c.bIndexCopied) {
            EXPECT_EQ("defs index", ReadBytes(rig.Install("00000010_index.dat")));
        }
        EXPECT_EQ(1, rig.Object()->m_bRollbackPending);
        EXPECT_FALSE(run.ExtractFolderExists());
        // No second apply over the mixed files.
        std::string sBackup = ReadBytes(rig.Install("txbkup/bkup/bkmdata.dat"));
        EXPECT_EQ(VTUPDATE_FAILURE, rig.Apply());
        EXPECT_EQ(sBackup, ReadBytes(rig.Install("txbkup/bkup/bkmdata.dat")));
        rig.Release();
        EXPECT_EQ(run.m_before, rig.Installed());
        EXPECT_TRUE(TemporaryFilesIn(rig.Install()).empty());
    }
}

// An archive that cannot be deleted after unpacking would be installed with the unpacked files.
TEST_F(ApplyPipelineTest, unpacking_archive_left_behind_fails_the_apply)
{
    PlanStandard();
    FailCalls(APPLY_CALL_UNLINK, "/defext/files.arj");
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Apply());
    g_pfnApplyCallHook = nullptr;
    EXPECT_GT(g_nFailures, 0);
    EXPECT_EQ(m_before, m_rig.Installed());
    EXPECT_EQ(0, m_rig.Object()->m_bRollbackPending);
}

TEST_F(ApplyPipelineTest, failed_merge_asks_for_a_rollback)
{
    ASSERT_TRUE(m_rig.Create());
    // No incremental index was fetched, so the merge module cannot merge.
    m_rig.Plan(APPLY_STREAM_INCREMENTAL, "inc0501.def", ApplyDefFile(DefsPayload(), Date(2010, 5, 1)));
    m_rig.ListedForApply();
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Apply());
    EXPECT_EQ(1, m_rig.Object()->m_bRollbackPending);
    EXPECT_FALSE(ExtractFolderExists());
    EXPECT_EQ(m_before, m_rig.Installed());
}

// ---- Leftovers and shared destinations ----

TEST_F(ApplyPipelineTest, leftovers_of_an_earlier_apply_are_not_installed)
{
    ASSERT_EQ(0, ::mkdir(m_rig.Install("defext").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(m_rig.Install("defext/sub").c_str(), 0755));
    for (const char* pszName : {"defext/stale.dat", "defext/.hidden", "defext/sub/deep.dat", "defext/x.tmp"})
        ASSERT_TRUE(WriteBytes(m_rig.Install(pszName), "left by a stopped apply"));
    PlanStandard();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    EXPECT_EQ(StandardResult(m_before), m_rig.Installed());
    EXPECT_FALSE(ExtractFolderExists());
}

TEST(ApplySharedDestinationTest, two_patch_version_streams_install_index_dat_once_from_the_later)
{
    ASSERT_TRUE(ArjAvailable());
    ApplyRig rig(UPDTCONF_FLAG_PATCH, UPDTCONF_FLAG_PATCH);
    ASSERT_TRUE(rig.Create());
    rig.Plan(APPLY_STREAM_DEFS, "defs.def", ApplyDefFile(DefsPayload(), Date(2010, 5, 1)));
    rig.FetchIndexFiles(APPLY_STREAM_DEFS, "defs index");
    rig.FetchIndexFiles(APPLY_STREAM_EXT, "ext index");
    rig.Type(APPLY_STREAM_EXT)->m_bSelected = 1;
    rig.Type(APPLY_STREAM_EXT)->m_bIndexValid = 1;
    rig.ListedForApply();
    ASSERT_EQ(VTUPDATE_SUCCESS, rig.Apply());
    EXPECT_EQ("ext index", ReadBytes(rig.Install("index.dat")));
    // Five unpacked files; two stamps, two indexes and index.dat once.
    EXPECT_EQ(10, ApplyRollbackRecords(rig.Install()));
}

// ---- The update backup ----

// The unpacked files are listed with one element per destination, letter case ignored: of names that
// differ only in case the one the folder yields last stays, in its place, and it also takes the place
// of an index file element of that destination.
TEST(ApplyFileListTest, unpacked_files_get_one_element_per_destination)
{
    ApplyRig rig;
    ASSERT_TRUE(rig.Create());
    CTempDir extract;
    CTempDir download;
    for (const char* pszName : {"Engine.DAT", "engine.dat", "b.dat", "c.dat"})
        ASSERT_TRUE(WriteBytes(extract.Path(pszName), std::string("content of ") + pszName));
    ASSERT_TRUE(WriteBytes(download.Path("index"), "index"));
    CVTUpdate* pObject = rig.Object();
    for (const char* pszName : {"B.DAT", "kept.bin"})
        ASSERT_EQ(1, pObject->AddToFileList(pObject->m_vecIndexFileList, download.Path("index").c_str(),
                                            rig.Install(pszName).c_str()));
    ASSERT_EQ(1, pObject->CreateDefFilesList(extract.Root().c_str()));
    std::vector<std::string> vecFolder; // the regular files in the order the folder yields them
    for (const auto& entry : std::filesystem::directory_iterator(extract.Root()))
        vecFolder.push_back(entry.path().filename().string());
    std::vector<std::string> vecExpected;
    for (size_t i = 0; i < vecFolder.size(); ++i) {
        bool bLaterTwin = false;
        for (size_t k = i + 1; k < vecFolder.size(); ++k)
            bLaterTwin = bLaterTwin || strcasecmp(vecFolder[k].c_str(), vecFolder[i].c_str()) == 0;
        if (!bLaterTwin)
            vecExpected.push_back(extract.Path(vecFolder[i]));
    }
    std::vector<std::string> vecListed;
    for (const tagTXUPD_FILE_COPY_DATA& data : pObject->m_vecDefFileList)
        vecListed.push_back(data.szSourcePath);
    EXPECT_EQ(vecExpected, vecListed);
    ASSERT_EQ(1u, pObject->m_vecIndexFileList.size());
    EXPECT_EQ(rig.Install("kept.bin"), pObject->m_vecIndexFileList[0].szDestinationPath);
    // Listed again onto the list: every new element replaces the earlier one of its destination.
    ASSERT_EQ(1, pObject->CreateDefFilesList(extract.Root().c_str()));
    vecListed.clear();
    for (const tagTXUPD_FILE_COPY_DATA& data : pObject->m_vecDefFileList)
        vecListed.push_back(data.szSourcePath);
    EXPECT_EQ(vecExpected, vecListed);
}

class BackupUpdateTest : public ApplyPipelineTest {
protected:
    // Names of the files in the work folder's backup folder.
    std::vector<std::string> Copied(const std::string& sFolder) const
    {
        std::vector<std::string> names;
        for (const auto& file : InstalledFilesIn(m_rig.Work(sFolder)))
            names.push_back(file.first);
        return names;
    }
    int Backup(const std::string& sFolder)
    {
        unsigned short wStatus = 0;
        return m_rig.Host()->VTUpdateBackupUpdate(sFolder.c_str(), &wStatus);
    }
};

TEST_F(BackupUpdateTest, backup_copies_the_update_as_downloaded)
{
    PlanStandard();
    ASSERT_EQ(0, ::mkdir(m_rig.Work("kept").c_str(), 0755));
    EXPECT_EQ(VTUPDATE_FAILURE, Backup(m_rig.Work("kept")));  // stage 12
    EXPECT_TRUE(Copied("kept").empty());
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    const std::vector<std::string> expected = {"00000010_index.bin", "00000010_index.dat", "00000020_index.bin",
                                               "00000020_index.dat", "defs0501.def", "ext0501.def"};
    for (const char* pszEnd : {"", "/"}) {
        ASSERT_EQ(VTUPDATE_SUCCESS, Backup(m_rig.Work("kept") + pszEnd));
        EXPECT_EQ(expected, Copied("kept")) << pszEnd;
        EXPECT_EQ(ReadBytes(m_rig.Download("defs0501.def")), ReadBytes(m_rig.Work("kept/defs0501.def")));
    }
    EXPECT_EQ(VTUPDATE_SUCCESS, Backup(m_rig.Work("absent")));
    EXPECT_FALSE(PathExists(m_rig.Work("absent")));
    EXPECT_EQ(VTUPDATE_STAGE_APPLIED, m_rig.Object()->m_nStage);
}

TEST_F(BackupUpdateTest, backup_skips_types_without_files_and_an_unchanged_master_stamp)
{
    ASSERT_TRUE(m_rig.Create());
    const std::string sInx = BuildLatestInx("outbreak body");
    m_rig.Plan(APPLY_STREAM_OUTBREAK, "latest.inx", sInx);
    m_rig.FetchIndexFiles(APPLY_STREAM_OUTBREAK);
    // The first stream takes part with its index fetched but no definition file.
    m_rig.FetchIndexFiles(APPLY_STREAM_DEFS);
    m_rig.Type(APPLY_STREAM_DEFS)->m_bSelected = 1;
    m_rig.Type(APPLY_STREAM_DEFS)->m_bIndexValid = 1;
    ASSERT_TRUE(WriteBytes(m_rig.Download("index.bin"), std::string(1, '\x07')));
    m_rig.ListedForApply();
    ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
    ASSERT_EQ(0, ::mkdir(m_rig.Work("kept").c_str(), 0755));
    ASSERT_EQ(VTUPDATE_SUCCESS, Backup(m_rig.Work("kept")));
    EXPECT_EQ((std::vector<std::string>{"latest.bin", "latest.inx"}), Copied("kept"));
    m_rig.Object()->m_bMasterStampChanged = 1;
    ASSERT_EQ(VTUPDATE_SUCCESS, Backup(m_rig.Work("kept")));
    EXPECT_EQ((std::vector<std::string>{"index.bin", "latest.bin", "latest.inx"}), Copied("kept"));
    unsigned short wStatus = 0;
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Host()->VTUpdateBackupUpdate(nullptr, &wStatus));
    EXPECT_EQ(VTUPDATE_FAILURE, m_rig.Host()->VTUpdateBackupUpdate(m_rig.Work("kept").c_str(), nullptr));
    EXPECT_EQ(VTUPDATE_FAILURE, Backup(""));
}

} // namespace
