// Engine hand-off with the scanner-engine stand-in running on the install folder: VtUpdate wakes
// it, it reads "updttype.cfg", and a hand-off whose copy failed does not wake it.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <string>

#include "../support/scratch_dir.h"
#include "engine_standin.h"
#include "updtunix.h"

namespace {

// A source folder, an install folder and the stand-in owning the install folder's semaphore.
class EngineHandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_source.Path().empty());
        ASSERT_FALSE(m_install.Path().empty());
        if (EngineSetOf(m_install.Path()) >= 0) GTEST_SKIP() << "a semaphore set shares the key of the folder";
        ASSERT_TRUE(m_engine.Start(m_install.Path()));
        ASSERT_TRUE(m_engine.WaitUntilWaiting());
    }
    void TearDown() override {
        m_engine.Stop();
        // The stand-in removes its set on SIGTERM; one left behind by a failed stand-in goes too.
        int id = EngineSetOf(m_install.Path());
        if (id >= 0 && !IsSkipped()) semctl(id, 0, IPC_RMID);
    }
    int HandOff() {
        std::string source = m_source.Path(), install = m_install.Path();
        return VtUpdate(source.data(), install.data());
    }

    ScratchDir m_source;     // folder of files to hand off
    ScratchDir m_install;    // install folder keying the semaphore
    EngineStandin m_engine;  // the stand-in child
};

TEST_F(EngineHandOffTest, VtUpdateWakesTheEngineWhichSeesTheCounters) {
    WriteWholeFile(m_source.File("latest.inx"), "outbreak");
    ASSERT_EQ(1, HandOff());
    std::string line;
    ASSERT_TRUE(m_engine.ReadLine(line));
    EXPECT_EQ("updttype 0 0 1 1", line);
    EXPECT_EQ("outbreak", ReadWholeFile(m_install.File("latest.inx")));

    WriteWholeFile(m_source.File("libscan.so"), "module");
    ASSERT_TRUE(m_engine.WaitUntilWaiting());
    ASSERT_EQ(1, HandOff());
    ASSERT_TRUE(m_engine.ReadLine(line));
    EXPECT_EQ("updttype 1 0 1 1", line);

    EXPECT_EQ(0, m_engine.Stop());
    EXPECT_LT(EngineSetOf(m_install.Path()), 0) << "the stand-in removes its set when stopped";
}

TEST_F(EngineHandOffTest, FailedCopyDoesNotWakeTheEngine) {
    WriteWholeFile(m_source.File("a.dat"), "defs");
    ASSERT_EQ(0, mkdir(m_install.File("a.dat").c_str(), 0777));  // the copy cannot replace a folder
    EXPECT_EQ(0, HandOff());
    int id = EngineSetOf(m_install.Path());
    ASSERT_GE(id, 0);
    EXPECT_EQ(0, semctl(id, 0, GETVAL)) << "semaphore raised after a failed copy";
    EXPECT_GE(semctl(id, 0, GETNCNT), 1);
    EXPECT_EQ(0, m_engine.Stop());
    std::string line;
    EXPECT_FALSE(m_engine.ReadLine(line)) << "engine woke with: " << line;
}

}  // namespace
