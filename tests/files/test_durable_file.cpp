// Replacing and creating files durably: the old bytes or the new ones, never a part, and no temporary
// left behind whichever step fails.
#include <gtest/gtest.h>

#include <dirent.h>

#include "../planning/helper_apply_interpose.h"
#include "durable_file.h"
#include "file_helpers.h"

namespace {

// Names in the folder, "." and ".." left out.
std::vector<std::string> Listing(const std::string& sFolder)
{
    std::vector<std::string> v;
    DIR* d = opendir(sFolder.c_str());
    for (struct dirent* e; d != nullptr && (e = readdir(d)) != nullptr;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            v.push_back(e->d_name);
    if (d != nullptr)
        closedir(d);
    return v;
}

// The call kind to refuse with EIO, for paths in the test's folder only.
ApplyCall g_eRefused;
std::string g_sFolder;

int RefuseInFolder(ApplyCall eCall, const char* pszPath)
{
    return eCall == g_eRefused && std::string(pszPath).rfind(g_sFolder, 0) == 0 ? EIO : 0;
}

// Installs the hook for one scope.
struct CRefusal {
    CRefusal(ApplyCall e, const std::string& sFolder)
    {
        g_eRefused = e;
        g_sFolder = sFolder;
        g_pfnApplyCallHook = RefuseInFolder;
    }
    ~CRefusal() { g_pfnApplyCallHook = nullptr; }
};

TEST(ReplaceFile, puts_the_new_bytes_in_place_with_their_bits_and_leaves_nothing_beside)
{
    CTempDir dir;
    ASSERT_TRUE(ReplaceFile(dir.Path("state"), "old", 0600));
    ASSERT_TRUE(ReplaceFile(dir.Path("state"), "new bytes", 0640));
    EXPECT_EQ("new bytes", ReadBytes(dir.Path("state")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path("state").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"state"}, Listing(dir.Root()));
}

TEST(ReplaceFile, a_failing_flush_or_rename_keeps_the_old_file_and_removes_the_temporary)
{
    for (ApplyCall e : {APPLY_CALL_FSYNC, APPLY_CALL_RENAME}) {
        CTempDir dir;
        ASSERT_TRUE(ReplaceFile(dir.Path("state"), "old", 0600));
        {
            CRefusal refusal(e, dir.Root());
            errno = 0;
            EXPECT_FALSE(ReplaceFile(dir.Path("state"), "new", 0600)) << e;
            EXPECT_EQ(EIO, errno) << e;
        }
        EXPECT_EQ("old", ReadBytes(dir.Path("state"))) << e;
        EXPECT_EQ(std::vector<std::string>{"state"}, Listing(dir.Root())) << e;
    }
}

TEST(ReplaceFile, a_missing_folder_fails_without_creating_it)
{
    CTempDir dir;
    EXPECT_FALSE(ReplaceFile(dir.Path("absent/state"), "x", 0600));
    EXPECT_TRUE(Listing(dir.Root()).empty());
}

TEST(WriteNewFile, never_writes_over_a_file_or_a_link)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("there"), "kept"));
    ASSERT_EQ(0, symlink(dir.Path("target").c_str(), dir.Path("link").c_str()));
    EXPECT_FALSE(WriteNewFile(dir.Path("there"), "x", 0600));
    EXPECT_FALSE(WriteNewFile(dir.Path("link"), "x", 0600));
    EXPECT_EQ("kept", ReadBytes(dir.Path("there")));
    EXPECT_FALSE(PathExists(dir.Path("target")));
    ASSERT_TRUE(WriteNewFile(dir.Path("new"), "fresh", 0600));
    EXPECT_EQ("fresh", ReadBytes(dir.Path("new")));
}

TEST(WriteNewFile, a_failing_flush_removes_the_half_written_file)
{
    CTempDir dir;
    CRefusal refusal(APPLY_CALL_FSYNC, dir.Root());
    EXPECT_FALSE(WriteNewFile(dir.Path("key"), "secret", 0600));
    EXPECT_FALSE(PathExists(dir.Path("key")));
}

} // namespace
