// Output caps: an entry whose declared size exceeds the entry cap, the rest of the archive's cap or
// the free space of the output folder (less the margin) is refused before anything is written for it,
// and nothing of the archive follows. Archives of entries whose tables have one symbol each claim huge
// outputs in a few bytes; test builds of the reader with small caps show each bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_arjfixture.h"

namespace {

// Which build of the reader a case uses.
enum class Reader { Product, SmallCaps, NoSpace };

CArjModule& ModuleOf(Reader eReader)
{
    switch (eReader) {
    case Reader::SmallCaps:
        return CArjModule::Get(ARJSDK_CAPS_PATH);
    case Reader::NoSpace:
        return CArjModule::Get(ARJSDK_NOSPACE_PATH);
    case Reader::Product:
        break;
    }
    return CArjModule::Get();
}

// 1 + 256 * n bytes of output.
constexpr uint32_t ClaimOf(uint32_t nMatches)
{
    return 1 + 256 * nMatches;
}

struct tagCAP_CASE {
    const char* szName;                     // what the case shows
    Reader eReader;                         // the build of the reader
    std::vector<tagARJ_ENTRY_DESC> vEntries; // the archive's entries
    std::vector<int> vResults;              // ExtractNext's results, in order
    std::vector<uint32_t> vSizes;           // sizes of the files left (0: none left)
};

std::vector<tagCAP_CASE> CapCases()
{
    return {
        // 1 GiB + 1 byte claimed by 300-odd bytes: over the product's entry cap.
        {"entry_over_the_entry_cap", Reader::Product, {HugeClaimEntry("bomb", 4194304)}, {ARJSDK_EXTRACT_REFUSED}, {0}},
        {"entry_within_the_caps_is_decoded", Reader::SmallCaps, {HugeClaimEntry("fits", 255)}, {1, 0},
         {ClaimOf(255), 0}},
        {"entry_one_match_over_the_small_entry_cap", Reader::SmallCaps, {HugeClaimEntry("big", 256)},
         {ARJSDK_EXTRACT_REFUSED}, {0}},
        {"third_entry_over_the_archive_cap", Reader::SmallCaps,
         {HugeClaimEntry("a", 255), HugeClaimEntry("b", 255), HugeClaimEntry("c", 255)},
         {1, 1, ARJSDK_EXTRACT_REFUSED}, {ClaimOf(255), ClaimOf(255), 0}},
        {"entry_over_the_free_space", Reader::NoSpace, {StoredEntry("small", "abc")}, {ARJSDK_EXTRACT_REFUSED}, {0}},
    };
}

class ArjOutputCaps : public ::testing::TestWithParam<tagCAP_CASE> {};

TEST_P(ArjOutputCaps, entry_over_a_cap_is_refused_before_it_is_written)
{
    const tagCAP_CASE& c = GetParam();
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes(c.vEntries)));
    std::vector<tagEXTRACTED> v = ExtractAll(dir.Path("t.arj"), dir.Root(), ModuleOf(c.eReader));
    ASSERT_EQ(c.vResults.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(c.vResults[i], v[i].nResult) << i;
        EXPECT_EQ(c.vSizes[i] != 0, v[i].bFileLeft) << i;
        EXPECT_EQ(c.vSizes[i], v[i].sBytes.size()) << i;
        if (v[i].nResult == ARJSDK_EXTRACT_REFUSED) {
            EXPECT_EQ("", v[i].sName) << "a refused entry gives no name";
        }
    }
    if (c.vSizes[0] != 0) {
        EXPECT_EQ(std::string(c.vSizes[0], 'A'), v[0].sBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjOutputCaps, ::testing::ValuesIn(CapCases()),
                         [](const ::testing::TestParamInfo<tagCAP_CASE>& info) { return info.param.szName; });

// The archive cap is per archive: opening the archive again starts a new count.
TEST(ArjOutputCapsReopen, a_new_open_starts_the_archive_count_again)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({HugeClaimEntry("a", 255), HugeClaimEntry("b", 255)})));
    CArjModule& module = ModuleOf(Reader::SmallCaps);
    IArjSdk* p = module.Create();
    for (int nOpen = 0; nOpen < 2; ++nOpen) {
        ASSERT_EQ(1, p->Open(-1, dir.Path("t.arj").c_str()));
        for (int i = 0; i < 2; ++i) {
            char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
            std::string sOut = dir.Path("o" + std::to_string(nOpen) + std::to_string(i));
            EXPECT_EQ(1, p->ExtractNext(sOut.c_str(), szName)) << nOpen << i;
        }
        p->Close();
    }
    module.Delete(p);
}

} // namespace
