// The path joiner: one "/" between folder and name, refusal (never a cut) of what does not fit.
#include <gtest/gtest.h>

#include "pathjoin.h"

namespace {

struct JoinCase {
    const char* pszFolder;  // folder given
    const char* pszName;    // name given
    bool bJoined;           // expected result
    const char* pszOut;     // expected text (empty when refused)
};

TEST(JoinPath, adds_one_slash_and_refuses_what_does_not_fit)
{
    const JoinCase cases[] = {
        {"/a", "b.so", true, "/a/b.so"},
        {"/a/", "b.so", true, "/a/b.so"},
        {"/a/", "", true, "/a/"},
        {"/a", "", true, "/a/"},
        {"/abc", "defghi", true, "/abc/defghi"},  // exactly 11 characters fit
        {"/abc", "defghij", false, ""},
        {"/abcdefghij", "", false, ""},          // the added "/" does not fit
        {"", "x", true, "x"},                    // the working folder: a relative name, not "/x"
        {"", "", false, ""},                     // names nothing
        {nullptr, "x", false, ""},
        {"/a", nullptr, false, ""},
    };
    for (const JoinCase& c : cases) {
        char szOut[12] = "junk";
        EXPECT_EQ(c.bJoined, JoinPath(szOut, sizeof(szOut), c.pszFolder, c.pszName))
            << (c.pszFolder ? c.pszFolder : "(null)") << " + " << (c.pszName ? c.pszName : "(null)");
        EXPECT_STREQ(c.pszOut, szOut);
    }
    EXPECT_FALSE(JoinPath(nullptr, 12, "/a", "b"));
}

} // namespace
