// Flush batches: the flushes handed over are awaited by Finish, and from the threshold on one file
// system's further files are covered by one syncfs at the end instead of a flush each; a failed
// syncfs fails the batch.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flushbatch.h"
#include "scratch_dir.h"
#include "update_config.h"

namespace {

std::atomic<int> g_nFsyncs{0};     // fsync calls seen
std::atomic<int> g_nSyncfs{0};     // syncfs calls seen
std::atomic<bool> g_bFailSyncfs{false}; // syncfs answers EIO

} // namespace

extern "C" int fsync(int nFd)
{
    ++g_nFsyncs;
    return static_cast<int>(syscall(SYS_fsync, nFd));
}

extern "C" int syncfs(int nFd)
{
    ++g_nSyncfs;
    if (g_bFailSyncfs) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_syncfs, nFd));
}

namespace {

// A batch over nFiles new files of one folder; Finish's result, with the calls counted.
bool FlushFiles(const ScratchDir& dir, size_t nFiles)
{
    g_nFsyncs = 0;
    g_nSyncfs = 0;
    CFlushBatch batch;
    for (size_t i = 0; i < nFiles; ++i) {
        int nFd = open(dir.File("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(nFd, 0);
        EXPECT_EQ(1, write(nFd, "x", 1));
        EXPECT_TRUE(FlushFileData(nFd));
        close(nFd);
    }
    return batch.Finish();
}

TEST(FlushBatch, flushes_each_file_below_the_threshold_and_the_file_system_once_from_it)
{
    ASSERT_GT(UPDATE_SYNCFS_MIN_FILES, 1u) << "the build flushes every batch with syncfs";
    ScratchDir dir;
    const size_t nSmall = UPDATE_SYNCFS_MIN_FILES - 1, nLarge = UPDATE_SYNCFS_MIN_FILES + 20;
    EXPECT_TRUE(FlushFiles(dir, nSmall));
    EXPECT_EQ(static_cast<int>(nSmall), g_nFsyncs.load());
    EXPECT_EQ(0, g_nSyncfs.load());

    EXPECT_TRUE(FlushFiles(dir, nLarge));
    EXPECT_EQ(static_cast<int>(UPDATE_SYNCFS_MIN_FILES - 1), g_nFsyncs.load());
    EXPECT_EQ(1, g_nSyncfs.load());
}

TEST(FlushBatch, a_failed_syncfs_fails_the_batch)
{
    ScratchDir dir;
    g_bFailSyncfs = true;
    EXPECT_FALSE(FlushFiles(dir, UPDATE_SYNCFS_MIN_FILES + 1));
    g_bFailSyncfs = false;
    EXPECT_EQ(1, g_nSyncfs.load());
    EXPECT_TRUE(FlushFiles(dir, UPDATE_SYNCFS_MIN_FILES + 1));  // a new batch starts clean
}

} // namespace
