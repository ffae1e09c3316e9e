// Stops and failures at every point of one whole apply made through the factory: a child process
// creates the updater object, applies a planned update and is ended at point k (or has the call of
// point k fail with ENOSPC or EIO and goes on to release the object); the next start through the
// factory must leave exactly the installed files from before the apply or exactly those after it, and
// no temporary file in the install folder.
//
// The points are every fsync, rename, unlink, remove, mkdir, rmdir and file creation made while
// VTUpdateApplyUpdates runs (interposed in this executable). Cases run with and without the engine
// hand-off, on a fresh install and on one whose earlier update left a committed backup.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "helper_apply_interpose.h"
#include "helper_apply_rig.h"

namespace {

// Phases of one apply, in the order it passes them.
enum ApplyPhase {
    PHASE_UNPACK,     // extraction folder made, definition files unpacked, merge and version record
    PHASE_BACKUP,     // the backup under construction is built
    PHASE_COMMIT,     // the backup is committed
    PHASE_UNDER_WAY,  // status 1 is written
    PHASE_REPLACE,    // index files copied, unpacked files handed over
    PHASE_RECORD,     // the rollback record is rebuilt
    PHASE_CLEANUP,    // the extraction folder is emptied and removed
    PHASE_DONE        // status 2 is written
};

// One interposed call of the apply.
struct tagPOINT {
    ApplyCall eCall;       // its kind
    std::string sPath;     // its path
    ApplyPhase ePhase;     // the phase it belongs to
};

// ---- The child's side ----

int g_nStopAt = -1;        // the point (1-based) at which the child ends or fails the call; -1: none
int g_nInjectErrno = 0;    // 0: end the child at the point; else the errno the call fails with
int g_nPassed = 0;         // points passed so far
int g_nReportFd = -1;      // a dry run writes each point's kind and path here

void ReportPoint(ApplyCall eCall, const char* pszPath)
{
    std::string sLine = std::to_string(static_cast<int>(eCall)) + " " + pszPath + "\n";
    if (write(g_nReportFd, sLine.data(), sLine.size()) != static_cast<ssize_t>(sLine.size()))
        _exit(3);
}

int PassPoint(ApplyCall eCall, const char* pszPath)
{
    ++g_nPassed;
    if (g_nReportFd >= 0)
        ReportPoint(eCall, pszPath);
    if (g_nPassed != g_nStopAt)
        return 0;
    if (g_nInjectErrno == 0)
        _exit(0);
    return g_nInjectErrno;
}

// Exit codes of a child that was not ended at a point.
constexpr int kExitApplied = 100;   // the apply returned 1
constexpr int kExitNotApplied = 101; // the apply returned something else
constexpr int kExitNoObject = 102;  // the factory refused

// ---- One case ----

// Settings of a group of cases.
struct tagSETUP {
    int nNotifyEngine;      // 1: hand-off through VtUpdate
    bool bEarlierBackup;    // an earlier update left its files and a committed backup
};

// The definition files of the update the cases apply, made once. The engine file is large enough for
// the backup to copy the installed one it replaces on another thread.
const std::string& StoppedDefFile()
{
    static const std::string sBytes = ApplyDefFile(
        {{"Engine.DAT", TextContent(70000, 21)}, {"libscan.so", TextContent(2500, 22)}, {"added.dat", "new file"},
         {"scanver.cnf", ApplyVersionRecord(12, 9, Date(2010, 6, 1))}},
        Date(2010, 6, 1));
    return sBytes;
}
const std::string& EarlierDefFile()
{
    static const std::string sBytes = ApplyDefFile(
        {{"engine.dat", "engine data of the earlier update"}, {"virusdb", "signatures of the earlier update"}},
        Date(2010, 3, 1), 0);
    return sBytes;
}

// The product before the stopped apply, and the apply itself.
class StoppedApply {
public:
    explicit StoppedApply(const tagSETUP& setup) : m_setup(setup)
    {
        if (setup.bEarlierBackup)
            ApplyEarlierUpdate();
        m_before = m_rig.Installed();
    }
    // Runs the apply in a child, stopped or failed at point nStopAt; the child's exit code, or -1
    // when it did not exit normally.
    int RunChild(int nStopAt, int nInjectErrno, int nReportFd = -1)
    {
        fflush(nullptr);
        pid_t nPid = fork();
        if (nPid == 0)
            ChildMain(nStopAt, nInjectErrno, nReportFd);
        int nStatus = 0;
        if (waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus))
            return -1;
        return WEXITSTATUS(nStatus);
    }
    // The next start: the factory (which rolls back an interrupted update) and the deleter. False when
    // the factory refused.
    bool NextStart()
    {
        bool bCreated = m_rig.Create(m_setup.nNotifyEngine);
        m_rig.Release();
        return bCreated;
    }
    const ApplyFileSet& Before() const { return m_before; }
    ApplyFileSet Installed() const { return m_rig.Installed(); }
    std::string Install() const { return m_rig.Install(); }

private:
    void ApplyEarlierUpdate()
    {
        ASSERT_TRUE(m_rig.Create(m_setup.nNotifyEngine));
        m_rig.Plan(APPLY_STREAM_DEFS, "earlier.def", EarlierDefFile());
        m_rig.ListedForApply();
        ASSERT_EQ(VTUPDATE_SUCCESS, m_rig.Apply());
        m_rig.Release();
    }
    [[noreturn]] void ChildMain(int nStopAt, int nInjectErrno, int nReportFd)
    {
        if (!m_rig.Create(m_setup.nNotifyEngine))
            _exit(kExitNoObject);
        m_rig.Plan(APPLY_STREAM_DEFS, "stopped.def", StoppedDefFile());
        m_rig.FetchIndexFiles(APPLY_STREAM_DEFS, "index of the stopped update");
        m_rig.ListedForApply();
        g_nStopAt = nStopAt;
        g_nInjectErrno = nInjectErrno;
        g_nReportFd = nReportFd;
        g_nPassed = 0;
        g_pfnApplyCallHook = PassPoint;
        int nResult = m_rig.Apply();
        g_pfnApplyCallHook = nullptr;
        m_rig.Release();
        _exit(nResult == VTUPDATE_SUCCESS ? kExitApplied : kExitNotApplied);
    }

    tagSETUP m_setup;       // the group's settings
    ApplyRig m_rig;         // the product
    ApplyFileSet m_before;  // installed set before the stopped apply
};

// ---- The map of points ----

// True when the path names an installed file: an entry directly in the install folder other than the
// transaction and extraction folders.
bool IsInstalledFile(const std::string& sInstall, const std::string& sPath)
{
    if (sPath.size() <= sInstall.size() || sPath.compare(0, sInstall.size(), sInstall) != 0)
        return false;
    std::string sName = sPath.substr(sInstall.size());
    return sName.find('/') == std::string::npos && sName != "txbkup" && sName != "defext";
}

bool EndsWith(const std::string& s, const std::string& sEnd)
{
    return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}

// The phase of a point, from the phase of the point before it.
ApplyPhase NextPhase(ApplyPhase ePhase, const tagPOINT& point, const std::string& sInstall)
{
    bool bRecord = EndsWith(point.sPath, "/txbkup/rbmdata.dat");
    if (ePhase == PHASE_UNPACK && point.sPath.find("/txbkup/tmpbkup") != std::string::npos)
        return PHASE_BACKUP;
    if (ePhase == PHASE_BACKUP && point.eCall == APPLY_CALL_RENAME)
        return PHASE_COMMIT;
    if ((ePhase == PHASE_COMMIT && bRecord) || (ePhase == PHASE_REPLACE && bRecord))
        return static_cast<ApplyPhase>(ePhase + 1);
    if (ePhase == PHASE_UNDER_WAY && IsInstalledFile(sInstall, point.sPath))
        return PHASE_REPLACE;
    if (ePhase == PHASE_RECORD && point.sPath.find("/defext") != std::string::npos)
        return PHASE_CLEANUP;
    if (ePhase == PHASE_CLEANUP && bRecord)
        return PHASE_DONE;
    return ePhase;
}

// The points of the report of a dry run, with their phases.
std::vector<tagPOINT> ParsePoints(const std::string& sReport, const std::string& sInstall)
{
    std::vector<tagPOINT> points;
    ApplyPhase ePhase = PHASE_UNPACK;
    size_t nAt = 0;
    for (size_t nEnd = sReport.find('\n'); nEnd != std::string::npos; nEnd = sReport.find('\n', nAt)) {
        std::string sLine = sReport.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        size_t nSpace = sLine.find(' ');
        tagPOINT point = {static_cast<ApplyCall>(std::stoi(sLine.substr(0, nSpace))), sLine.substr(nSpace + 1),
                          PHASE_UNPACK};
        ePhase = NextPhase(ePhase, point, sInstall);
        point.ePhase = ePhase;
        points.push_back(point);
    }
    return points;
}

// What an unstopped apply of the setup does: its points and the installed set it leads to.
struct tagDRY_RUN {
    std::vector<tagPOINT> points;  // every point, in order
    ApplyFileSet after;            // installed set after the apply
    int nExit = -1;                // the child's exit code
};

tagDRY_RUN DryRun(const tagSETUP& setup)
{
    tagDRY_RUN run;
    StoppedApply apply(setup);
    int aFds[2];
    EXPECT_EQ(0, pipe(aFds));
    run.nExit = apply.RunChild(-1, 0, aFds[1]);
    close(aFds[1]);
    std::string sReport;
    char achBuffer[4096];
    for (ssize_t n = read(aFds[0], achBuffer, sizeof(achBuffer)); n > 0; n = read(aFds[0], achBuffer, sizeof(achBuffer)))
        sReport.append(achBuffer, static_cast<size_t>(n));
    close(aFds[0]);
    run.points = ParsePoints(sReport, apply.Install());
    run.after = apply.Installed();
    return run;
}

// The dry run of a setup, made once.
const tagDRY_RUN& DryRunOf(const tagSETUP& setup)
{
    static std::map<std::pair<int, bool>, tagDRY_RUN> runs;
    auto key = std::make_pair(setup.nNotifyEngine, setup.bEarlierBackup);
    if (runs.find(key) == runs.end())
        runs[key] = DryRun(setup);
    return runs[key];
}

// ---- The table ----

// Which installed set a stop in a phase must leave after the next start.
enum Outcome { OLD_SET, NEW_SET, OLD_OR_NEW };

// A fault the first start after the stop meets; the starts after it meet none.
enum StartFault {
    START_PLAIN,              // no fault
    START_RECORD_UNREADABLE   // every read of "rbmdata.dat" fails with EIO
};

// Any kind of call.
constexpr int kAnyCall = -1;

struct tagSTOP_CASE {
    const char* pszName;     // the phase, as the test is named
    ApplyPhase ePhase;       // points of this phase are tried
    Outcome eOutcome;        // set the next start leaves after a stop there
    int nCall = kAnyCall;    // only points of this ApplyCall kind
    const char* pszPathEnd = nullptr; // only points whose path ends so; null: any path
    bool bFailureFails = false;       // a failing call there must fail the apply and leave the old set
    StartFault eStartFault = START_PLAIN; // fault of the first start after the stop
};

void PrintTo(const tagSTOP_CASE& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

const tagSTOP_CASE kStopCases[] = {
    {"unpacking", PHASE_UNPACK, OLD_SET},
    // The delivered version record gets the installed numbers; a failure there (a full disk) must fail
    // the apply before anything is installed, or the record would claim the delivered version.
    {"keeping_the_installed_version", PHASE_UNPACK, OLD_SET, APPLY_CALL_FSYNC, "/defext/scanver.cnf", true},
    {"building_the_backup", PHASE_BACKUP, OLD_SET},
    {"committing_the_backup", PHASE_COMMIT, OLD_SET},
    {"marking_status_1", PHASE_UNDER_WAY, OLD_SET},
    // Status 1 is on disk: the next start rolls the half-replaced files back.
    {"replacing_files", PHASE_REPLACE, OLD_SET},
    // Between deleting the installed version record and copying the new one: the first start rolls back
    // and then reads the restored record.
    {"replacing_the_version_record", PHASE_REPLACE, OLD_SET, kAnyCall, "/install/scanver.cnf"},
    // A start that cannot read "rbmdata.dat" cannot tell whether status 1 is there: it fails, plans
    // nothing and leaves the record, so that the start after it rolls back.
    {"replacing_files_then_a_start_that_cannot_read_the_record", PHASE_REPLACE, OLD_SET, kAnyCall, nullptr, false,
     START_RECORD_UNREADABLE},
    // Before the old record is deleted the status still reads 1 and the update is rolled back; after
    // it every new file is in place and recorded as far as the record got.
    {"rebuilding_the_rollback_record", PHASE_RECORD, OLD_OR_NEW},
    {"removing_the_extraction_folder", PHASE_CLEANUP, NEW_SET},
    {"marking_status_2", PHASE_DONE, NEW_SET}};

const tagSETUP kSetups[] = {{0, false}, {1, false}, {0, true}, {1, true}};

std::string SetupName(const tagSETUP& setup)
{
    return std::string(setup.nNotifyEngine == 1 ? "engine_hand_off" : "plain_copy") +
           (setup.bEarlierBackup ? "_over_earlier_backup" : "_fresh_install");
}

// Points of a case in a setup (1-based): those of its phase, call kind and path.
std::vector<int> PointsOf(const tagDRY_RUN& run, const tagSTOP_CASE& c)
{
    std::vector<int> numbers;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const tagPOINT& point = run.points[k];
        if (point.ePhase == c.ePhase && (c.nCall == kAnyCall || point.eCall == c.nCall) &&
            (c.pszPathEnd == nullptr || EndsWith(point.sPath, c.pszPathEnd)))
            numbers.push_back(static_cast<int>(k + 1));
    }
    return numbers;
}

// Names that one set has and the other has not, or with other content.
std::string DifferingNames(const ApplyFileSet& first, const ApplyFileSet& second)
{
    std::string sNames;
    for (const auto& file : first) {
        auto it = second.find(file.first);
        if (it == second.end() || it->second != file.second)
            sNames += file.first + " ";
    }
    for (const auto& file : second) {
        if (first.find(file.first) == first.end())
            sNames += file.first + "(added) ";
    }
    return sNames;
}

// Fails every read of the rollback record.
int FailRecordReads(const char* pszPath)
{
    return EndsWith(pszPath, "/txbkup/rbmdata.dat") ? EIO : 0;
}

// A start whose reads of "rbmdata.dat" fail: while the record is there the factory refuses, and the
// installed files and the record stay as they were.
void CheckStartWithUnreadableRecord(StoppedApply& apply, const std::string& sWhere)
{
    std::string sRecord = apply.Install() + "txbkup/rbmdata.dat";
    bool bRecord = PathExists(sRecord);
    std::string sRecordBytes = ReadBytes(sRecord);
    ApplyFileSet installed = apply.Installed();
    g_pfnApplyReadHook = FailRecordReads;
    bool bCreated = apply.NextStart();
    g_pfnApplyReadHook = nullptr;
    EXPECT_EQ(!bRecord, bCreated) << sWhere << ": a start that cannot read the record must fail";
    EXPECT_EQ(installed, apply.Installed()) << sWhere;
    EXPECT_EQ(sRecordBytes, ReadBytes(sRecord)) << sWhere;
}

// What the start after a stop or failure must leave: the expected set, no temporary file, nothing
// pending; a further start changes nothing. The first start succeeds even when the stop left the
// version record missing or short: it rolls back and reads the restored one.
void CheckNextStart(StoppedApply& apply, const tagDRY_RUN& run, Outcome eOutcome, const std::string& sWhere,
                    StartFault eFault = START_PLAIN)
{
    if (eFault == START_RECORD_UNREADABLE)
        CheckStartWithUnreadableRecord(apply, sWhere);
    ASSERT_TRUE(apply.NextStart()) << sWhere;
    ApplyFileSet installed = apply.Installed();
    bool bOld = installed == apply.Before();
    bool bNew = installed == run.after;
    EXPECT_TRUE(eOutcome == NEW_SET ? bNew : eOutcome == OLD_SET ? bOld : (bOld || bNew))
        << sWhere << "\n  differs from the old set in: " << DifferingNames(apply.Before(), installed)
        << "\n  differs from the new set in: " << DifferingNames(run.after, installed);
    EXPECT_TRUE(TemporaryFilesIn(apply.Install()).empty()) << sWhere;
    EXPECT_NE(TXUPD_STATUS_UNDER_WAY, ApplyRollbackStatus(apply.Install())) << sWhere;
    ASSERT_TRUE(apply.NextStart()) << sWhere;
    EXPECT_EQ(installed, apply.Installed()) << sWhere;
}

class ApplyStopTest : public ::testing::TestWithParam<std::tuple<tagSETUP, tagSTOP_CASE>> {
protected:
    void SetUp() override { ASSERT_TRUE(ArjAvailable()); }
};

TEST_P(ApplyStopTest, next_start_leaves_old_or_new_files)
{
    const tagSETUP& setup = std::get<0>(GetParam());
    const tagSTOP_CASE& c = std::get<1>(GetParam());
    const tagDRY_RUN& run = DryRunOf(setup);
    ASSERT_EQ(kExitApplied, run.nExit);
    std::vector<int> numbers = PointsOf(run, c);
    ASSERT_FALSE(numbers.empty()) << "no point in this case";
    for (int k : numbers) {
        StoppedApply apply(setup);
        std::string sWhere = "point " + std::to_string(k) + " " + run.points[k - 1].sPath;
        ASSERT_EQ(0, apply.RunChild(k, 0)) << sWhere;
        CheckNextStart(apply, run, c.eOutcome, sWhere, c.eStartFault);
    }
}

// True for the archive module's creation of an entry's output: a failure there refuses the archive,
// so the apply fails before any installed file is touched.
bool IsModuleOutput(const tagPOINT& point)
{
    return point.eCall == APPLY_CALL_CREATE && point.sPath.find("/defext/") != std::string::npos &&
           EndsWith(point.sPath, ".tmp");
}

// The call of point k fails with nErrno: the apply returns 1 only with the new set in place, and the
// release and the next start leave the old set or the new one; a failing module output, or a failure
// where the case says so, fails the apply and leaves the old.
void CheckFailingCall(const tagSETUP& setup, const tagDRY_RUN& run, const tagSTOP_CASE& c, int k, int nErrno)
{
    StoppedApply apply(setup);
    const tagPOINT& point = run.points[k - 1];
    std::string sWhere = std::string(strerror(nErrno)) + " at point " + std::to_string(k) + " " + point.sPath;
    int nExit = apply.RunChild(k, nErrno);
    ASSERT_TRUE(nExit == kExitApplied || nExit == kExitNotApplied) << sWhere << ": exit " << nExit;
    if (IsModuleOutput(point) || c.bFailureFails) {
        EXPECT_EQ(kExitNotApplied, nExit) << sWhere << ": this failure must fail the apply";
        CheckNextStart(apply, run, OLD_SET, sWhere, c.eStartFault);
        return;
    }
    if (nExit == kExitApplied) {
        EXPECT_TRUE(run.after == apply.Installed())
            << sWhere << ": applied, but differs in " << DifferingNames(run.after, apply.Installed());
    }
    CheckNextStart(apply, run, OLD_OR_NEW, sWhere, c.eStartFault);
}

TEST_P(ApplyStopTest, failing_call_never_reports_a_partial_apply)
{
    const tagSETUP& setup = std::get<0>(GetParam());
    const tagSTOP_CASE& c = std::get<1>(GetParam());
    const tagDRY_RUN& run = DryRunOf(setup);
    ASSERT_EQ(kExitApplied, run.nExit);
    for (int nErrno : {ENOSPC, EIO}) {
        for (int k : PointsOf(run, c))
            CheckFailingCall(setup, run, c, k, nErrno);
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, ApplyStopTest,
                         ::testing::Combine(::testing::ValuesIn(kSetups), ::testing::ValuesIn(kStopCases)),
                         [](const ::testing::TestParamInfo<std::tuple<tagSETUP, tagSTOP_CASE>>& info) {
                             return SetupName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).pszName;
                         });

// The dry runs pass through every phase, and an unstopped apply changes the installed set.
TEST(ApplyStopMapTest, every_setup_passes_every_phase)
{
    ASSERT_TRUE(ArjAvailable());
    for (const tagSETUP& setup : kSetups) {
        const tagDRY_RUN& run = DryRunOf(setup);
        ASSERT_EQ(kExitApplied, run.nExit) << SetupName(setup);
        for (const tagSTOP_CASE& c : kStopCases)
            EXPECT_FALSE(PointsOf(run, c).empty()) << SetupName(setup) << " " << c.pszName;
        StoppedApply apply(setup);
        EXPECT_NE(apply.Before(), run.after) << SetupName(setup);
        long nModuleOutputs = std::count_if(run.points.begin(), run.points.end(), IsModuleOutput);
        std::cout << SetupName(setup) << ": " << run.points.size() << " points, " << nModuleOutputs
                  << " of them the archive module's output creations\n";
        if (getenv("APPLY_STOP_LIST") != nullptr) {
            for (const tagPOINT& point : run.points)
                std::cout << "  " << point.ePhase << " " << point.eCall << " " << point.sPath << "\n";
        }
    }
}

} // namespace
