// update-client behind caches and over mirrors: several servers tried in order with failover, each
// server's request to wait kept across runs, a mirror below the highest release seen skipped as stale,
// a snapshot tree fetched from its release folder, and requests that ask caches to revalidate the root
// manifest and every retry after a mismatch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "helper_tools.h"
#include "loopback_server.h"
#include "signed_tree.h"

namespace {

// Compared as one substring of a logged request line, so both headers must be there, in this order
// and with one space between them.
const char kNoCache[] = "cache-control=no-cache pragma=no-cache";

// A loopback URL nothing listens on.
std::string ClosedUrl()
{
    // The port in the zeroed address stays 0, which lets the kernel pick a free one at bind;
    // getsockname then reads back the number chosen. The socket never calls listen and is closed
    // before the URL is returned, so a connection to it is refused at once instead of timing out.
    int nFd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(nFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(nFd, reinterpret_cast<sockaddr*>(&a), &n);
    close(nFd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The logged requests of the path ("GET /manifest.json 200 ...").
std::vector<std::string> RequestsOf(const CLoopbackServer& s, const std::string& sPath)
{
    // The space after the path in the compared prefix ends the match there: "/manifest.json" does
    // not also collect a longer path that begins the same way. The lines keep the order of the
    // log, so index 0 is the first request and index 1 the retry.
    std::vector<std::string> v;
    for (const std::string& sLine : s.Requests())
        if (sLine.rfind("GET " + sPath + " ", 0) == 0)
            v.push_back(sLine);
    return v;
}

bool Has(const std::string& s, const std::string& sPart) { return s.find(sPart) != std::string::npos; }

// Common ground of the mirror tests. PublishRelease1 comes first in a test, since Copy and
// Snapshot work from the tree it publishes and Run passes the public key it makes.
class Mirrors : public ToolsFixture {
public:

    // Keys made and the sample published into Server() as signed release 1.
    void PublishRelease1()
    {
        // The keys have to exist before the sample is published, because publishing signs with
        // them.
        MakeKeys();
        PublishSample(false, Signing(1));
    }
    // A copy of the server tree as it now stands, in its own folder.
    std::string Copy(const std::string& sName)
    {
        // A later PublishChanged leaves the copy at its release, which is how the tests get an
        // outdated mirror. The copy throws when a file already exists in the target, so a name
        // serves once per test.
        std::filesystem::copy(Server(), m_dir.Path(sName), std::filesystem::copy_options::recursive);
        return m_dir.Path(sName);
    }
    // The signed plain tree sFrom restructured as a snapshot tree in sTo: its files in releases/<N>/,
    // the manifest naming that root, signed again, at the root and in the release folder.
    void Snapshot(const std::string& sFrom, const std::string& sTo)
    {
        tagSIGNED_MANIFEST m;
        std::string sField, sKey, sError;
        ASSERT_TRUE(ParseManifest(ReadBytes(sFrom + "/manifest.json"), m, sField)) << sField;
        ASSERT_TRUE(ReadSecretKey(SecretKey(), sKey, sError)) << sError;
        // The root is set before the manifest is turned into bytes, so the signature covers it.
        // For release 1 the files go under releases/1.
        m.sRoot = SnapshotFolder(m.nRelease);
        const std::string sRelease = sTo + "/" + m.sRoot;
        std::filesystem::create_directories(sRelease);
        // This also brings along the plain tree's manifest and signature, which name no release
        // folder; the loop below replaces both.
        std::filesystem::copy(sFrom, sRelease, std::filesystem::copy_options::recursive);
        // Serialised once, so the root and the release folder hold the same bytes and a signature
        // made over exactly those bytes.
        const std::string sBytes = ManifestBytes(m);
        for (const std::string& sFolder : {sTo, sRelease}) {
            ASSERT_TRUE(WriteBytes(sFolder + "/manifest.json", sBytes));
            ASSERT_TRUE(WriteBytes(sFolder + "/manifest.sig", SignBytes(sBytes, sKey)));
        }
    }
    tagPROGRAM_RUN Run(const std::vector<std::string>& vServers, std::vector<std::string> vExtra = {})
    {
        // One --server per entry, in the order of the list, which is the order the client tries
        // them in. vExtra is taken by value, so appending here leaves the caller's list alone.
        for (const std::string& s : vServers)
            vExtra.insert(vExtra.end(), {"--server", s});
        vExtra.insert(vExtra.end(), {"--key", PublicKey()});
        return Client(vExtra);
    }
};

// One way the first mirror fails; the second serves the same good tree.
struct tagFAILOVER_CASE {
    // Selects the set-up in the test body and labels the case in gtest's output.
    const char* pszName;  // the case
    // Has to follow "skipped <url>: " directly in the client's output line.
    const char* pszWhy;   // what the skip names
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const tagFAILOVER_CASE& c, std::ostream* os) { *os << c.pszName; }

class Failover : public Mirrors, public ::testing::WithParamInterface<tagFAILOVER_CASE> {};

TEST_P(Failover, the_second_mirror_applies_and_the_line_names_the_first_as_skipped_with_why)
{
    PublishRelease1();
    const std::string sCase = GetParam().pszName;
    // "first" is started in the 5xx case alone; the other two cases use a closed port or a folder
    // as the first mirror.
    CLoopbackServer good, first;
    ASSERT_TRUE(good.Start(Server()));
    std::string sFirst;
    if (sCase == "down") {
        sFirst = ClosedUrl();
    } else if (sCase == "5xx") {
        ASSERT_TRUE(first.Start(Server(), {"--status", "manifest.json=500"}));
        sFirst = first.Url();
    } else {
        sFirst = Copy("bad");
        // The manifest itself stays intact and readable, so the mirror is skipped for its
        // signature and not for a failed download.
        ASSERT_TRUE(WriteBytes(sFirst + "/manifest.sig", std::string(64, 'x')));
    }
    tagPROGRAM_RUN r = Run({sFirst, good.Url()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_TRUE(Has(r.sStdout, ": server " + good.Url() + "; skipped " + sFirst + ": " + GetParam().pszWhy)) << r.sStdout;
    EXPECT_EQ(1, good.HitsOf("/manifest.json")) << "the good mirror's run started once, from its root";
}

// A name other than "down" and "5xx" falls into the last branch of the test, so a new case needs a
// branch of its own there.
INSTANTIATE_TEST_SUITE_P(FirstMirror, Failover,
                         ::testing::Values(tagFAILOVER_CASE{"down", "failed: download of manifest.json failed"},
                                           tagFAILOVER_CASE{"5xx", "failed: download of manifest.json failed"},
                                           tagFAILOVER_CASE{"bad-signature", "bad-signature"}));

TEST_F(Mirrors, a_mirror_below_the_highest_release_seen_is_skipped_as_stale)
{
    PublishRelease1();
    const std::string sOld = Copy("old");
    ASSERT_EQ(0, Run({sOld}).nExitCode);
    // Raises the highest release seen to 2 while the install folder stays at 1. The old mirror's
    // release 1 is then below the mark, and Server(), republished as release 2, meets it.
    ASSERT_TRUE(WriteBytes(InstallState() + "/update-client.seen", "{\"release\":2}\n"));  // seen elsewhere
    PublishChanged(2);
    tagPROGRAM_RUN r = Run({sOld, Server()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_TRUE(Has(r.sStdout, ": server " + Server() + "; skipped " + sOld + ": stale: release 1, seen 2")) << r.sStdout;
    // Asked before the lone run below, so that it reports the run with two mirrors.
    tagPROGRAM_RUN status = Client({"status"});
    EXPECT_TRUE(Has(status.sStdout, "skipped " + sOld + ": stale")) << status.sStdout;
    // With no other server to turn to, the same old release ends the run with the replay refusal,
    // exit code 14, instead of a skip.
    tagPROGRAM_RUN alone = Run({sOld});
    EXPECT_EQ(14, alone.nExitCode) << "one server keeps its checks: " << alone.sStdout;
}

TEST_F(Mirrors, a_mirror_that_asked_to_wait_is_skipped_in_the_next_run_and_all_waiting_defers)
{
    PublishRelease1();
    CLoopbackServer busy, good;
    // The value is a status and the seconds to wait; an hour cannot run out between the runs of
    // this test.
    ASSERT_TRUE(busy.Start(Server(), {"--status", "manifest.json=503:3600"}));
    ASSERT_TRUE(good.Start(Server()));
    tagPROGRAM_RUN first = Run({busy.Url(), good.Url()});
    EXPECT_EQ(0, first.nExitCode) << first.sStdout << first.sStderr;
    EXPECT_TRUE(Has(first.sStdout, "skipped " + busy.Url() + ": deferred: ")) << first.sStdout;
    // The good mirror is asked again but its release 1 is already installed, hence exit code 4.
    // The busy one is passed over without a request: its count stays 1 while the good one's
    // reaches 2.
    tagPROGRAM_RUN second = Run({busy.Url(), good.Url()});
    EXPECT_EQ(4, second.nExitCode) << second.sStdout;
    EXPECT_TRUE(Has(second.sStdout, "skipped " + busy.Url() + ": cooling down: the server asked to wait until "))
        << second.sStdout;
    EXPECT_EQ(1, busy.HitsOf("/manifest.json")) << "not asked again before its time";
    EXPECT_EQ(2, good.HitsOf("/manifest.json"));

    // A fresh server has no wait on record, so the next run does contact it once and gets the 429.
    // From then on both servers are waiting, and the run after that contacts neither.
    CLoopbackServer busy2;
    ASSERT_TRUE(busy2.Start(Server(), {"--status", "manifest.json=429:3600"}));
    tagPROGRAM_RUN both = Run({busy.Url(), busy2.Url()});
    EXPECT_EQ(7, both.nExitCode) << both.sStdout;
    tagPROGRAM_RUN again = Run({busy.Url(), busy2.Url()});
    EXPECT_EQ(7, again.nExitCode) << again.sStdout;
    EXPECT_EQ(0u, again.sStdout.rfind("not contacting the server yet: the server asked to wait until ", 0)) << again.sStdout;
    EXPECT_EQ(1, busy.HitsOf("/manifest.json"));
    EXPECT_EQ(1, busy2.HitsOf("/manifest.json"));
}

TEST_F(Mirrors, when_every_mirror_fails_the_run_ends_with_the_last_failure)
{
    PublishRelease1();
    const std::string sBad = Copy("bad");
    ASSERT_TRUE(WriteBytes(sBad + "/manifest.sig", std::string(64, 'x')));
    // The order matters: the closed port fails first and the bad signature last, so exit code 10
    // and the "server" field must come from sBad, with sDown listed as skipped.
    const std::string sDown = ClosedUrl();
    const auto before = InstalledFiles();
    tagPROGRAM_RUN r = Run({sDown, sBad}, {"--json"});
    EXPECT_EQ(10, r.nExitCode) << r.sStdout;
    EXPECT_TRUE(Has(r.sStdout, "\"server\":\"" + sBad + "\"")) << r.sStdout;
    EXPECT_TRUE(Has(r.sStdout, "\"skipped\":[\"" + sDown + ": failed: ")) << r.sStdout;
    EXPECT_EQ(before, InstalledFiles());
}

TEST_F(Mirrors, servers_of_the_configuration_file_are_tried_in_order)
{
    PublishRelease1();
    const std::string sConfig = m_dir.Path("client.conf");
    // The closed server stands first, so reaching Server() with a skip in the line shows that the
    // file's order was kept.
    ASSERT_TRUE(WriteBytes(sConfig, "servers = [\"" + ClosedUrl() + "\", \"" + Server() + "\"]\n"));
    tagPROGRAM_RUN r = Client({"--config", sConfig, "--key", PublicKey()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_TRUE(Has(r.sStdout, ": server " + Server() + "; skipped http://127.0.0.1:")) << r.sStdout;
}

TEST_F(Mirrors, a_snapshot_tree_is_fetched_from_its_release_folder_and_installs_as_the_plain_tree)
{
    PublishRelease1();
    Snapshot(Server(), m_dir.Path("snap"));
    CLoopbackServer snap;
    ASSERT_TRUE(snap.Start(m_dir.Path("snap")));
    tagPROGRAM_RUN r = Run({snap.Url()});
    ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    // At the root, only the manifest and its signature may be requested; everything else has to
    // come from the release folder.
    for (const std::string& sLine : snap.Requests())
        EXPECT_TRUE(sLine.rfind("GET /manifest.", 0) == 0 || sLine.rfind("GET /releases/1/", 0) == 0) << sLine;
    EXPECT_EQ(1, snap.HitsOf("/releases/1/defs/heur/vh1205.def"));
    tagPROGRAM_RUN plain = Run({Server()});
    EXPECT_EQ(4, plain.nExitCode) << "the plain tree finds the same install current: " << plain.sStdout;
}

TEST_F(Mirrors, without_a_key_a_snapshot_tree_is_found_through_its_unverified_root_manifest)
{
    PublishRelease1();
    Snapshot(Server(), m_dir.Path("snap"));
    CLoopbackServer snap, plain;
    ASSERT_TRUE(snap.Start(m_dir.Path("snap")));
    ASSERT_TRUE(plain.Start(Server()));
    tagPROGRAM_RUN r = Client({"--server", snap.Url()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_TRUE(Has(r.sStderr, "keeps its files in releases/1")) << r.sStderr;
    tagPROGRAM_RUN same = Client({"--server", plain.Url()});
    EXPECT_EQ(4, same.nExitCode) << same.sStdout;
    EXPECT_EQ(1u, plain.Requests().size()) << "a plain tree's check costs its one request";
}

TEST_F(Mirrors, root_manifest_requests_ask_caches_to_revalidate_and_other_files_do_not)
{
    PublishRelease1();
    CLoopbackServer http;
    ASSERT_TRUE(http.Start(Server()));
    ASSERT_EQ(0, Run({http.Url()}).nExitCode);
    // Checked in both directions: root manifest files must carry the headers and other files must
    // not. The second comparison also catches a cache-control header with some different value.
    for (const std::string& sLine : http.Requests()) {
        bool bRoot = sLine.rfind("GET /manifest.", 0) == 0;
        EXPECT_EQ(bRoot, Has(sLine, kNoCache)) << sLine;
        EXPECT_EQ(bRoot, Has(sLine, "cache-control")) << sLine;
    }
}

TEST_F(Mirrors, a_stale_cached_copy_is_cured_by_the_one_revalidating_retry)
{
    PublishRelease1();
    // Saved before PublishChanged(2) overwrites the tree, to serve as the outdated copies.
    const std::string sOldSig = m_dir.Path("release1.sig"), sOldDef = m_dir.Path("release1.def");
    ASSERT_TRUE(WriteBytes(sOldSig, ReadBytes(Server() + "/manifest.sig")));
    ASSERT_TRUE(WriteBytes(sOldDef, ReadBytes(Server() + "/defs/heur/vh1205.def")));
    PublishChanged(2);
    CLoopbackServer cache;
    // The new manifest first meets release 1's signature, so the pair does not verify and both
    // files are fetched again. The definition file stays old until a request asks to revalidate,
    // so its first download mismatches and the second, with the headers, gets release 2.
    ASSERT_TRUE(cache.Start(Server(), {"--first", "manifest.sig=" + sOldSig, "--stale", "defs/heur/vh1205.def=" + sOldDef}));
    tagPROGRAM_RUN r = Run({cache.Url()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ(2, cache.HitsOf("/manifest.json")) << "both root files once more after the mixed pair";
    EXPECT_EQ(2, cache.HitsOf("/manifest.sig"));
    std::vector<std::string> def = RequestsOf(cache, "/defs/heur/vh1205.def");
    ASSERT_EQ(2u, def.size());
    EXPECT_FALSE(Has(def[0], "cache-control"));
    EXPECT_TRUE(Has(def[1], kNoCache)) << def[1];
    EXPECT_TRUE(Has(ReadBytes(Install() + "/vheur.vdb"), "release 2"));
}

TEST_F(Mirrors, a_stale_stamp_from_a_cache_has_the_run_start_once_more_with_every_request_revalidated)
{
    const std::string sStamp = "defs/heur/00000003_index.bin";
    PublishRelease1();
    // Installs release 1 first, so that the run through the cache is an update of an existing
    // install.
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    const std::string sOld = m_dir.Path("old_stamp");
    ASSERT_TRUE(WriteBytes(sOld, ReadBytes(Server() + "/" + sStamp)));
    PublishChanged(2);
    // Guards the set-up: if release 2 had the same stamp, the cache would serve nothing stale and
    // the test would prove nothing.
    ASSERT_NE(ReadBytes(sOld), ReadBytes(Server() + "/" + sStamp));
    CLoopbackServer cache;
    ASSERT_TRUE(cache.Start(Server(), {"--stale", sStamp + "=" + sOld}));
    tagPROGRAM_RUN r = Client({"--server", cache.Url()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    std::vector<std::string> stamps = RequestsOf(cache, "/" + sStamp);
    ASSERT_EQ(2u, stamps.size());
    EXPECT_TRUE(Has(stamps[1], kNoCache)) << stamps[1];
    std::vector<std::string> all = cache.Requests();
    // The master stamp is fetched at the start of a pass, so its second request marks where the
    // repeated pass begins. The search for it starts one past the first hit, and from there to the
    // end of the log each request must carry the headers.
    auto first = std::find_if(all.begin(), all.end(), [](const std::string& s) { return Has(s, "/defs/main/index.bin"); });
    auto second = std::find_if(first + 1, all.end(), [](const std::string& s) { return Has(s, "/defs/main/index.bin"); });
    ASSERT_NE(all.end(), second) << "the run started over at the master stamp";
    for (auto it = second; it != all.end(); ++it)
        EXPECT_TRUE(Has(*it, kNoCache)) << *it;
}

} // namespace
