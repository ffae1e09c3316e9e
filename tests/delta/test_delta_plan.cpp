// The publisher's delta planner: one delta per file and distinct earlier version, found at the same
// path or through a rename, kept only under the share, named by both digests, and the same every time.
#include <gtest/gtest.h>

#include <algorithm>

#include "delta.h"
#include "delta_plan.h"
#include "file_helpers.h"

namespace {

const size_t kSize = 64 * 1024;

// A copy of the bytes with 1 KiB rewritten at nAt.
std::string Changed(const std::string& s, size_t nAt, unsigned nSeed)
{
    std::string c = s;
    c.replace(nAt, 1024, NoiseContent(1024, nSeed));
    return c;
}

// Three earlier releases and a new one: "a.def" changed in each release, "b.def" rewritten whole,
// "c.def" unchanged, "new.def" renamed from "old.def".
struct tagRELEASES {
    std::string sA1 = NoiseContent(kSize, 1), sA3 = Changed(sA1, 100, 2), sA4 = Changed(sA3, 40000, 3);
    std::string sOld = NoiseContent(kSize, 4), sNew = Changed(sOld, 0, 5);
    std::string sC = NoiseContent(kSize, 6);
    std::map<std::string, std::string> newFiles = {
        {"a.def", sA4}, {"b.def", NoiseContent(kSize, 7)}, {"c.def", sC}, {"new.def", sNew}};
    std::vector<tagDELTA_RELEASE> earlier = {
        {{{"a.def", sA1}, {"b.def", NoiseContent(kSize, 8)}, {"c.def", sC}}, {}},
        {{{"a.def", sA1}, {"old.def", sOld}}, {{"new.def", "old.def"}}},
        {{{"a.def", sA3}, {"c.def", sC}}, {}},
    };
};

TEST(DeltaPlan, keeps_one_small_delta_per_file_and_distinct_base_named_by_both_digests)
{
    tagRELEASES r;
    tagDELTA_PLAN plan, again;
    ASSERT_TRUE(PlanDeltas(r.newFiles, r.earlier, tagDELTA_PLAN_OPTIONS(), plan));
    // b.def's delta is no smaller than half of it, c.def is what the releases hold, a.def has two bases.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const tagSIGNED_DELTA& d : plan.deltas)
        kept.emplace_back(d.sPath, d.sBaseSha256);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"a.def", Sha256Hex(r.sA1)}, {"a.def", Sha256Hex(r.sA3)}, {"new.def", Sha256Hex(r.sOld)}};
    std::sort(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(expected, kept);
    EXPECT_EQ(plan.deltas.size(), plan.files.size());
    const std::map<std::string, std::string> bases = {{Sha256Hex(r.sA1), r.sA1}, {Sha256Hex(r.sA3), r.sA3},
                                                      {Sha256Hex(r.sOld), r.sOld}};
    for (const tagSIGNED_DELTA& d : plan.deltas) {
        const std::string& sTarget = r.newFiles.at(d.sPath);
        EXPECT_EQ("deltas/" + Sha256Hex(sTarget).substr(0, 16) + "-from-" + d.sBaseSha256.substr(0, 16) + ".zst",
                  d.sDeltaPath);
        EXPECT_EQ(Sha256Hex(sTarget), d.sSha256);
        EXPECT_EQ(static_cast<long long>(sTarget.size()), d.nSize);
        const std::string& sDelta = plan.files.at(d.sDeltaPath);
        EXPECT_EQ(Sha256Hex(sDelta), d.sDeltaSha256);
        EXPECT_EQ(static_cast<long long>(sDelta.size()), d.nDeltaSize);
        std::string sRebuilt;
        EXPECT_EQ(DeltaStatus::Ok, ApplyDelta(bases.at(d.sBaseSha256), sDelta, sTarget.size(), sRebuilt));
        EXPECT_TRUE(sRebuilt == sTarget) << d.sPath;
    }
    ASSERT_TRUE(PlanDeltas(r.newFiles, r.earlier, tagDELTA_PLAN_OPTIONS(), again));
    EXPECT_EQ(plan.files, again.files);
}

TEST(DeltaPlan, a_smaller_share_keeps_fewer_deltas)
{
    tagRELEASES r;
    tagDELTA_PLAN plan;
    // Each kept delta holds about 1 KiB of new bytes: over 1% of the file, under 2%; a.def from its
    // first release holds two changes.
    tagDELTA_PLAN_OPTIONS options;
    options.nSharePercent = 2;
    ASSERT_TRUE(PlanDeltas(r.newFiles, r.earlier, options, plan));
    ASSERT_EQ(2u, plan.deltas.size());
    EXPECT_EQ(Sha256Hex(r.sA3), plan.deltas[0].sBaseSha256);
    EXPECT_EQ("new.def", plan.deltas[1].sPath);
    options.nSharePercent = 1;
    ASSERT_TRUE(PlanDeltas(r.newFiles, r.earlier, options, plan));
    EXPECT_TRUE(plan.deltas.empty());
    EXPECT_TRUE(plan.files.empty());
}

} // namespace
