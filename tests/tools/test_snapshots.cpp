// update-publish --snapshots: each release's signed tree written once into releases/N, the root
// manifest moved to it only then, and old releases pruned only after that; a stop at any step leaves
// a root a client can use, and the next publish completes.
#include <gtest/gtest.h>

#include "helper_snapshots.h"
#include "publish.h"

namespace {

class SnapshotTree : public SnapshotFixture {
public:
    tagPROGRAM_RUN PublishTo(const std::string& sRoot, const std::vector<std::string>& vArgs)
    {
        std::vector<std::string> v = {"-m", m_dir.Path("manifest.json"), "-o", sRoot};
        v.insert(v.end(), vArgs.begin(), vArgs.end());
        return RunProgram(UPDATE_PUBLISH_PATH, v);
    }
    // Plain signed publishing arguments of a release (no --snapshots).
    std::vector<std::string> Plain(int nRelease) const
    {
        std::vector<std::string> v = Snapshot(nRelease);
        v.erase(v.begin());
        return v;
    }
    // The request update-publish makes of Snapshot(nRelease, {"--keep", nKeep}).
    tagPUBLISH_REQUEST Request(int nRelease, unsigned nKeep) const
    {
        tagPUBLISH_REQUEST r;
        r.sManifest = m_dir.Path("manifest.json");
        r.sServerFolder = Server();
        r.signing = {SecretKey(), nRelease, 1796083200, 4070908800, false};
        r.bSnapshots = true;
        r.nKeep = nKeep;
        return r;
    }
};

// The files of a tree but its manifest and signature.
std::map<std::string, std::string> WithoutManifest(std::map<std::string, std::string> files)
{
    files.erase("manifest.json");
    files.erase("manifest.sig");
    return files;
}

TEST_F(SnapshotTree, a_release_folder_holds_the_plain_signed_tree_under_a_manifest_naming_it)
{
    PublishFirst();
    EXPECT_TRUE(Consistent(Server(), 1));
    EXPECT_EQ(std::vector<std::string>{"1"}, Releases(Server()));
    const std::map<std::string, std::string> root = TreeFiles(Server());
    for (const auto& f : root)
        EXPECT_TRUE(f.first.rfind("releases/1/", 0) == 0 || f.first == "manifest.json" || f.first == "manifest.sig")
            << f.first;
    ASSERT_EQ(0, PublishTo(m_dir.Path("again"), Snapshot(1)).nExitCode);
    EXPECT_EQ(root, TreeFiles(m_dir.Path("again"))) << "deterministic";
    ASSERT_EQ(0, PublishTo(m_dir.Path("plain"), Plain(1)).nExitCode);
    for (int nRelease : {2, 3}) {
        ChangeHeuristics(nRelease);
        ASSERT_EQ(0, Republish(Snapshot(nRelease)).nExitCode);
        ASSERT_EQ(0, PublishTo(m_dir.Path("plain"), Plain(nRelease)).nExitCode);
        // The stamps come from the release before, as a plain tree's come from the tree it replaces.
        const std::string sFolder = Server() + "/releases/" + std::to_string(nRelease);
        EXPECT_EQ(WithoutManifest(TreeFiles(m_dir.Path("plain"))), WithoutManifest(TreeFiles(sFolder)));
        tagSIGNED_MANIFEST m = RootManifest(Server());
        EXPECT_EQ("releases/" + std::to_string(nRelease), m.sRoot);
        m.sRoot.clear();
        EXPECT_EQ(ReadBytes(m_dir.Path("plain/manifest.json")), ManifestBytes(m));
        EXPECT_TRUE(Consistent(Server(), nRelease));
    }
    for (const auto& f : root) {
        if (f.first.rfind("releases/1/", 0) == 0) {
            EXPECT_EQ(f.second, ReadBytes(Server() + "/" + f.first)) << f.first << " changed";
        }
    }
}

class SnapshotKeep : public SnapshotTree, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SnapshotKeep, keeps_the_newest_releases_unchanged_and_prunes_the_rest)
{
    const unsigned nKeep = GetParam();  // 0: the default, 3
    const std::vector<std::string> vKeep = nKeep == 0 ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"--keep", std::to_string(nKeep)};
    MakeKeys();
    PublishSample(false, Snapshot(1, vKeep));
    std::map<std::string, std::string> written = TreeFiles(Server() + "/releases");
    for (int nRelease = 2; nRelease <= 5; ++nRelease) {
        PublishNext(nRelease, vKeep);
        EXPECT_TRUE(Consistent(Server(), nRelease));
        std::vector<std::string> vExpected;
        for (int n = std::max(1, nRelease - static_cast<int>(nKeep == 0 ? 3 : nKeep) + 1); n <= nRelease; ++n)
            vExpected.push_back(std::to_string(n));
        std::sort(vExpected.begin(), vExpected.end());
        EXPECT_EQ(vExpected, Releases(Server())) << "after release " << nRelease;
        const std::map<std::string, std::string> now = TreeFiles(Server() + "/releases");
        for (const auto& f : now) {
            if (written.count(f.first) != 0) {
                EXPECT_EQ(written[f.first], f.second) << f.first << " changed";
            }
        }
        written.insert(now.begin(), now.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Keep, SnapshotKeep, ::testing::Values(0u, 1u, 2u));

// Where a publish of release 2 is stopped, what the root then is, and what publishing release 2 again
// comes to.
struct tagSTOP_CASE {
    SnapshotStep eStop;       // the step the publish stops at
    uint64_t nRootAfterStop;  // the release a valid root names after the stop; 0 when the pair does not verify
    int nRepublishExit;       // exit code of publishing release 2 again
    uint64_t nRootAfter;      // the release the root names after that
};

void PrintTo(const tagSTOP_CASE& c, std::ostream* os) { *os << "step " << static_cast<int>(c.eStop); }

class SnapshotStop : public SnapshotTree, public ::testing::WithParamInterface<tagSTOP_CASE> {};

TEST_P(SnapshotStop, leaves_the_old_root_whole_until_the_new_one_is_and_the_next_publish_completes)
{
    const tagSTOP_CASE& c = GetParam();
    PublishFirst();
    const std::map<std::string, std::string> release1 = TreeFiles(Server() + "/releases/1");
    ChangeHeuristics(2);
    ASSERT_TRUE(StopAt(c.eStop, [this](const SnapshotHook& hook) { Publish(Request(2, 1), hook); }));
    if (c.nRootAfterStop != 0) {
        EXPECT_TRUE(Consistent(Server(), c.nRootAfterStop));
    } else {
        EXPECT_FALSE(Consistent(Server(), 2)) << "stopped between the two root renames";
        EXPECT_TRUE(PathExists(Server() + "/releases/2/manifest.sig"));
    }
    EXPECT_EQ(release1, TreeFiles(Server() + "/releases/1")) << "not pruned before the next run";
    tagPROGRAM_RUN again = Republish(Snapshot(2));
    EXPECT_EQ(c.nRepublishExit, again.nExitCode) << again.sStderr;
    EXPECT_TRUE(Consistent(Server(), c.nRootAfter)) << "a stopped run's root pair is mended by the next";
    ChangeHeuristics(3);
    tagPROGRAM_RUN next = Republish(Snapshot(3, {"--keep", "1"}));
    ASSERT_EQ(0, next.nExitCode) << next.sStderr;
    EXPECT_TRUE(Consistent(Server(), 3));
    EXPECT_EQ(std::vector<std::string>{"3"}, Releases(Server())) << "staging leftovers removed, old releases pruned";
}

INSTANTIATE_TEST_SUITE_P(Steps, SnapshotStop,
                         ::testing::Values(tagSTOP_CASE{SnapshotStep::ReleaseStaged, 1, 0, 2},
                                           tagSTOP_CASE{SnapshotStep::ReleaseInPlace, 1, 1, 1},
                                           tagSTOP_CASE{SnapshotStep::ManifestReplaced, 0, 1, 2},
                                           tagSTOP_CASE{SnapshotStep::RootReplaced, 2, 1, 2}));

// A publish the snapshot tree refuses: the tree before it, the arguments, the exit code and the line.
struct tagREFUSED_CASE {
    const char* pszWhat;                                           // what is refused
    std::function<void(SnapshotTree&, const std::string&)> setup;  // the root as it is before
    std::vector<std::string> vArgs;                                // publish arguments after -m and -o
    int nExit;                                                     // exit code
    const char* pszLine;                                           // part of the line on standard error
};

TEST_F(SnapshotTree, refuses_to_mix_trees_or_change_a_release_and_leaves_the_root_as_it_was)
{
    MakeKeys();
    PublishSample();
    auto plainSigned = [](SnapshotTree& t, const std::string& r) { ASSERT_EQ(0, t.PublishTo(r, t.Plain(1)).nExitCode); };
    auto snapshot1 = [](SnapshotTree& t, const std::string& r) { ASSERT_EQ(0, t.PublishTo(r, t.Snapshot(1)).nExitCode); };
    const std::vector<tagREFUSED_CASE> cases = {
        {"snapshots_without_a_key", nullptr, {"--snapshots"}, 2, "--snapshots needs --key"},
        {"keep_below_one", nullptr, Snapshot(1, {"--keep", "0"}), 2, "--keep"},
        {"a_plain_signed_tree", plainSigned, Snapshot(2), 1, "plain tree"},
        {"a_plain_unsigned_tree", [](SnapshotTree& t, const std::string& r) { ASSERT_EQ(0, t.PublishTo(r, {}).nExitCode); },
         Snapshot(1), 1, "plain tree"},
        {"an_existing_release_folder",
         [snapshot1](SnapshotTree& t, const std::string& r) {
             snapshot1(t, r);
             ASSERT_EQ(0, mkdir((r + "/releases/2").c_str(), 0755));
             ASSERT_TRUE(WriteBytes(r + "/releases/2/kept", "never changed"));
         },
         Snapshot(2), 1, "releases/2: already exists"},
        {"a_release_not_above_the_root", snapshot1, Snapshot(1), 1, "--release: must be above 1"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const tagREFUSED_CASE& c = cases[i];
        const std::string sRoot = m_dir.Path("root" + std::to_string(i));
        if (c.setup)
            c.setup(*this, sRoot);
        const std::map<std::string, std::string> before = TreeFiles(sRoot);
        tagPROGRAM_RUN r = PublishTo(sRoot, c.vArgs);
        EXPECT_EQ(c.nExit, r.nExitCode) << c.pszWhat << ": " << r.sStderr;
        EXPECT_NE(std::string::npos, r.sStderr.find(c.pszLine)) << c.pszWhat << ": " << r.sStderr;
        EXPECT_EQ(before, TreeFiles(sRoot)) << c.pszWhat;
    }
}

} // namespace
