// What a name, a folder and a path of an update tree may be, and where a tree's files live.
#include <gtest/gtest.h>

#include "tree_path.h"

namespace {

// One text and what each rule makes of it.
struct tagPATH_CASE {
    const char* pszText;  // the text
    bool bName;           // IsBareName
    bool bFolder;         // IsTreeFolder (and IsTreePath)
};

const tagPATH_CASE kCases[] = {
    {"a.def", true, true},    {"defs/main", false, true}, {"", false, false},       {".", false, false},
    {"..", false, false},     {"a/../b", false, false},   {"a/./b", false, false},  {"/abs", false, false},
    {"defs/", false, false},  {"a//b", false, false},     {"a\nb", false, false},   {"a\x7f", false, false},
    {"a b", true, true},      {"...", true, true},
};

TEST(TreePath, names_and_folders_follow_one_rule)
{
    for (const tagPATH_CASE& c : kCases) {
        EXPECT_EQ(c.bName, IsBareName(c.pszText)) << c.pszText;
        EXPECT_EQ(c.bFolder, IsTreeFolder(c.pszText)) << c.pszText;
        EXPECT_EQ(c.bFolder, IsTreePath(c.pszText)) << c.pszText;
    }
}

TEST(TreePath, a_path_longer_than_the_bound_is_refused_not_cut)
{
    std::string sLong(4096, 'a');
    EXPECT_TRUE(IsTreePath(sLong));
    EXPECT_FALSE(IsTreePath(sLong + "a"));
}

TEST(TreeLayout, puts_stream_files_in_their_folder_and_every_file_in_the_root_when_flat)
{
    const tagTREE_LAYOUT folders{false, "defs"};
    EXPECT_EQ("ext/a.def", folders.InFolder("ext", "a.def"));
    EXPECT_EQ("defs/index.bin", folders.InConnection("index.bin"));
    EXPECT_EQ("a.def", folders.InFolder("", "a.def"));
    const tagTREE_LAYOUT flat{true, "defs"};
    EXPECT_EQ("a.def", flat.InFolder("ext", "a.def"));
    EXPECT_EQ("index.bin", flat.InConnection("index.bin"));
}

} // namespace
