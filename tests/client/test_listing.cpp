// Names and folders from the updater's download list come from files on the server: only plain names
// in relative folders are fetched, so nothing lands outside the download folder.
#include <gtest/gtest.h>

#include "stageloop.h"

namespace {

struct tagLISTING_CASE {
    const char* pszName;    // listed file name
    const char* pszFolder;  // listed folder
    bool bSafe;             // whether the client fetches it
};

const tagLISTING_CASE kListings[] = {
    {"vd1205a.def", "defs/main", true},  {"00000002_index.bin", "", true}, {"a.def", "defs", true},
    {"../escape.def", "", false},        {"..", "defs", false},           {".", "", false},
    {"", "defs", false},                 {"sub/a.def", "", false},        {"a.def", "../up", false},
    {"a.def", "defs/../..", false},      {"a.def", "/abs", false},        {"a.def", "defs//x", false},
    {"a.def", "defs/", false},           {"a.def", "./defs", false},      {"a\n.def", "", false},
    {"a.def", "de\x7f", false},          {"a\x01", "defs", false},
};

TEST(Listing, only_plain_names_in_relative_folders_are_fetched)
{
    for (const tagLISTING_CASE& c : kListings)
        EXPECT_EQ(c.bSafe, IsSafeListing(c.pszName, c.pszFolder)) << c.pszFolder << " / " << c.pszName;
}

} // namespace
