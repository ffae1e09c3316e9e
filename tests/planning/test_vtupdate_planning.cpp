// Applicability and version planning as a host meets them: verification of the fetched type indexes,
// requirements on other streams' indexes, the target version and version jumps, the definition files
// that apply (ranges, compatibility, the installed index, the date guard, incremental and outbreak
// streams), entry names that would leave the download folder, and the altered-files check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_host.h"
#include "index_writer.h"
#include "rbmdata.h"
#include "updtconf.h"

using hostfx::CHostFixture;
using hostfx::Date;
using hostfx::Names;
using hostfx::tagHOST_STEP;

namespace {

// Ids of the default streams and the built-in incremental stream.
constexpr uint32_t kDefs = 0x10;  // type 2, signature 0xDCDF, folder "defs"
constexpr uint32_t kExt = 0x20;   // type 3, signature 0xDDDF, folder "ext"
constexpr uint32_t kInc = 1;      // type 1, signature 0xDBDF

// A definition file entry for versions from..to, dated after the installed definitions.
tagINDEX_ENTRY Entry(const std::string& sName, uint8_t byFromMajor, uint8_t byFromMinor, uint8_t byToMajor,
                     uint8_t byToMinor, const tagVTSYSTEMTIME& stDate = Date(2010, 6, 1),
                     const tagCOMPATIBILITY_INFO& compat = {})
{
    return MakeRangeEntry(tagINDEX_ENTRY_FIELDS().chKind, sName, byFromMajor, byFromMinor, byToMajor, byToMinor,
                          stDate, compat);
}

// A jump entry from one version to another.
tagINDEX_ENTRY Jump(const std::string& sName, uint8_t byFromMajor, uint8_t byFromMinor, uint8_t byToMajor,
                    uint8_t byToMinor)
{
    return MakeJumpEntry(byFromMajor, byFromMinor, byToMajor, byToMinor, sName, Date(2010, 6, 1));
}

// The signature of a default stream's index.
uint32_t SignatureOf(uint32_t nUpdateId)
{
    return nUpdateId == kInc ? INDEX_SIGNATURE_DBDF : nUpdateId == kExt ? INDEX_SIGNATURE_DDDF : INDEX_SIGNATURE_DCDF;
}

// A type index of a default stream.
std::string Index(uint32_t nUpdateId, const std::vector<tagINDEX_ENTRY>& vEntries,
                  const std::vector<tagINDEX_CHECK_ENTRY>& vChecks = {}, uint32_t nRevision = 1)
{
    tagTYPE_INDEX_FIELDS fields;
    fields.dwSignature = SignatureOf(nUpdateId);
    fields.nUpdateId = nUpdateId;
    fields.nRevision = nRevision;
    fields.checks = vChecks;
    fields.entries = vEntries;
    return BuildTypeIndex(fields);
}

// Publishes a run in which only the "defs" stream changed, with the index given.
void PublishDefsRun(CHostFixture& fx, const std::vector<tagINDEX_ENTRY>& vEntries)
{
    fx.PublishStamps({kDefs});
    fx.PublishIndex(kDefs, Index(kDefs, vEntries));
}

// Creates the object and drives it as far as it goes; the steps go to *pSteps.
int Plan(CHostFixture& fx, std::vector<tagHOST_STEP>* pSteps = nullptr, int nFullUpdate = 0)
{
    if (fx.Create(0, 0, nFullUpdate) != 1)
        return -1;
    return fx.RunToApply(pSteps);
}

// The definition files listed at stage 11 of a run that reached stage 12.
std::vector<std::string> PlannedFiles(CHostFixture& fx, int nFullUpdate = 0)
{
    std::vector<tagHOST_STEP> vSteps;
    int nResult = Plan(fx, &vSteps, nFullUpdate);
    EXPECT_EQ(nResult, VTUPDATE_SUCCESS);
    if (nResult != VTUPDATE_SUCCESS || vSteps.empty())
        return {"<not planned>"};
    return Names(vSteps.back().vListed);
}

TEST(VtUpdatePlanning, entries_apply_by_the_installed_version_range)
{
    CHostFixture fx;
    PublishDefsRun(fx, {Entry("d1200_1209.dat", 12, 0, 12, 9), Entry("d1206_1209.dat", 12, 6, 12, 9),
                        Entry("d1205_1205.dat", 12, 5, 12, 5), Entry("d1100_1204.dat", 11, 0, 12, 4)});
    std::vector<tagHOST_STEP> vSteps;
    ASSERT_EQ(Plan(fx, &vSteps), VTUPDATE_SUCCESS);
    EXPECT_EQ(Names(vSteps.back().vListed), (std::vector<std::string>{"d1200_1209.dat", "d1205_1205.dat"}));
    EXPECT_STREQ(vSteps.back().vListed[0].szFolder, "defs");
    EXPECT_EQ(fx.Impl()->m_bJumpPlanned, 0);
    EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_DEFFILES_LISTED);
}

TEST(VtUpdatePlanning, ranges_compare_by_value)
{
    CHostFixture fx;
    fx.WriteVersion(12, 10);
    PublishDefsRun(fx, {Entry("three_digits.dat", 12, 100, 12, 100), Entry("below.dat", 12, 11, 12, 99)});
    EXPECT_EQ(PlannedFiles(fx), std::vector<std::string>{"three_digits.dat"}) << "12.100 has the value of 12.10";
}

TEST(VtUpdatePlanning, version_jump_plans_the_target_version)
{
    CHostFixture fx;
    PublishDefsRun(fx, {Entry("old.dat", 12, 0, 12, 5), Jump("jump.dat", 12, 5, 12, 10),
                        Entry("target.dat", 12, 10, 12, 15), Entry("between.dat", 12, 6, 12, 9)});
    EXPECT_EQ(PlannedFiles(fx), (std::vector<std::string>{"old.dat", "jump.dat", "target.dat"}));
    EXPECT_EQ(fx.Impl()->m_bJumpPlanned, 1);
    char szVersion[VTUPDATE_VERSION_SIZE] = "";
    int bJump = 0;
    ASSERT_EQ(fx.Impl()->ValidateIndexAndGetNewVersion(szVersion, &bJump), 1);
    EXPECT_STREQ(szVersion, "12.10");
    EXPECT_EQ(bJump, 1);
}

TEST(VtUpdatePlanning, inconsistent_jumps_fail_planning)
{
    struct Case {
        const char* pszName;
        std::vector<tagINDEX_ENTRY> vEntries;
        int nResult;
    } cases[] = {
        {"a jump to its own version", {Entry("a.dat", 12, 0, 12, 9), Jump("j.dat", 12, 10, 12, 10)}, 0},
        {"two jumps from the installed version", {Jump("j1.dat", 12, 5, 12, 10), Jump("j2.dat", 12, 5, 12, 20)}, 0},
        {"a chained jump", {Jump("j1.dat", 12, 5, 12, 10), Jump("j2.dat", 12, 10, 12, 20)}, 0},
        {"two identical jumps", {Jump("j1.dat", 12, 5, 12, 10), Jump("j2.dat", 12, 5, 12, 10)}, 1},
    };
    for (const Case& c : cases) {
        CHostFixture fx;
        PublishDefsRun(fx, c.vEntries);
        EXPECT_EQ(Plan(fx), c.nResult) << c.pszName;
    }
}

TEST(VtUpdatePlanning, applying_entries_must_fit_the_installed_compatibility)
{
    for (bool bInstalledRecord : {true, false}) {
        CHostFixture fx;
        if (bInstalledRecord)
            fx.WriteCompat({4, 1, 1, 1});
        PublishDefsRun(fx, {Entry("needs3.dat", 12, 0, 12, 9, Date(2010, 6, 1), {3, 0, 0, 0}),
                            Entry("never.dat", 13, 0, 13, 9, Date(2010, 6, 1), {3, 0, 0, 0})});
        EXPECT_EQ(Plan(fx), bInstalledRecord ? VTUPDATE_FAILURE : VTUPDATE_SUCCESS) << bInstalledRecord;
    }
}

TEST(VtUpdatePlanning, entries_in_the_installed_index_are_not_fetched_again)
{
    CHostFixture fx;
    fx.WriteInstalled(TypeIndexName(kDefs), Index(kDefs, {Entry("installed_name.dat", 12, 0, 12, 20)}));
    PublishDefsRun(fx, {Entry("renamed.dat", 12, 0, 12, 9), Entry("new.dat", 12, 1, 12, 9)});
    EXPECT_EQ(PlannedFiles(fx), std::vector<std::string>{"new.dat"}) << "same kind, sub-kind, lower version, date";
}

TEST(VtUpdatePlanning, damaged_installed_index_fails_planning)
{
    CHostFixture fx;
    fx.WriteInstalled(TypeIndexName(kDefs), "not an index");
    PublishDefsRun(fx, {Entry("a.dat", 12, 0, 12, 9)});
    EXPECT_EQ(Plan(fx), VTUPDATE_FAILURE);
}

TEST(VtUpdatePlanning, older_definitions_than_the_installed_stop_planning)
{
    struct Case {
        tagVTSYSTEMTIME stDate;
        int nResult;
    } cases[] = {{Date(2009, 12, 31, 23, 59, 59), VTUPDATE_NOTHING_TO_DO}, {Date(2010, 1, 1), VTUPDATE_SUCCESS}};
    for (const Case& c : cases) {
        CHostFixture fx;
        PublishDefsRun(fx, {Entry("first.dat", 12, 0, 12, 9), Entry("dated.dat", 12, 0, 12, 9, c.stDate)});
        EXPECT_EQ(Plan(fx), c.nResult);
        EXPECT_EQ(fx.Stage(), c.nResult == 1 ? VTUPDATE_STAGE_DEFFILES_LISTED : VTUPDATE_STAGE_INDEXES_LISTED);
    }
}

TEST(VtUpdatePlanning, incremental_names_come_from_the_module)
{
    CHostFixture fx;
    fx.PublishStamps({kInc, kDefs});
    fx.PublishIndex(kInc, BuildNamedTypeIndex({"iu201307_weekly.dat", "iu201308_monthly.dat", "iu201309.dat"}));
    fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9), Entry("b.dat", 12, 0, 12, 9),
                                         Entry("c.dat", 12, 0, 12, 9)}));
    EXPECT_EQ(PlannedFiles(fx), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "iu201307_weekly.dat",
                                                          "iu201308_monthly.dat", "iu201309.dat"}));
}

TEST(VtUpdatePlanning, local_path_source_plans_every_stream_with_the_path_operations)
{
    CHostFixture fx;
    fx.PublishStamps({kInc});
    fx.PublishIndex(kInc, BuildNamedTypeIndex({"iu201310.dat"}));
    fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)}));
    fx.PublishIndex(kExt, Index(kExt, {Entry("e.dat", 12, 0, 12, 9)}));
    ASSERT_EQ(fx.Create(0, 1), 1);
    std::vector<tagHOST_STEP> vSteps;
    ASSERT_EQ(fx.RunToApply(&vSteps), VTUPDATE_SUCCESS);
    EXPECT_EQ(vSteps.front().nStage, VTUPDATE_STAGE_LIST_STAMPS);
    EXPECT_EQ(Names(vSteps.back().vListed), (std::vector<std::string>{"a.dat", "e.dat", "iu201310.dat"}));
    EXPECT_STREQ(vSteps.back().vListed[1].szFolder, "ext");
}

TEST(VtUpdatePlanning, missing_incremental_module_fails_planning)
{
    CHostFixture fx;
    ASSERT_EQ(unlink(fx.Install("incupdt.so").c_str()), 0);
    PublishDefsRun(fx, {Entry("a.dat", 12, 0, 12, 9)});
    EXPECT_EQ(Plan(fx), VTUPDATE_FAILURE);
}

TEST(VtUpdatePlanning, outbreak_stream_plans_latest_inx)
{
    CHostFixture fx;
    fx.PublishStamps({0});
    std::vector<tagHOST_STEP> vSteps;
    ASSERT_EQ(Plan(fx, &vSteps), VTUPDATE_SUCCESS);
    EXPECT_EQ(Names(vSteps.back().vListed), std::vector<std::string>{"latest.inx"});
    EXPECT_STREQ(vSteps.back().vListed[0].szFolder, "defs");
}

TEST(VtUpdatePlanning, fetched_index_must_be_a_valid_index_of_its_type)
{
    std::string sGood = Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)});
    std::string sBadSum = sGood;
    sBadSum[40] ^= 0x01;
    tagTYPE_INDEX_FIELDS wrongType;
    wrongType.dwSignature = INDEX_SIGNATURE_DDDF;
    wrongType.nUpdateId = kDefs;
    wrongType.entries = {Entry("a.dat", 12, 0, 12, 9)};
    for (const std::string& sBad : {sBadSum, BuildTypeIndex(wrongType), std::string()}) {
        CHostFixture fx;
        fx.PublishStamps({kDefs});
        if (!sBad.empty())
            fx.PublishIndex(kDefs, sBad);
        EXPECT_EQ(Plan(fx), VTUPDATE_FILE_INVALID);
        EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_INDEXES_LISTED);
    }
}

TEST(VtUpdatePlanning, entry_names_that_leave_the_folder_fail_planning)
{
    for (const char* pszName : {"", "sub/file.dat", "sub\\file.dat", ".", ".."}) {
        CHostFixture fx;
        PublishDefsRun(fx, {Entry("good.dat", 12, 0, 12, 9), Entry(pszName, 13, 0, 13, 9)});
        EXPECT_EQ(Plan(fx), VTUPDATE_FAILURE) << "'" << pszName << "'";
        EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_INDEXES_LISTED);
    }
}

TEST(VtUpdatePlanning, longest_entry_name_is_cut_at_its_terminator_byte)
{
    CHostFixture fx;
    std::string sName(50, 'n');
    PublishDefsRun(fx, {Entry(sName, 12, 0, 12, 9)});
    EXPECT_EQ(PlannedFiles(fx), std::vector<std::string>{sName.substr(0, 49)});
}

TEST(VtUpdatePlanning, unsupported_installed_version_fails_planning)
{
    const int16_t versions[][2] = {{10000, 5}, {-1, 5}, {12, -5}};
    for (const auto& version : versions) {
        CHostFixture fx;
        fx.WriteVersion(version[0], version[1]);
        PublishDefsRun(fx, {Entry("a.dat", 0, 0, 255, 255)});
        EXPECT_EQ(Plan(fx), VTUPDATE_FAILURE) << version[0] << "." << version[1];
    }
}

// The requirement of the "defs" index on revision 5 of the "ext" index.
const std::vector<tagINDEX_CHECK_ENTRY> kNeedsExt5 = {MakeCheckEntry(kExt, 5)};

TEST(VtUpdatePlanning, requirement_on_another_stream_pulls_its_index_in)
{
    for (bool bInstalledExt : {true, false}) {
        CHostFixture fx;
        if (bInstalledExt)
            fx.WriteInstalled(TypeIndexName(kExt), Index(kExt, {Entry("x.dat", 11, 0, 11, 0)}, {}, 3));
        fx.PublishStamps({kDefs});
        fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)}, kNeedsExt5));
        fx.PublishIndex(kExt, Index(kExt, {Entry("e.dat", 12, 0, 12, 9)}, {}, 5));
        std::vector<tagHOST_STEP> vSteps;
        ASSERT_EQ(Plan(fx, &vSteps), VTUPDATE_SUCCESS) << bInstalledExt;
        ASSERT_EQ(vSteps.size(), 9u);
        EXPECT_EQ(vSteps[5].nResult, VTUPDATE_MORE_INDEXES) << "stage 6 asks for the index of ext";
        EXPECT_EQ(vSteps[6].nStage, VTUPDATE_STAGE_LIST_REQUIRED);
        EXPECT_EQ(Names(vSteps[6].vListed), std::vector<std::string>{"00000020_index.dat"});
        EXPECT_STREQ(vSteps[6].vListed[0].szFolder, "ext");
        EXPECT_EQ(vSteps[7].nStage, VTUPDATE_STAGE_REQUIRED_LISTED);
        EXPECT_EQ(Names(vSteps[8].vListed), (std::vector<std::string>{"a.dat", "e.dat"}));
    }
}

TEST(VtUpdatePlanning, requirements_met_by_the_installed_index_or_naming_no_stream)
{
    CHostFixture fx;
    fx.WriteInstalled(TypeIndexName(kExt), Index(kExt, {Entry("x.dat", 12, 0, 12, 0)}, {}, 5));
    fx.PublishStamps({kDefs});
    fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)},
                                 {MakeCheckEntry(kExt, 5), MakeCheckEntry(0x77, 9), MakeCheckEntry(kDefs, 99)}));
    EXPECT_EQ(PlannedFiles(fx), std::vector<std::string>{"a.dat"});
}

TEST(VtUpdatePlanning, too_old_fetched_required_index_gives_the_run_up)
{
    for (int nFull : {0, 1}) {
        CHostFixture fx;
        fx.PublishStamps({kDefs, kExt});
        fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)}, kNeedsExt5));
        fx.PublishIndex(kExt, Index(kExt, {Entry("e.dat", 12, 0, 12, 9)}, {}, 4));
        fx.PublishIndex(kInc, BuildNamedTypeIndex({"iu201301.dat"}));
        std::vector<tagHOST_STEP> vSteps;
        EXPECT_EQ(Plan(fx, &vSteps, nFull), VTUPDATE_MORE_INDEXES) << nFull;
        EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_NONE) << nFull;
        if (nFull == 0) {
            ASSERT_GE(vSteps.size(), 2u);
            const tagHOST_STEP& stage7 = vSteps[vSteps.size() - 2];
            EXPECT_EQ(stage7.nStage, VTUPDATE_STAGE_LIST_REQUIRED);
            EXPECT_EQ(stage7.nResult, VTUPDATE_SUCCESS) << "nothing further to fetch: an empty list";
            EXPECT_TRUE(stage7.vListed.empty());
        }
        EXPECT_EQ(fx.ListAndFetch(), VTUPDATE_WRONG_STAGE) << "a given-up run accepts nothing";
    }
}

TEST(VtUpdatePlanning, index_with_65537_check_entries_is_refused)
{
    CHostFixture fx;
    fx.PublishStamps({kDefs});
    std::vector<tagINDEX_CHECK_ENTRY> vChecks(65537, MakeCheckEntry(0x77, 1));
    fx.PublishIndex(kDefs, Index(kDefs, {Entry("a.dat", 12, 0, 12, 9)}, vChecks));
    EXPECT_EQ(Plan(fx), VTUPDATE_MORE_INDEXES);
}

// Sets up a last update whose recorded file was altered since: kept in the backup, recorded, changed.
void AlterLastUpdate(CHostFixture& fx)
{
    fx.WriteInstalled("engine.dat", "engine of the previous update");
    ASSERT_TRUE(fx.CommitBackupOf({"engine.dat"}));
    fx.WriteInstalled("engine.dat", "engine of the last update");
    ASSERT_TRUE(fx.RecordInstalled({"engine.dat"}));
    ASSERT_TRUE(fx.MarkStatus(TXUPD_STATUS_DONE));
    fx.AlterKeepingTime("engine.dat", "engine of the last update, damaged");
}

TEST(VtUpdatePlanning, altered_files_of_the_last_update_refuse_it_and_roll_back_at_release)
{
    for (bool bSwitchedOff : {false, true}) {
        CHostFixture fx;
        AlterLastUpdate(fx);
        if (bSwitchedOff)
            fx.SwitchTransactionsOff();
        PublishDefsRun(fx, {Entry("a.dat", 12, 0, 12, 9)});
        EXPECT_EQ(Plan(fx), bSwitchedOff ? VTUPDATE_SUCCESS : VTUPDATE_FAILURE) << bSwitchedOff;
        EXPECT_EQ(fx.Impl()->m_bRollbackPending, bSwitchedOff ? 0 : 1);
        fx.Release();
        EXPECT_EQ(ReadBytes(fx.Install("engine.dat")),
                  bSwitchedOff ? "engine of the last update, damaged" : "engine of the previous update");
    }
}

TEST(VtUpdatePlanning, altered_files_that_cannot_be_rolled_back_let_the_update_go_ahead)
{
    enum Refusal { NoBackup, DamagedBackup, CountExhausted };
    for (Refusal refusal : {NoBackup, DamagedBackup, CountExhausted}) {
        CHostFixture fx;
        AlterLastUpdate(fx);
        if (refusal == NoBackup)
            std::filesystem::remove_all(fx.Install("txbkup/bkup"));
        if (refusal == DamagedBackup) {
            ASSERT_EQ(unlink(fx.Install("txbkup/bkup/engine.dat").c_str()), 0);
        }
        if (refusal == CountExhausted) {
            CRollBkMDataFile record;
            ASSERT_TRUE(record.Open());
            ASSERT_TRUE(record.WriteRollbackCount(15));
            record.Close();
        }
        PublishDefsRun(fx, {Entry("a.dat", 12, 0, 12, 9)});
        EXPECT_EQ(Plan(fx), VTUPDATE_SUCCESS) << refusal;
        EXPECT_EQ(fx.Impl()->m_bRollbackPending, 0) << refusal;
    }
}

}  // namespace
