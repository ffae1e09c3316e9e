// Whole update runs as a host makes them: the factory, the stage loop from the first stage to 12 over
// stamps, type indexes and definition files published on a server (compressed and stored payloads made
// by the arj program), the apply and the backup of the update, the release; then what a stop or a
// failing step in the apply, or an installed file altered afterwards, leaves for the next run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "engine_standin.h"
#include "helper_apply_interpose.h"
#include "helper_apply_rig.h"
#include "helper_host.h"
#include "index_writer.h"
#include "update_config.h"

using hostfx::CHostFixture;


namespace {

constexpr uint32_t kDefs = 0x10;  // type 2 stream in "defs", connection check
constexpr uint32_t kExt = 0x20;   // type 3 stream in "ext", patch-version stream

// A type index of one stream listing the entries.
std::string TypeIndex(uint32_t nUpdateId, uint32_t dwSignature, const std::vector<tagINDEX_ENTRY>& vEntries)
{
    tagTYPE_INDEX_FIELDS fields;
    fields.dwSignature = dwSignature;
    fields.nUpdateId = nUpdateId;
    fields.entries = vEntries;
    return BuildTypeIndex(fields);
}

// An index entry of a definition file for the installed versions 12.00 to 12.09.
tagINDEX_ENTRY EntryFor(const std::string& sName, const tagVTSYSTEMTIME& stDate)
{
    tagINDEX_ENTRY_FIELDS fields;
    fields.sFileName = sName;
    fields.byFromMajor = fields.byToMajor = 12;
    fields.byToMinor = 9;
    fields.stDate = stDate;
    return MakeIndexEntry(fields);
}

ApplyFileSet DefsPayload()
{
    return ApplyEnginePayload(31, Date(2010, 6, 1));
}

// The product and the server of one run: both streams changed, one definition file each.
class RunFixture {
public:
    RunFixture()
    {
        m_fx.WriteConfig({{kDefs, UPDATE_TYPE_INDEXED, "defs", UPDTCONF_FLAG_CONNECTION},
                          {kExt, UPDATE_TYPE_INDEXED_EX, "ext", UPDTCONF_FLAG_PATCH}});
        for (const char* pszName : {"engine.dat", "libscan.so", "virusdb"})
            m_fx.WriteInstalled(pszName, std::string("installed ") + pszName);
        m_fx.PublishStamps({kDefs, kExt});
        m_sDefsIndex = TypeIndex(kDefs, INDEX_SIGNATURE_DCDF, {EntryFor("defs0601.def", Date(2010, 6, 1))});
        m_sExtIndex = TypeIndex(kExt, INDEX_SIGNATURE_DDDF, {EntryFor("ext0601.def", Date(2010, 6, 1))});
        m_fx.PublishIndex(kDefs, m_sDefsIndex);
        m_fx.PublishIndex(kExt, m_sExtIndex);
        m_fx.Publish("defs", "defs0601.def", ApplyDefFile(DefsPayload(), Date(2010, 6, 1), 1));
        m_fx.Publish("ext", "ext0601.def", ApplyDefFile({{"ext.dat", TextContent(4000, 34)}}, Date(2010, 6, 1), 0));
        m_before = Installed();
    }
    // The installed set the run leads to.
    ApplyFileSet Expected() const
    {
        ApplyFileSet after = InstalledWith(m_before, DefsPayload());
        after["ext.dat"] = TextContent(4000, 34);
        after["scanver.cnf"] = ApplyVersionRecord(12, 5, Date(2010, 6, 1));
        after["index.bin"] = std::string(1, '\x02');
        after["00000010_index.bin"] = after["00000020_index.bin"] = std::string(1, '\x07');
        after["00000010_index.dat"] = m_sDefsIndex;
        after["00000020_index.dat"] = after["index.dat"] = m_sExtIndex;
        return after;
    }
    // Creates the object and drives it to stage 12: the result of the stage loop (-1: no object).
    int PlanRun(int nNotifyEngine = 0)
    {
        if (m_fx.Create(0, 0, 0, nNotifyEngine) != VTUPDATE_SUCCESS)
            return -1;
        return m_fx.RunToApply();
    }
    int Apply()
    {
        unsigned short wStatus = 0;
        return m_fx.Object()->VTUpdateApplyUpdates(&wStatus);
    }
    ApplyFileSet Installed() const { return InstalledFilesIn(m_fx.Install()); }
    std::string Install(const std::string& sName) const { return m_fx.Install(sName); }

    CHostFixture m_fx;         // install, download and server folders, the object
    ApplyFileSet m_before;     // installed set before the run
    std::string m_sDefsIndex;  // published type index of the first stream
    std::string m_sExtIndex;   // published type index of the second stream
};

TEST(ApplyWholeRunTest, run_from_the_first_stage_installs_the_update)
{
    ASSERT_TRUE(ArjAvailable());
    for (int nNotifyEngine : {0, 1}) {
        SCOPED_TRACE(nNotifyEngine);
        RunFixture run;
        EngineStandin engine;
        if (nNotifyEngine == 1) {
            ASSERT_TRUE(engine.Start(run.m_fx.Install()));
            ASSERT_TRUE(engine.WaitUntilWaiting());
        }
        ASSERT_EQ(VTUPDATE_SUCCESS, run.PlanRun(nNotifyEngine));
        ASSERT_EQ(VTUPDATE_SUCCESS, run.Apply());
        EXPECT_EQ(VTUPDATE_STAGE_APPLIED, run.m_fx.Stage());
        EXPECT_EQ(run.Expected(), run.Installed());
        for (const char* pszName : {"engine.dat", "scanver.cnf", "index.dat", "00000010_index.bin"})
            EXPECT_EQ(UPDATE_MODE_FILE, ModeOf(run.Install(pszName))) << pszName;
        for (const char* pszName : {"libscan.so", "virusdb", "newfile"})
            EXPECT_EQ(UPDATE_MODE_EXECUTABLE, ModeOf(run.Install(pszName))) << pszName;
        EXPECT_EQ("installed engine.dat", ReadBytes(run.Install("txbkup/bkup/engine.dat")));
        EXPECT_EQ(12, ApplyRollbackRecords(run.Install("")));
        EXPECT_EQ(TXUPD_STATUS_DONE, ApplyRollbackStatus(run.Install("")));
        EXPECT_FALSE(PathExists(run.Install("defext")));
        if (nNotifyEngine == 1) {
            // A module among the files: the engine counts a module hand-off.
            std::string sLine;
            ASSERT_TRUE(engine.ReadLine(sLine));
            EXPECT_EQ("updttype 1 0 0 0", sLine);
        }
        EXPECT_EQ(nNotifyEngine == 1, PathExists(run.Install("updttype.cfg")));
        run.m_fx.Release();
        EXPECT_EQ(run.Expected(), run.Installed()) << "the release rolls nothing back";
    }
}

TEST(ApplyWholeRunTest, backup_of_the_run_holds_the_update_as_downloaded)
{
    ASSERT_TRUE(ArjAvailable());
    RunFixture run;
    ASSERT_EQ(VTUPDATE_SUCCESS, run.PlanRun());
    ASSERT_EQ(VTUPDATE_SUCCESS, run.Apply());
    CTempDir kept;
    unsigned short wStatus = 0;
    ASSERT_EQ(VTUPDATE_SUCCESS, run.m_fx.Object()->VTUpdateBackupUpdate(kept.Root().c_str(), &wStatus));
    ApplyFileSet copied = InstalledFilesIn(kept.Root());
    std::vector<std::string> names;
    for (const auto& file : copied)
        names.push_back(file.first);
    EXPECT_EQ((std::vector<std::string>{"00000010_index.bin", "00000010_index.dat", "00000020_index.bin",
                                        "00000020_index.dat", "defs0601.def", "ext0601.def", "index.bin"}),
              names);
    EXPECT_EQ(ReadBytes(run.m_fx.Server("defs", "defs0601.def")), copied["defs0601.def"]);
}

TEST(ApplyWholeRunTest, planned_jump_installs_the_delivered_version_record)
{
    ASSERT_TRUE(ArjAvailable());
    CHostFixture fx;
    fx.PublishStamps({kDefs});
    fx.PublishIndex(kDefs, TypeIndex(kDefs, INDEX_SIGNATURE_DCDF,
                                     {MakeJumpEntry(12, 5, 12, 7, "jump.def", Date(2010, 6, 1)),
                                      EntryFor("target.def", Date(2010, 6, 2))}));
    tagDEF_FILE_FIELDS fields;
    fields.byFromMajor = 12;
    fields.byFromMinor = 7;  // above the installed 12.05: applied only because of the jump
    fx.Publish("defs", "jump.def", ApplyDefFile({{"jump.dat", "jump"}}, Date(2010, 6, 1)));
    fx.Publish("defs", "target.def",
               ApplyDefFile({{"scanver.cnf", ApplyVersionRecord(12, 7, Date(2010, 6, 2))}}, Date(2010, 6, 2), 1, fields));
    ASSERT_EQ(VTUPDATE_SUCCESS, fx.Create());
    ASSERT_EQ(VTUPDATE_SUCCESS, fx.RunToApply());
    ASSERT_EQ(1, fx.Impl()->m_bJumpPlanned);
    unsigned short wStatus = 0;
    ASSERT_EQ(VTUPDATE_SUCCESS, fx.Object()->VTUpdateApplyUpdates(&wStatus));
    EXPECT_EQ(ApplyVersionRecord(12, 7, Date(2010, 6, 2)), ReadBytes(fx.Install("scanver.cnf")));
}

TEST(ApplyWholeRunTest, definition_file_the_host_did_not_fetch_is_reported_missing)
{
    ASSERT_TRUE(ArjAvailable());
    RunFixture run;
    ASSERT_EQ(0, ::unlink(run.m_fx.Server("ext", "ext0601.def").c_str()));
    ASSERT_EQ(0, ::unlink(run.m_fx.Server("", "ext0601.def").c_str()));
    ASSERT_EQ(VTUPDATE_SUCCESS, run.PlanRun());
    EXPECT_EQ(VTUPDATE_FILE_INVALID, run.Apply());
    EXPECT_EQ(run.m_before, run.Installed());
}

// ---- Stops, failures and alterations ----

// How the hand-off puts the unpacked files in place in a case: by rename, or by copy when every
// rename into the install folder fails (as across file systems).
bool g_bRefuseMoves = false;

// EXDEV for a rename into the install folder when the case refuses moves; 0 otherwise.
int RefusedMove(ApplyCall eCall, const char* pszPath)
{
    return g_bRefuseMoves && eCall == APPLY_CALL_RENAME && IsInstalledPath(pszPath) ? EXDEV : 0;
}

bool EndsWith(const std::string& s, const std::string& sEnd)
{
    return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}

// The child ends itself where the installed engine file appears, after status 1: its rename into
// place, or the creation of its copy.
int StopAtEngineFile(ApplyCall eCall, const char* pszPath)
{
    if (int nError = RefusedMove(eCall, pszPath))
        return nError;
    if ((eCall == APPLY_CALL_CREATE || eCall == APPLY_CALL_RENAME) && EndsWith(pszPath, "/install/engine.dat"))
        _exit(0);
    return 0;
}

// The flush of the engine file fails: the moved unpacked file's, or the copy's.
int FailEngineFileFlush(ApplyCall eCall, const char* pszPath)
{
    if (int nError = RefusedMove(eCall, pszPath))
        return nError;
    const char* pszFlushed = g_bRefuseMoves ? "/install/engine.dat" : "/install/defext/engine.dat";
    return eCall == APPLY_CALL_FSYNC && EndsWith(pszPath, pszFlushed) ? EIO : 0;
}

TEST(ApplyWholeRunTest, apply_stopped_while_files_are_replaced_is_rolled_back_by_the_next_start)
{
    ASSERT_TRUE(ArjAvailable());
    for (bool bRefuseMoves : {false, true}) {
        SCOPED_TRACE(bRefuseMoves ? "copied" : "moved");
        RunFixture run;
        fflush(nullptr);
        pid_t nPid = fork();
        if (nPid == 0) {
            if (run.PlanRun() != VTUPDATE_SUCCESS)
                _exit(2);
            g_bRefuseMoves = bRefuseMoves;
            g_pfnApplyCallHook = StopAtEngineFile;
            run.Apply();
            _exit(3);
        }
        int nStatus = 0;
        ASSERT_EQ(nPid, waitpid(nPid, &nStatus, 0));
        ASSERT_TRUE(WIFEXITED(nStatus));
        ASSERT_EQ(0, WEXITSTATUS(nStatus));
        EXPECT_NE(run.m_before, run.Installed()) << "the index files were replaced before the stop";
        EXPECT_EQ(TXUPD_STATUS_UNDER_WAY, ApplyRollbackStatus(run.Install("")));
        ASSERT_EQ(VTUPDATE_SUCCESS, run.m_fx.Create());
        run.m_fx.Release();
        EXPECT_EQ(run.m_before, run.Installed());
        EXPECT_TRUE(TemporaryFilesIn(run.Install("")).empty());
    }
}

TEST(ApplyWholeRunTest, apply_failing_while_files_are_replaced_is_rolled_back_by_the_release)
{
    ASSERT_TRUE(ArjAvailable());
    for (bool bRefuseMoves : {false, true}) {
        SCOPED_TRACE(bRefuseMoves ? "copied" : "moved");
        RunFixture run;
        ASSERT_EQ(VTUPDATE_SUCCESS, run.PlanRun());
        g_bRefuseMoves = bRefuseMoves;
        g_pfnApplyCallHook = FailEngineFileFlush;
        EXPECT_EQ(VTUPDATE_FAILURE, run.Apply());
        g_pfnApplyCallHook = nullptr;
        EXPECT_EQ(1, run.m_fx.Impl()->m_bRollbackPending);
        run.m_fx.Release();
        EXPECT_EQ(run.m_before, run.Installed());
        EXPECT_NE(TXUPD_STATUS_UNDER_WAY, ApplyRollbackStatus(run.Install("")));
    }
}

// An installed file of the update altered later with its modification time kept: the next run's
// planning refuses, and its release puts back the files from before the update.
TEST(ApplyWholeRunTest, altered_installed_file_refuses_the_next_run_and_rolls_back)
{
    ASSERT_TRUE(ArjAvailable());
    RunFixture run;
    ASSERT_EQ(VTUPDATE_SUCCESS, run.PlanRun());
    ASSERT_EQ(VTUPDATE_SUCCESS, run.Apply());
    run.m_fx.Release();
    run.m_fx.AlterKeepingTime("engine.dat", "engine altered after the update");
    run.m_fx.PublishStamp("defs", "index.bin", 3);
    run.m_fx.PublishStamp("defs", "00000010_index.bin", 8);
    run.m_fx.PublishIndex(kDefs, TypeIndex(kDefs, INDEX_SIGNATURE_DCDF, {EntryFor("defs0701.def", Date(2010, 7, 1))}));
    run.m_fx.Publish("defs", "defs0701.def", ApplyDefFile({{"engine.dat", "july"}}, Date(2010, 7, 1)));
    EXPECT_EQ(VTUPDATE_FAILURE, run.PlanRun());
    EXPECT_EQ(1, run.m_fx.Impl()->m_bRollbackPending);
    run.m_fx.Release();
    EXPECT_EQ(run.m_before, run.Installed());
}

} // namespace
