// The download folder held for a run (its lock, its private folder, the names of private folders) and
// the state folder's key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "download_folder.h"
#include "file_helpers.h"
#include "state_folder.h"

namespace {

TEST(PrivateDownload, is_private_removed_with_its_files_and_held_by_one_run)
{
    CTempDir download;
    std::string sError, sPrivate;
    {
        CDownloadFolder held;
        ASSERT_EQ(LockResult::Held, held.Hold(download.Root(), false, sError)) << sError;
        ASSERT_TRUE(held.MakePrivate(sError)) << sError;
        sPrivate = held.Private();
        EXPECT_TRUE(IsPrivateDownloadName(std::filesystem::path(sPrivate).filename().string())) << sPrivate;
        struct stat st;
        ASSERT_EQ(0, lstat(sPrivate.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700, static_cast<int>(st.st_mode & 07777));
        ASSERT_TRUE(WriteBytes(sPrivate + "/a.def", "x"));
        CDownloadFolder second;
        EXPECT_EQ(LockResult::Busy, second.Hold(download.Root(), false, sError));
        EXPECT_TRUE(PathExists(sPrivate)) << "a busy folder is not swept";
    }
    EXPECT_FALSE(PathExists(sPrivate));
    CDownloadFolder again;
    EXPECT_EQ(LockResult::Held, again.Hold(download.Root(), false, sError));
    CDownloadFolder link;
    ASSERT_EQ(0, symlink(download.Root().c_str(), download.Path("link").c_str()));
    EXPECT_EQ(LockResult::Error, link.Hold(download.Path("link"), true, sError)) << "a link is not opened";
}

TEST(PrivateDownload, names_are_the_prefix_and_six_letters_or_digits)
{
    const std::pair<const char*, bool> kNames[] = {
        {"update-client.Ab12Cd", true},  {"update-client.abcdef", true},   {"update-client.state", false},
        {"update-client.releases", false}, {"update-client.Ab12C-", false}, {"update-client.Ab12Cde", false},
        {"Update-client.Ab12Cd", false}, {"vd1205a.def", false}};
    for (const auto& c : kNames)
        EXPECT_EQ(c.second, IsPrivateDownloadName(c.first)) << c.first;
}

TEST(FolderChain, a_private_folder_under_a_sticky_one_is_safe_and_resolved)
{
    CTempDir dir;
    ASSERT_EQ(0, symlink(dir.Root().c_str(), dir.Path("link").c_str()));
    ASSERT_EQ(0, mkdir(dir.Path("dl").c_str(), 0700));
    tagFOLDER_CHECK c = CheckFolderChain(dir.Path("link/dl"));
    EXPECT_TRUE(c.Safe()) << c.sFolder << ": " << c.sWhy;
    EXPECT_EQ(std::filesystem::canonical(dir.Path("dl")).string(), c.sReal);
    tagFOLDER_CHECK missing = CheckFolderChain(dir.Path("absent"));
    EXPECT_FALSE(missing.Safe());
    EXPECT_EQ(dir.Path("absent"), missing.sFolder);
}

TEST(StateFolder, one_per_install_folder_by_its_real_path)
{
    CTempDir state, a, b;
    ASSERT_EQ(0, symlink(a.Root().c_str(), b.Path("to-a").c_str()));
    std::string sError;
    const std::string sA = StateFolderOf(state.Root(), a.Root(), sError);
    EXPECT_EQ(state.Root().size() + 1 + 64, sA.size()) << sA;
    EXPECT_EQ(sA, StateFolderOf(state.Root() + "/", a.Root() + "/", sError));
    EXPECT_EQ(sA, StateFolderOf(state.Root(), b.Path("to-a"), sError));
    EXPECT_NE(sA, StateFolderOf(state.Root(), b.Root(), sError));
    EXPECT_EQ("", StateFolderOf(state.Root(), a.Path("absent"), sError));
    std::string sFolder;
    ASSERT_TRUE(OpenStateFolder(state.Path("new"), a.Root(), sFolder, sError).Safe());
    EXPECT_EQ(StateFolderOf(state.Path("new"), a.Root(), sError), sFolder) << sError;
    struct stat st;
    ASSERT_EQ(0, stat(state.Path("new").c_str(), &st));
    EXPECT_EQ(0700, static_cast<int>(st.st_mode & 07777));
}

} // namespace
