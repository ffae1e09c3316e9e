// Reads of files the tools do not control: regular files only, no final link followed, a FIFO never
// waited on, and nothing past the bound.
#include <gtest/gtest.h>

#include "file_helpers.h"
#include "untrusted_file.h"

namespace {

// One thing at the path, and what a read of at most 8 bytes makes of it.
struct tagREAD_CASE {
    const char* pszWhat;       // what the case puts there
    ReadStatus eExpected;      // the read's result
    const char* pszBytes;      // the bytes read on Ok
};

// Puts the case's thing at sPath (in dir).
void Make(const std::string& sWhat, const CTempDir& dir, const std::string& sPath)
{
    if (sWhat == "8 bytes" || sWhat == "empty" || sWhat == "9 bytes") {
        ASSERT_TRUE(WriteBytes(sPath, sWhat == "8 bytes" ? "12345678" : sWhat == "empty" ? "" : "123456789"));
    } else if (sWhat == "link to a file") {
        ASSERT_TRUE(WriteBytes(dir.Path("real"), "12345678"));
        ASSERT_EQ(0, symlink(dir.Path("real").c_str(), sPath.c_str()));
    } else if (sWhat == "fifo") {
        ASSERT_EQ(0, mkfifo(sPath.c_str(), 0600));
    } else if (sWhat == "folder") {
        ASSERT_EQ(0, mkdir(sPath.c_str(), 0700));
    }
}

const tagREAD_CASE kCases[] = {
    {"8 bytes", ReadStatus::Ok, "12345678"},  {"empty", ReadStatus::Ok, ""},
    {"9 bytes", ReadStatus::TooLarge, ""},    {"nothing", ReadStatus::Missing, ""},
    {"link to a file", ReadStatus::NotRegular, ""}, {"fifo", ReadStatus::NotRegular, ""},
    {"folder", ReadStatus::NotRegular, ""},
};

TEST(ReadUntrustedFile, reads_only_a_regular_file_within_its_bound)
{
    for (const tagREAD_CASE& c : kCases) {
        CTempDir dir;
        Make(c.pszWhat, dir, dir.Path("f"));
        std::string sBytes = "stale";
        EXPECT_EQ(c.eExpected, ReadUntrustedFile(dir.Path("f"), 8, sBytes)) << c.pszWhat;
        EXPECT_EQ(c.pszBytes, sBytes) << c.pszWhat;
    }
}

TEST(ReadUntrustedFile, a_missing_folder_on_the_way_is_missing)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("file"), "x"));
    std::string sBytes;
    EXPECT_EQ(ReadStatus::Missing, ReadUntrustedFile(dir.Path("absent/f"), 8, sBytes));
    EXPECT_EQ(ReadStatus::Missing, ReadUntrustedFile(dir.Path("file/f"), 8, sBytes));
}

TEST(OpenUntrustedFile, gives_a_blocking_descriptor_of_a_regular_file)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("f"), "abc"));
    int nFd = OpenUntrustedFile(dir.Path("f"));
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(0, fcntl(nFd, F_GETFL) & O_NONBLOCK);
    char buf[8];
    EXPECT_EQ(3, ReadSome(nFd, buf, sizeof buf));
    close(nFd);
    ASSERT_EQ(0, mkfifo(dir.Path("p").c_str(), 0600));
    errno = 0;
    EXPECT_EQ(-1, OpenUntrustedFile(dir.Path("p")));
    EXPECT_EQ(EINVAL, errno);
}

} // namespace
