// Deltas end to end: update-publish --deltas lists a definition file's delta from an earlier release
// only under the share limit; update-client rebuilds it from its cache of applied files and installs
// exactly what a whole-file update installs, and every fault of a delta ends in the whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "delta.h"
#include "delta_cache.h"
#include "helper_snapshots.h"
#include "state_folder.h"

namespace {

constexpr char kHeurPath[] = "defs/heur/vh1205.def";

// nSize bytes that do not compress, so that only a delta from a close base is small.
std::string Rules(size_t nSize, uint32_t nSeed)
{
    std::string s;
    for (uint32_t x = nSeed; s.size() < nSize;) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(x >> 23);
    }
    return s;
}

class Deltas : public SnapshotFixture {
public:
    std::string OtherInstall() const { return m_dir.Path("install-b"); }
    std::string StateOf(const std::string& sInstall) const
    {
        std::string sError;
        return StateFolderOf(State(), sInstall, sError);
    }
    std::string CacheOf(const std::string& sInstall) const { return StateOf(sInstall) + "/" + DELTA_CACHE_FOLDER; }

    // The heuristic engine file set to sRules and the sample published as snapshot release nRelease.
    void PublishRules(int nRelease, const std::string& sRules, const std::vector<std::string>& vExtra = {"--deltas", "2"})
    {
        ChangeHeuristics(nRelease);
        ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), sRules));
        tagPROGRAM_RUN r = Republish(Snapshot(nRelease, vExtra));
        ASSERT_EQ(0, r.nExitCode) << r.sStderr;
    }
    tagPROGRAM_RUN ClientOf(const std::string& sInstall, const std::vector<std::string>& vExtra)
    {
        std::vector<std::string> args = {"--install", sInstall, "--download", Download(), "--state", State(),
                                         "--quiet", "--backoff-ms", "10", "--retries", "0", "-s", Server()};
        args.insert(args.end(), vExtra.begin(), vExtra.end());
        return RunProgram(UPDATE_CLIENT_PATH, args);
    }
    // Release 1 seeds two install folders with the key pinned; release 2 (a larger heuristics file) is
    // applied to both, so both caches hold it; release 3 changes 64 bytes of it.
    void ThreeReleases()
    {
        PublishFirst();
        ASSERT_TRUE(WriteBytes(Install() + "/update.pub", ReadBytes(PublicKey())));
        std::filesystem::copy(Install(), OtherInstall(), std::filesystem::copy_options::recursive);
        PublishRules(2, m_sRules);
        for (const std::string& s : {Install(), OtherInstall()}) {
            tagPROGRAM_RUN r = ClientOf(s, {});
            ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        }
        m_sRules.replace(8000, 64, std::string(64, 'x'));
        PublishRules(3, m_sRules);
    }
    tagSIGNED_DELTA HeurDelta() const
    {
        for (const tagSIGNED_DELTA& d : RootManifest(Server()).deltas)
            if (d.sPath == kHeurPath)
                return d;
        return {};
    }
    // The regular files of an install folder, its "update.pub" only when bKey.
    std::map<std::string, std::string> FilesOf(const std::string& sInstall, bool bKey) const
    {
        std::map<std::string, std::string> m;
        for (const auto& e : std::filesystem::directory_iterator(sInstall))
            if (e.is_regular_file() && (bKey || e.path().filename() != "update.pub"))
                m[e.path().filename().string()] = ReadBytes(e.path().string());
        return m;
    }
    std::string Release3(const std::string& sRel) const { return Server() + "/releases/3/" + sRel; }
    // Signs the root manifest again after fix changed it, into the root and release 3's copies.
    void Resign(const std::function<void(tagSIGNED_MANIFEST&)>& fix)
    {
        tagSIGNED_MANIFEST m = RootManifest(Server());
        fix(m);
        std::string sKey, sError;
        ASSERT_TRUE(ReadSecretKey(SecretKey(), sKey, sError)) << sError;
        const std::string sBytes = ManifestBytes(m), sSig = SignBytes(sBytes, sKey);
        for (const std::string& s : {Server(), Server() + "/releases/3"}) {
            ASSERT_TRUE(WriteBytes(s + "/manifest.json", sBytes));
            ASSERT_TRUE(WriteBytes(s + "/manifest.sig", sSig));
        }
    }
    // Puts sDelta in place of the heuristics' delta file, listed anew.
    void ReplaceDelta(const std::string& sDelta)
    {
        const tagSIGNED_DELTA d = HeurDelta();
        ASSERT_TRUE(WriteBytes(Release3(d.sDeltaPath), sDelta));
        Resign([&](tagSIGNED_MANIFEST& m) {
            for (tagSIGNED_DELTA& x : m.deltas)
                if (x.sPath == kHeurPath) {
                    x.nDeltaSize = static_cast<long long>(sDelta.size());
                    x.sDeltaSha256 = Sha256Hex(sDelta);
                }
            m.files[d.sDeltaPath] = {static_cast<long long>(sDelta.size()), Sha256Hex(sDelta)};
        });
    }
    // A delta of the heuristics' definition file from release 2's, made to rebuild sTarget.
    std::string DeltaTo(const std::string& sTarget) const
    {
        std::string sDelta;
        MakeDelta(ReadBytes(Server() + "/releases/2/" + kHeurPath), sTarget, sDelta);
        return sDelta;
    }

    std::string m_sRules = Rules(16384, 7);  // the heuristics engine file of releases 2 and 3
};

TEST_F(Deltas, deltas_are_made_from_the_last_releases_and_listed_only_under_the_share_limit)
{
    ThreeReleases();
    const tagSIGNED_DELTA d = HeurDelta();
    ASSERT_EQ(kHeurPath, d.sPath);  // from release 2: release 1's tiny file gives no delta under half its size
    EXPECT_EQ(Sha256Hex(ReadBytes(Server() + "/releases/2/" + kHeurPath)), d.sBaseSha256);
    EXPECT_EQ(RootManifest(Server()).deltas.size(), 1u);  // unchanged files get none
    EXPECT_EQ(d.sDeltaSha256, Sha256Hex(ReadBytes(Release3(d.sDeltaPath))));
    EXPECT_EQ(1u, RootManifest(Server()).files.count(d.sDeltaPath));
    EXPECT_TRUE(Consistent(Server(), 3));

    m_sRules.replace(9000, 512, Rules(512, 9));  // a delta of over 1% of the file
    PublishRules(4, m_sRules, {"--deltas", "2", "--delta-share", "1"});
    EXPECT_TRUE(RootManifest(Server()).deltas.empty());
    m_sRules.replace(10000, 64, std::string(64, 'z'));
    PublishRules(5, m_sRules, {"--deltas", "2"});
    EXPECT_EQ(2u, RootManifest(Server()).deltas.size());  // from releases 4 and 3, not 2

    tagPROGRAM_RUN r = Republish({"--deltas", "1"});
    EXPECT_EQ(2, r.nExitCode);
    EXPECT_NE(std::string::npos, r.sStderr.find("--deltas needs --key")) << r.sStderr;
}

TEST_F(Deltas, a_plain_tree_has_deltas_from_the_release_it_replaces)
{
    MakeKeys();
    const std::vector<std::string> vSign = {"--key", SecretKey(), "--published", "2026-12-01 00:00:00",
                                            "--expires", "2099-01-01 00:00:00", "--deltas", "3", "--release"};
    PublishSample(false);
    for (int n : {2, 3}) {
        ChangeHeuristics(n);
        m_sRules.replace(8000, 1, std::to_string(n));
        ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), m_sRules));
        std::vector<std::string> v = vSign;
        v.push_back(std::to_string(n));
        ASSERT_EQ(0, Republish(v).nExitCode);
    }
    const std::vector<tagSIGNED_DELTA> deltas = RootManifest(Server()).deltas;
    ASSERT_EQ(1u, deltas.size());
    EXPECT_EQ(kHeurPath, deltas[0].sPath);
    EXPECT_EQ(deltas[0].sDeltaSha256, Sha256Hex(ReadBytes(Server() + "/" + deltas[0].sDeltaPath)));
}

// One run of release 3: what is done to the server, the cache or the command line first, and whether
// the heuristics then come as a delta.
struct tagRUN_CASE {
    const char* pszName;
    std::function<void(Deltas&)> before;
    std::vector<std::string> vArgs;
    bool bDelta;
};

void PrintTo(const tagRUN_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

class DeltaRun : public Deltas, public ::testing::WithParamInterface<tagRUN_CASE> {};

const tagRUN_CASE kRunCases[] = {
    {"from_the_cached_base", [](Deltas&) {}, {}, true},
    {"no_deltas_option", [](Deltas&) {}, {"--no-deltas"}, false},
    {"cache_disabled", [](Deltas&) {}, {"--cache-size", "0"}, false},
    {"no_base", [](Deltas& t) { std::filesystem::remove_all(t.CacheOf(t.Install())); }, {}, false},
    {"cache_damaged",
     [](Deltas& t) {
         for (const auto& e : std::filesystem::directory_iterator(t.CacheOf(t.Install())))
             if (e.path().filename() != DELTA_CACHE_INDEX)
                 WriteBytes(e.path().string(), "damaged");
     },
     {}, false},
    {"delta_missing", [](Deltas& t) { std::filesystem::remove(t.Release3(t.HeurDelta().sDeltaPath)); }, {}, false},
    {"delta_longer_than_listed",
     [](Deltas& t) {
         const std::string sPath = t.Release3(t.HeurDelta().sDeltaPath);
         WriteBytes(sPath, ReadBytes(sPath) + "more");
     },
     {}, false},
    {"corrupt_delta", [](Deltas& t) { t.ReplaceDelta(std::string(40, 'c')); }, {}, false},
    {"wrong_base",
     [](Deltas& t) {
         std::string sDelta;
         MakeDelta(ReadBytes(t.Server() + "/releases/1/" + kHeurPath), ReadBytes(t.Release3(kHeurPath)), sDelta);
         t.ReplaceDelta(sDelta);
     },
     {}, false},
    {"target_mismatch",
     [](Deltas& t) {
         std::string sOther = ReadBytes(t.Release3(kHeurPath));
         sOther[sOther.size() / 2] ^= 1;
         t.ReplaceDelta(t.DeltaTo(sOther));
     },
     {}, false},
    {"without_a_key", [](Deltas& t) { std::filesystem::remove(t.Install() + "/update.pub"); }, {}, false},
};

// Every case installs what a whole-file update of the other install folder installs, with the same
// outcome; only a delta that checks says so in the line and in --json.
TEST_P(DeltaRun, installs_what_the_whole_file_installs)
{
    const tagRUN_CASE& c = GetParam();
    ThreeReleases();
    c.before(*this);
    std::vector<std::string> vArgs = c.vArgs;
    vArgs.push_back("--json");
    tagPROGRAM_RUN r = ClientOf(Install(), vArgs);
    tagPROGRAM_RUN whole = ClientOf(OtherInstall(), {"--no-deltas"});
    ASSERT_EQ(0, whole.nExitCode) << whole.sStdout;
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ(InstalledFiles(), FilesOf(OtherInstall(), c.pszName != std::string("without_a_key")));
    const std::string sSaved = std::to_string(HeurDelta().nSize - HeurDelta().nDeltaSize);
    EXPECT_EQ(c.bDelta, r.sStdout.find("1 file as deltas, ") != std::string::npos) << r.sStdout;
    EXPECT_EQ(c.bDelta, r.sStdout.find("\"delta_bytes_saved\":" + sSaved) != std::string::npos) << r.sStdout;
    EXPECT_EQ(std::string::npos, whole.sStdout.find("delta")) << whole.sStdout;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaRun, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<tagRUN_CASE>& i) { return std::string(i.param.pszName); });

// A base of its listed size but other bytes fails the rebuild's check: the file comes whole, installs
// what a whole-file update installs, and the damaged entry is gone, the applied file kept in its place.
TEST_F(Deltas, a_base_damaged_in_the_cache_is_removed_and_the_file_comes_whole)
{
    ThreeReleases();
    const tagSIGNED_DELTA d = HeurDelta();
    const std::string sBase = CacheOf(Install()) + "/" + d.sBaseSha256;
    std::string sBytes = ReadBytes(sBase);
    ASSERT_FALSE(sBytes.empty());
    sBytes[sBytes.size() / 2] ^= 1;
    ASSERT_TRUE(WriteBytes(sBase, sBytes));
    tagPROGRAM_RUN r = ClientOf(Install(), {});
    ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ(std::string::npos, r.sStdout.find("delta")) << r.sStdout;
    ASSERT_EQ(0, ClientOf(OtherInstall(), {"--no-deltas"}).nExitCode);
    EXPECT_EQ(InstalledFiles(), FilesOf(OtherInstall(), true));
    EXPECT_FALSE(std::filesystem::exists(sBase));
    EXPECT_EQ(ReadBytes(Release3(kHeurPath)), ReadBytes(CacheOf(Install()) + "/" + d.sSha256));
}

TEST_F(Deltas, the_cache_keeps_applied_definition_files_within_its_bound)
{
    PublishFirst();
    ASSERT_TRUE(WriteBytes(Install() + "/update.pub", ReadBytes(PublicKey())));
    PublishRules(2, m_sRules);
    const long long nHeur = RootManifest(Server()).files.at(kHeurPath).nSize;
    tagPROGRAM_RUN r = ClientOf(Install(), {"--cache-size", std::to_string(nHeur - 1)});
    ASSERT_EQ(0, r.nExitCode) << r.sStdout;
    CDeltaCache cache;
    std::string sError, sBytes;
    ASSERT_TRUE(cache.Open(StateOf(Install()), uint64_t(1) << 30, sError)) << sError;
    EXPECT_LE(cache.TotalBytes(), static_cast<uint64_t>(nHeur - 1));
    EXPECT_FALSE(cache.Find(RootManifest(Server()).files.at(kHeurPath).sSha256, sBytes));
    EXPECT_FALSE(cache.Entries().empty());  // the smaller definition files are kept
}

} // namespace
