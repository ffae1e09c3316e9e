// update-mirror: a local mirror of a snapshot tree, from a folder and over nginx. Each release is
// fetched once (files the mirror has already copied locally), anything the pinned key does not vouch
// for is refused with the target left as it was, and a stopped run leaves the old root for the next.
#include <gtest/gtest.h>

#include <cstdio>

#include "helper_snapshots.h"
#include "mirror.h"
#include "tls_server.h"

namespace {

// How the mirror reaches the published tree.
enum class SourceKind { Folder, Nginx };

// GoogleTest finds this overload by argument lookup and prints the word in place of the raw enum
// value when it names the parameter of a failed test.
void PrintTo(SourceKind e, std::ostream* os) { *os << (e == SourceKind::Folder ? "folder" : "nginx"); }

// What a run printed it transferred.
struct tagTRANSFERS {
    // The counters start at -1 because sscanf leaves a field alone once matching stops: -1 means
    // the line was not read that far, while 0 is a count the program printed.
    unsigned long long nRelease = 0;
    int nFetched = -1;
    long long nFetchedBytes = -1;
    int nCopied = -1;
    long long nCopiedBytes = -1;
    long long nRootBytes = -1;
};

class MirrorTree : public SnapshotFixture {
public:
    std::string Target() const { return m_dir.Path("mirror"); }
    tagPROGRAM_RUN Mirror(const std::string& sSource, const std::vector<std::string>& vExtra = {})
    {
        std::vector<std::string> v = {sSource, Target(), "--key", PublicKey(), "--quiet", "--retries", "1",
                                      "--backoff-ms", "10"};
        v.insert(v.end(), vExtra.begin(), vExtra.end());
        return RunProgram(UPDATE_MIRROR_PATH, v);
    }
    static tagTRANSFERS Transfers(const tagPROGRAM_RUN& r)
    {
        tagTRANSFERS t;
        // %*[^:] skips the target path up to the colon after it. "mirrored release 2 to /t/mirror:
        // fetched 3 files (120 bytes), copied 9 files ..." gives nRelease 2, nFetched 3,
        // nFetchedBytes 120 and nCopied 9. A target path with a colon of its own would end the
        // match there and leave the counters at -1.
        sscanf(r.sStdout.c_str(), "mirrored release %llu to %*[^:]: fetched %d files (%lld bytes), copied %d files "
               "(%lld bytes) locally, root manifest %lld bytes", &t.nRelease, &t.nFetched, &t.nFetchedBytes,
               &t.nCopied, &t.nCopiedBytes, &t.nRootBytes);
        return t;
    }
    long long RootBytes() const
    {
        return static_cast<long long>(ReadBytes(Server() + "/manifest.json").size() + ReadBytes(Server() + "/manifest.sig").size());
    }
    // A file of the server's release n whose bytes are in no earlier release.
    std::string NewFile(int n) const
    {
        // n must be 2 or more, since the manifest of release n - 1 is read for the comparison.
        tagSIGNED_MANIFEST m, before;
        std::string sField;
        ParseManifest(ReadBytes(Server() + "/releases/" + std::to_string(n) + "/manifest.json"), m, sField);
        ParseManifest(ReadBytes(Server() + "/releases/" + std::to_string(n - 1) + "/manifest.json"), before, sField);
        // A file counts as new when its path is absent from the release before or its hash differs
        // there. count() is tested first, so operator[] adds no entry. Only .def files qualify,
        // and the result is empty when there is none.
        for (const auto& f : m.files)
            if (before.files.count(f.first) == 0 || before.files[f.first].sSha256 != f.second.sSha256)
                if (f.first.find(".def") != std::string::npos)
                    return "releases/" + std::to_string(n) + "/" + f.first;
        return "";
    }
};

class MirrorRun : public MirrorTree, public ::testing::WithParamInterface<SourceKind> {
public:
    // The source argument of the kind, starting nginx on the server folder when needed.
    std::string Source()
    {
        if (GetParam() == SourceKind::Folder)
            return Server();
        // A port other than 0 marks nginx as started, so later calls in one test return the same
        // URL and releases published in between appear under the same root.
        if (m_nPort == 0) {
            m_nPort = FreeLoopbackPort();
            // EXPECT and not ASSERT, because ASSERT returns without a value and this function has
            // to return a string.
            EXPECT_TRUE(m_nginx.Start(m_dir.Path("nginx"), "server { listen 127.0.0.1:" + std::to_string(m_nPort) +
                                                               "; root " + Server() + "; }\n", {m_nPort}));
        }
        return "http://127.0.0.1:" + std::to_string(m_nPort);
    }

    CNginx m_nginx;   // serves the server folder over HTTP
    int m_nPort = 0;  // its port, 0 before it runs
};

TEST_P(MirrorRun, mirrors_each_release_once_and_a_rerun_transfers_only_the_root_manifest)
{
    PublishFirst();
    tagPROGRAM_RUN first = Mirror(Source());
    ASSERT_EQ(0, first.nExitCode) << first.sStderr;
    EXPECT_TRUE(Consistent(Target(), 1));
    EXPECT_EQ(TreeFiles(Server()), TreeFiles(Target()));
    tagTRANSFERS t = Transfers(first);
    EXPECT_EQ(1u, t.nRelease);
    // The target starts empty, so there is nothing to copy locally and the fetched count must
    // equal the number of files the root manifest lists.
    EXPECT_EQ(static_cast<int>(RootManifest(Server()).files.size()), t.nFetched) << first.sStdout;
    EXPECT_EQ(0, t.nCopied);
    EXPECT_EQ(RootBytes(), t.nRootBytes);
    tagPROGRAM_RUN again = Mirror(Source());
    ASSERT_EQ(0, again.nExitCode) << again.sStderr;
    t = Transfers(again);
    // Comparing with 0 also proves that the summary line was parsed, as an unread counter would
    // still be -1.
    EXPECT_EQ(0, t.nFetched) << again.sStdout;
    EXPECT_EQ(0, t.nCopied) << again.sStdout;
    EXPECT_EQ(RootBytes(), t.nRootBytes);
    PublishNext(2);
    tagPROGRAM_RUN second = Mirror(Source());
    ASSERT_EQ(0, second.nExitCode) << second.sStderr;
    EXPECT_TRUE(Consistent(Target(), 2));
    EXPECT_EQ(TreeFiles(Server()), TreeFiles(Target()));
    t = Transfers(second);
    EXPECT_LT(0, t.nFetched) << second.sStdout;
    EXPECT_LT(t.nFetched, t.nCopied) << "the unchanged streams' files are copied from release 1";
    // No run happens between these two, so the mirror goes from 2 straight to 4 and never sees 3
    // as the root. With --keep 2 it then holds 2 and 4, and release 1 is pruned.
    PublishNext(3);
    PublishNext(4);
    ASSERT_EQ(0, Mirror(Source(), {"--keep", "2"}).nExitCode);
    EXPECT_TRUE(Consistent(Target(), 4));
    EXPECT_EQ((std::vector<std::string>{"2", "4"}), Releases(Target()));
}

INSTANTIATE_TEST_SUITE_P(Sources, MirrorRun, ::testing::Values(SourceKind::Folder, SourceKind::Nginx));

// A source the mirror refuses: how release 2 on the server is spoiled, and the line's words.
struct tagSPOILED_CASE {
    const char* pszWhat;                      // the damage
    std::function<void(MirrorTree&)> spoil;   // done to the server after release 2 is published
    const char* pszLine;                      // part of the line on standard error
};

void PrintTo(const tagSPOILED_CASE& c, std::ostream* os) { *os << c.pszWhat; }

class MirrorRefusal : public MirrorTree, public ::testing::WithParamInterface<tagSPOILED_CASE> {};

TEST_P(MirrorRefusal, is_one_line_and_leaves_the_target_as_it_was)
{
    PublishFirst();
    ASSERT_EQ(0, Mirror(Server()).nExitCode);
    PublishNext(2);
    GetParam().spoil(*this);
    // Taken after the damage, not before it: the older_release case runs the mirror itself and
    // moves the target to release 2, which would otherwise look like a change made by the refused
    // run.
    const std::map<std::string, std::string> before = TreeFiles(Target());
    tagPROGRAM_RUN r = Mirror(Server());
    EXPECT_EQ(1, r.nExitCode) << r.sStdout;
    EXPECT_EQ(0u, r.sStderr.find("update-mirror: ")) << r.sStderr;
    EXPECT_EQ(1, std::count(r.sStderr.begin(), r.sStderr.end(), '\n')) << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStderr.find(GetParam().pszLine)) << r.sStderr;
    EXPECT_EQ(before, TreeFiles(Target()));
    for (const std::string& s : Releases(Target())) {
        EXPECT_NE('.', s[0]) << "staging left: " << s;
    }
}

void Flip(MirrorTree& t, const std::string& sRel)
{
    std::string s = ReadBytes(t.Server() + "/" + sRel);
    ASSERT_FALSE(s.empty()) << sRel;
    // Flips the lowest bit of the last byte, so 'a' (0x61) becomes 0x60. The length stays as
    // listed, which leaves the hash as the only thing that can differ.
    s.back() ^= 1;
    ASSERT_TRUE(WriteBytes(t.Server() + "/" + sRel, s));
}

// Moves manifest and signature together, so the root is a pair the publisher really signed and a
// refusal has to come from the release number.
void CopyRootFrom(MirrorTree& t, int n)
{
    for (const char* p : {"manifest.json", "manifest.sig"})
        ASSERT_TRUE(WriteBytes(t.Server() + "/" + p, ReadBytes(t.Server() + "/releases/" + std::to_string(n) + "/" + p)));
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, MirrorRefusal,
    ::testing::Values(
        tagSPOILED_CASE{"tampered_file", [](MirrorTree& t) { Flip(t, t.NewFile(2)); }, "SHA-256 differs"},
        tagSPOILED_CASE{"longer_file",
                        [](MirrorTree& t) {
                            // The manifest is left alone, so the file is now 4 bytes longer than
                            // its listed size.
                            ASSERT_TRUE(WriteBytes(t.Server() + "/" + t.NewFile(2),
                                                   ReadBytes(t.Server() + "/" + t.NewFile(2)) + "more"));
                        },
                        "longer than its listed"},
        tagSPOILED_CASE{"missing_file", [](MirrorTree& t) { ASSERT_EQ(0, unlink((t.Server() + "/" + t.NewFile(2)).c_str())); },
                        "missing on the server"},
        tagSPOILED_CASE{"bad_signature",
                        [](MirrorTree& t) {
                            // Both files are genuine, but the signature belongs to release 1 and
                            // the manifest beside it to release 2.
                            ASSERT_TRUE(WriteBytes(t.Server() + "/manifest.sig", ReadBytes(t.Server() + "/releases/1/manifest.sig")));
                        },
                        "signature"},
        tagSPOILED_CASE{"older_release",
                        [](MirrorTree& t) {
                            // The target must hold release 2 before the server goes back to 1;
                            // with only release 1 applied, the old root would not be older than
                            // anything.
                            ASSERT_EQ(0, t.Mirror(t.Server()).nExitCode);
                            CopyRootFrom(t, 1);
                        },
                        "release: 1, applied already: 2"},
        tagSPOILED_CASE{"plain_tree",
                        [](MirrorTree& t) {
                            std::filesystem::remove_all(t.Server());
                            std::vector<std::string> v = {"-m", t.m_dir.Path("manifest.json"), "-o", t.Server()};
                            std::vector<std::string> s = t.Snapshot(3);
                            // Leaves out the first argument of Snapshot(3) and keeps the rest,
                            // which makes the publisher write the plain tree that the expected
                            // line names.
                            v.insert(v.end(), s.begin() + 1, s.end());
                            ASSERT_EQ(0, RunProgram(UPDATE_PUBLISH_PATH, v).nExitCode);
                        },
                        "a plain tree, not a snapshot tree"}));

class MirrorStop : public MirrorTree, public ::testing::WithParamInterface<SnapshotStep> {};

TEST_P(MirrorStop, leaves_the_old_root_whole_until_the_new_one_is_and_the_next_run_completes)
{
    PublishFirst();
    ASSERT_EQ(0, Mirror(Server()).nExitCode);
    PublishNext(2);
    // The mirror is called in this process and not through RunProgram, because the hook that stops
    // it at the chosen step is a C++ callable and has to be passed in directly.
    ASSERT_TRUE(StopAt(GetParam(), [this](const SnapshotHook& hook) {
        tagFETCH_SETTINGS settings;
        std::unique_ptr<IFetchProgress> progress = MakeProgress(true);
        CFetcher fetcher(Server(), settings, *progress);
        tagMIRROR_REPORT report;
        MirrorSnapshot({Server(), Target(), PublicKey(), 1}, fetcher, report, hook);
    }));
    // The root is two files renamed one after the other. A stop between them leaves the new
    // manifest beside the old signature, so the root does not check out as release 2.
    if (GetParam() == SnapshotStep::ManifestReplaced) {
        EXPECT_FALSE(Consistent(Target(), 2)) << "stopped between the two root renames";
    } else {
        // ReleaseStaged and ReleaseInPlace come before the root moves and must still show release
        // 1; RootReplaced comes after both renames and must show release 2.
        EXPECT_TRUE(Consistent(Target(), GetParam() == SnapshotStep::RootReplaced ? 2 : 1));
    }
    EXPECT_TRUE(PathExists(Target() + "/releases/1/manifest.json")) << "not pruned before the root moved";
    // The same call has to finish the job from each of the four stops, including the mismatched
    // root pair. --keep 1 then prunes release 1, which was still there after the stop.
    tagPROGRAM_RUN next = Mirror(Server(), {"--keep", "1"});
    ASSERT_EQ(0, next.nExitCode) << next.sStderr;
    EXPECT_TRUE(Consistent(Target(), 2));
    EXPECT_EQ(std::vector<std::string>{"2"}, Releases(Target()));
    EXPECT_EQ(TreeFiles(Server() + "/releases/2"), TreeFiles(Target() + "/releases/2"));
}

INSTANTIATE_TEST_SUITE_P(Steps, MirrorStop,
                         ::testing::Values(SnapshotStep::ReleaseStaged, SnapshotStep::ReleaseInPlace,
                                           SnapshotStep::ManifestReplaced, SnapshotStep::RootReplaced));

} // namespace
