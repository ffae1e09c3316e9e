// Stops at every point in the life of one update and of the rollback asked for after it: a child process
// carries them out and is ended at point k; the next start (mode 2 check, then mode 1 when due) must leave
// exactly the old files or exactly the new ones, and no temporary copy (except the verified copies of a
// rollback stopped before its mark, which has touched no installed file).
//
// The points are every rename, unlink, rmdir, mkdir and fsync the library makes (interposed in this
// executable), plus the steps of the update and a point in the middle of each replaced file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include "helper_tx2.h"
#include "helper_txfixture.h"
#include "txupdate.h"

using namespace tx2;

namespace {

int g_nStopAt = -1;             // the child ends itself at this point (1-based); -1: never
int g_nPoints = 0;              // points passed so far in this process
int g_nReportFd = -1;           // the dry run writes the step of each point here; -1: no report
UpdateStep g_eStep = STEP_BACKUP; // step in progress

// One point: reported in a dry run, the end of the child when it is the chosen one.
void PassPoint()
{
    if (g_nStopAt < 0 && g_nReportFd < 0)
        return;
    ++g_nPoints;
    if (g_nReportFd >= 0) {
        unsigned char byStep = static_cast<unsigned char>(g_eStep);
        if (write(g_nReportFd, &byStep, 1) != 1)
            _exit(3);
    }
    if (g_nPoints == g_nStopAt)
        _exit(0);
}

void StepHook(UpdateStep eStep)
{
    g_eStep = eStep;
    PassPoint();
}

} // namespace

// Interposed calls: a point, then the system call itself. The fixture helper of this folder interposes
// rename and fsync and calls g_pfnTxMutationObserver from them.

extern "C" int unlink(const char* pszPath) noexcept
{
    PassPoint();
    return static_cast<int>(syscall(SYS_unlink, pszPath));
}
extern "C" int rmdir(const char* pszPath) noexcept
{
    PassPoint();
    return static_cast<int>(syscall(SYS_rmdir, pszPath));
}
extern "C" int mkdir(const char* pszPath, mode_t nMode) noexcept
{
    PassPoint();
    return static_cast<int>(syscall(SYS_mkdir, pszPath, nMode));
}

namespace {

// The files before the update that is stopped: installed by an earlier, completed update whose backup
// holds older files still (a rollback to those would be noticed).
UpdatePlan EarlierPlan()
{
    UpdatePlan plan = StandardPlan();
    UpdatePlan earlier;
    earlier.oldFiles = {{"engine.so", "oldest engine"}, {"virus.dat", "oldest definitions"}, {"virus.idx", ""}};
    earlier.newFiles = {{"engine.so", plan.oldFiles["engine.so"]}, {"virus.dat", plan.oldFiles["virus.dat"]}};
    earlier.firstList = {"virus.dat"};
    earlier.secondList = {"engine.so"};
    return earlier;
}

// What a child process carries out.
enum ChildWork {
    UPDATE_THEN_ROLLBACK, // the update, then the rollback asked for at release
    START                 // the start after a stop: mode 2 check, then mode 1 when due
};

// The install folder after the earlier update, ready for the update that is stopped.
class StoppedUpdate {
public:
    StoppedUpdate()
    {
        EXPECT_EQ(1, m_mgr.InitTxUpdate(m_install.Path().c_str()));
        UpdatePlan earlier = EarlierPlan();
        PutFiles(m_install.Path(), earlier.oldFiles);
        EXPECT_TRUE(RunUpdate(m_mgr, earlier, m_earlierSource.Path(), nullptr));
        m_plan = StandardPlan();
    }
    // Runs eWork in a child, ended at point nStopAt (-1: never). With nReportFd the child reports the
    // step of every point. True when it was stopped.
    bool RunChild(int nStopAt, int nReportFd, ChildWork eWork = UPDATE_THEN_ROLLBACK)
    {
        fflush(nullptr);
        pid_t nPid = fork();
        if (nPid == 0)
            ChildMain(nStopAt, nReportFd, eWork);
        int nStatus = 0;
        EXPECT_EQ(nPid, waitpid(nPid, &nStatus, 0));
        EXPECT_TRUE(WIFEXITED(nStatus));
        EXPECT_TRUE(WEXITSTATUS(nStatus) == 0 || WEXITSTATUS(nStatus) == 100) << WEXITSTATUS(nStatus);
        return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    // What the next start does, in this process.
    bool NextStart() { return tx2::NextStart(m_mgr); }
    FileSet Installed() const { return ReadFiles(m_install.Path(), m_plan.newFiles); }
    const UpdatePlan& Plan() const { return m_plan; }
    const std::string& Folder() const { return m_install.Path(); }

private:
    // The update, then the rollback asked for at release.
    void UpdateThenRollback()
    {
        if (!RunUpdate(m_mgr, m_plan, m_source.Path(), StepHook))
            _exit(2);
        StepHook(STEP_ROLLBACK);
        unsigned int dwError = 0;
        if (!m_mgr.m_pfnTxUpdIsFeatureOFF() && !m_mgr.m_pfnTxUpdRollback(TXUPD_ROLLBACK_DO, nullptr, &dwError))
            _exit(4);
    }
    [[noreturn]] void ChildMain(int nStopAt, int nReportFd, ChildWork eWork)
    {
        g_nStopAt = nStopAt;
        g_nReportFd = nReportFd;
        g_nPoints = 0;
        g_pfnTxMutationObserver = PassPoint;
        if (eWork == UPDATE_THEN_ROLLBACK) {
            UpdateThenRollback();
        } else {
            StepHook(STEP_ROLLBACK);
            if (!NextStart())
                _exit(4);
        }
        StepHook(STEP_FINISHED);
        _exit(100);
    }

    InstallFolder m_install;       // the install folder, process-wide while the case runs
    ScratchFolder m_earlierSource; // sources of the earlier update
    ScratchFolder m_source;        // sources of the stopped update
    CTxUpdMgr m_mgr;               // the manager of the updater object
    UpdatePlan m_plan;             // the stopped update
};

// The step of every point of eWork run to its end in a child.
std::vector<UpdateStep> MapChildPoints(StoppedUpdate& run, ChildWork eWork)
{
    int aFds[2];
    EXPECT_EQ(0, pipe(aFds));
    EXPECT_FALSE(run.RunChild(-1, aFds[1], eWork));
    close(aFds[1]);
    std::vector<UpdateStep> steps;
    unsigned char byStep = 0;
    while (read(aFds[0], &byStep, 1) == 1)
        steps.push_back(static_cast<UpdateStep>(byStep));
    close(aFds[0]);
    return steps;
}

// The step of every point of one full update and rollback, from a dry run.
std::vector<UpdateStep> MapPoints()
{
    StoppedUpdate run;
    return MapChildPoints(run, UPDATE_THEN_ROLLBACK);
}

const std::vector<UpdateStep>& Points()
{
    static const std::vector<UpdateStep> steps = MapPoints();
    return steps;
}

// Which files a stop in a step must leave after the next start.
enum Outcome { OLD_FILES, NEW_FILES, OLD_OR_NEW };

struct StopCase {
    const char* pszName; // the step, as the test is named
    UpdateStep eStep;    // points of this step are stopped at
    Outcome eOutcome;    // files the next start leaves
};

void PrintTo(const StopCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class StopTableTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTableTest, next_start_leaves_old_or_new_files_and_no_temporary_copy)
{
    const StopCase& c = GetParam();
    const std::vector<UpdateStep>& points = Points();
    ASSERT_GT(points.size(), 20u);

    int nTried = 0;
    for (size_t k = 1; k <= points.size(); ++k) {
        if (points[k - 1] != c.eStep)
            continue;
        ++nTried;
        StoppedUpdate run;
        ASSERT_TRUE(run.RunChild(static_cast<int>(k), -1)) << "point " << k;
        // A rollback stopped before its mark has changed no installed file; the verified copies it made
        // stay beside them until a rollback after an interrupted update removes them.
        bool bCopiesMayStay = c.eStep == STEP_ROLLBACK && RollbackStatus() != 1;
        ASSERT_TRUE(run.NextStart()) << "point " << k;
        FileSet installed = run.Installed();
        bool bOld = installed == run.Plan().oldFiles;
        bool bNew = installed == run.Plan().newFiles;
        if (c.eOutcome == OLD_FILES)
            EXPECT_TRUE(bOld) << "point " << k;
        else if (c.eOutcome == NEW_FILES)
            EXPECT_TRUE(bNew) << "point " << k;
        else
            EXPECT_TRUE(bOld || bNew) << "point " << k;
        bool bCopiesLeft = !TempFilesIn(run.Folder()).empty();
        if (bCopiesMayStay && bCopiesLeft)
            EXPECT_TRUE(bNew) << "point " << k << ": copies stay only beside untouched files";
        else
            EXPECT_FALSE(bCopiesLeft) << "point " << k;
        EXPECT_NE(1, RollbackStatus()) << "point " << k << ": nothing is left pending";
        // A further start changes nothing.
        ASSERT_TRUE(run.NextStart());
        EXPECT_EQ(installed, run.Installed()) << "point " << k;
    }
    EXPECT_GT(nTried, 0) << "no point in this step";
}

INSTANTIATE_TEST_SUITE_P(
    Points, StopTableTest,
    ::testing::Values(StopCase{"building_the_backup", STEP_BACKUP, OLD_FILES},
                      StopCase{"committing_the_backup", STEP_COMMIT, OLD_FILES},
                      StopCase{"marking_status_1", STEP_UNDER_WAY, OLD_FILES},
                      StopCase{"replacing_files", STEP_REPLACE, OLD_FILES},
                      // Before the old record is deleted the status still reads 1 and the complete update
                      // is rolled back; after it the new files stay.
                      StopCase{"rebuilding_the_rollback_record", STEP_RECORD, OLD_OR_NEW},
                      StopCase{"marking_status_2", STEP_DONE, NEW_FILES},
                      StopCase{"rolling_back", STEP_ROLLBACK, OLD_OR_NEW},
                      StopCase{"after_the_rollback", STEP_FINISHED, OLD_FILES}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.pszName; });

// A rollback stopped once its mark is written is carried out by the next start, whatever status the
// completed update had left; one stopped before it leaves the completed update in place.
TEST(StopRollbackTest, rollback_points_split_at_its_mark)
{
    const std::vector<UpdateStep>& points = Points();
    bool bSeenOld = false;
    bool bOldAfterNew = true;
    bool bSeenNew = false;
    for (size_t k = 1; k <= points.size(); ++k) {
        if (points[k - 1] != STEP_ROLLBACK)
            continue;
        StoppedUpdate run;
        ASSERT_TRUE(run.RunChild(static_cast<int>(k), -1));
        ASSERT_TRUE(run.NextStart());
        bool bOld = run.Installed() == run.Plan().oldFiles;
        if (bOld)
            bSeenOld = true;
        else if (bSeenOld)
            bOldAfterNew = false;
        else
            bSeenNew = true;
    }
    EXPECT_TRUE(bSeenNew) << "the first points come before the mark";
    EXPECT_TRUE(bSeenOld) << "the later points come after it";
    EXPECT_TRUE(bOldAfterNew) << "once marked, every stop is rolled back";
}

// The first point at which the update has replaced some files but not all.
int MidReplacePoint()
{
    const std::vector<UpdateStep>& points = Points();
    int nFirst = 0;
    int nLast = 0;
    for (size_t k = 1; k <= points.size(); ++k) {
        if (points[k - 1] == STEP_REPLACE) {
            nFirst = nFirst == 0 ? static_cast<int>(k) : nFirst;
            nLast = static_cast<int>(k);
        }
    }
    return (nFirst + nLast) / 2;
}

// An update stopped while replacing files, then the rollback of the next start stopped at each of its
// points: the start after that removes the copies left behind and restores the old files.
TEST(StopRollbackTest, stopped_rollback_of_interrupted_update_is_repeated)
{
    int nUpdateStop = MidReplacePoint();
    ASSERT_GT(nUpdateStop, 0);
    std::vector<UpdateStep> startPoints;
    {
        StoppedUpdate run;
        ASSERT_TRUE(run.RunChild(nUpdateStop, -1));
        startPoints = MapChildPoints(run, START);
    }
    ASSERT_GT(startPoints.size(), 5u);
    bool bSawLeftovers = false;
    for (size_t k = 1; k <= startPoints.size(); ++k) {
        StoppedUpdate run;
        ASSERT_TRUE(run.RunChild(nUpdateStop, -1));
        ASSERT_TRUE(run.RunChild(static_cast<int>(k), -1, START)) << "point " << k;
        bSawLeftovers = bSawLeftovers || !TempFilesIn(run.Folder()).empty();
        ASSERT_TRUE(run.NextStart()) << "point " << k;
        EXPECT_EQ(run.Plan().oldFiles, run.Installed()) << "point " << k;
        EXPECT_TRUE(TempFilesIn(run.Folder()).empty()) << "point " << k;
        EXPECT_EQ(0, RollbackStatus()) << "point " << k;
    }
    EXPECT_TRUE(bSawLeftovers) << "some stops leave temporary copies for the next start to remove";
}

TEST(StopRunTest, unstopped_run_ends_with_old_files_and_count_one)
{
    StoppedUpdate run;
    EXPECT_FALSE(run.RunChild(-1, -1));
    EXPECT_EQ(run.Plan().oldFiles, run.Installed());
    EXPECT_EQ(0, RollbackStatus());
    EXPECT_EQ(1, RollbackCount());
    EXPECT_TRUE(TempFilesIn(run.Folder()).empty());
}

} // namespace
