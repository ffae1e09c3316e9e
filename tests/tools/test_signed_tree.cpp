// Signed trees through both programs: keys from "update-publish keygen", a tree signed by
// "update-publish --key", and update-client with the public key pinned, from a server folder and over
// loopback HTTP. A good tree applies; every way of serving something else than what was signed is
// refused with its own exit code and line, and the install folder stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "helper_tools.h"
#include "loopback_server.h"
#include "signed_tree.h"
#include "update_config.h"

namespace {

// How the client reaches the published tree.
enum class ServerKind { Folder, Http };

// Used by GoogleTest to print the parameter as a word when a test fails.
void PrintTo(ServerKind e, std::ostream* os) { *os << (e == ServerKind::Folder ? "folder" : "http"); }

// Fixed times and not the current one: signing release 1 twice with the same arguments has to give
// the same bytes, which a clock reading would spoil.
const char kPublished[] = "2026-12-01 00:00:00";
const char kFarExpiry[] = "2099-01-01 00:00:00";

class SignedTree : public ToolsFixture {
public:

    // Signing arguments of update-publish for a release.
    std::vector<std::string> Signing(int nRelease, const char* pszPublished = kPublished,
                                     const char* pszExpires = kFarExpiry) const
    {
        // Names the secret key file by path, so MakeKeys has to run before a publisher gets these
        // arguments. They are passed on to PublishSample or Republish, which add them to the
        // publisher's command line.
        return {"--key", SecretKey(), "--release", std::to_string(nRelease), "--published", pszPublished,
                "--expires", pszExpires};
    }
    // Keys made, the sample published as signed release 1 and the install folder seeded.
    void PublishRelease1(const char* pszPublished = kPublished, const char* pszExpires = kFarExpiry)
    {
        // The keys come first because the publish on the next line already signs with them.
        MakeKeys();
        PublishSample(false, Signing(1, pszPublished, pszExpires));
    }
    // Re-signs the served manifest after the change, as a publisher holding the key would.
    void Resign(const std::function<void(tagSIGNED_MANIFEST&)>& change)
    {
        // Only manifest.json and manifest.sig are rewritten. A change that lists a new file has to
        // be matched by the caller writing that file to the server folder, and a change that drops
        // one leaves the file in place.
        tagSIGNED_MANIFEST m;
        std::string sField, sKey, sError;
        ASSERT_TRUE(ParseManifest(ReadBytes(Server() + "/manifest.json"), m, sField)) << sField;
        change(m);
        ASSERT_TRUE(ReadSecretKey(SecretKey(), sKey, sError)) << sError;
        // The signature covers exact bytes, so the manifest is serialised once and the same string
        // is both written and signed. Serialising it separately for each use would tie the
        // signature to two outputs being identical.
        std::string sBytes = ManifestBytes(m);
        ASSERT_TRUE(WriteBytes(Server() + "/manifest.json", sBytes));
        ASSERT_TRUE(WriteBytes(Server() + "/manifest.sig", SignBytes(sBytes, sKey)));
    }
    void CopyTree(const std::string& sFrom, const std::string& sTo)
    {
        // Without an overwrite option the copy throws when a file already exists at the
        // destination, so sTo should be a fresh path.
        std::filesystem::copy(sFrom, sTo, std::filesystem::copy_options::recursive);
    }
    // The server argument of the kind, starting the loopback server with the arguments when needed.
    std::string ServerArg(ServerKind e, CLoopbackServer& http, const std::vector<std::string>& vArgs = {})
    {
        // vArgs has no effect for a folder, which is why OnEachServer leaves out the folder
        // variant of cases that carry server arguments.
        if (e == ServerKind::Folder)
            return Server();
        // The caller owns the server object and has to keep it alive for as long as a client uses
        // the returned URL.
        EXPECT_TRUE(http.Start(Server(), vArgs));
        return http.Url();
    }
};

TEST_F(SignedTree, keygen_writes_an_owner_only_secret_key_that_it_never_shows_nor_replaces)
{
    MakeKeys();
    struct stat st;
    ASSERT_EQ(0, stat(SecretKey().c_str(), &st));
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so a stray
    // special bit fails the comparison as well as a wrong permission.
    EXPECT_EQ(static_cast<mode_t>(UPDATE_MODE_PRIVATE), st.st_mode & 07777);
    ASSERT_EQ(0, stat(PublicKey().c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(UPDATE_MODE_FILE), st.st_mode & 07777);
    const std::string sSecret = ReadBytes(SecretKey());
    EXPECT_EQ(129u, sSecret.size());
    EXPECT_EQ(65u, ReadBytes(PublicKey()).size());
    // A dangling link: its target "elsewhere" does not exist, so a keygen that followed the link
    // would create that file. The last check of the test looks for it.
    ASSERT_EQ(0, symlink(m_dir.Path("elsewhere").c_str(), m_dir.Path("keys/link.key").c_str()));
    for (const std::string& sTarget : {SecretKey(), m_dir.Path("keys/link.key")}) {
        tagPROGRAM_RUN again = RunProgram(UPDATE_PUBLISH_PATH, {"keygen", "--secret", sTarget, "--public",
                                                                m_dir.Path("keys/again.pub")});
        EXPECT_EQ(1, again.nExitCode) << sTarget;
        EXPECT_NE(std::string::npos, again.sStderr.find(sTarget)) << again.sStderr;
        // The first 32 characters are enough to search for, so output that shows just the
        // beginning of the key is caught too.
        EXPECT_EQ(std::string::npos, (again.sStdout + again.sStderr).find(sSecret.substr(0, 32)));
        // A refused secret path must not leave a public key behind that has no secret key to go
        // with it.
        EXPECT_FALSE(PathExists(m_dir.Path("keys/again.pub")));
    }
    EXPECT_EQ(sSecret, ReadBytes(SecretKey()));
    EXPECT_FALSE(PathExists(m_dir.Path("elsewhere")));
}

TEST_F(SignedTree, signing_is_deterministic_lists_every_file_and_needs_a_growing_release)
{
    PublishRelease1();
    const std::string sManifest = ReadBytes(Server() + "/manifest.json");
    const std::string sSignature = ReadBytes(Server() + "/manifest.sig");
    tagSIGNED_MANIFEST m;
    std::string sField;
    ASSERT_TRUE(ParseManifest(sManifest, m, sField)) << sField;
    EXPECT_EQ(1u, m.nRelease);
    EXPECT_LT(m.tPublished, m.tExpires);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Server())) {
        std::string sRel = std::filesystem::relative(e.path(), Server()).string();
        // These two are the root of the tree: the manifest cannot hold its own hash, and the
        // signature is made from the finished manifest.
        if (!e.is_regular_file() || sRel == "manifest.json" || sRel == "manifest.sig")
            continue;
        ASSERT_EQ(1u, m.files.count(sRel)) << sRel;
        EXPECT_EQ(Sha256Hex(ReadBytes(e.path().string())), m.files[sRel].sSha256) << sRel;
        EXPECT_EQ(static_cast<long long>(e.file_size()), m.files[sRel].nSize) << sRel;
        // Each file found on disk takes its entry out of the map, so whatever is left at the end
        // is listed but not there. Together with the count check above, this proves that the list
        // and the folder match in both directions.
        m.files.erase(sRel);
    }
    EXPECT_TRUE(m.files.empty());
    // Moving the tree aside lets release 1 be published a second time into an empty place. With
    // the old tree still there the publisher would refuse the number, as the third publish below
    // shows.
    std::filesystem::rename(Server(), m_dir.Path("first"));
    ASSERT_EQ(0, Republish(Signing(1)).nExitCode);
    EXPECT_EQ(sManifest, ReadBytes(Server() + "/manifest.json"));
    EXPECT_EQ(sSignature, ReadBytes(Server() + "/manifest.sig"));
    // Release 1 is being served again by now, so the next number has to be 2 or more. The refusal
    // must also leave the served manifest as it was.
    tagPROGRAM_RUN same = Republish(Signing(1));
    EXPECT_EQ(1, same.nExitCode);
    EXPECT_EQ(0u, same.sStderr.find("update-publish: --release: must be above 1")) << same.sStderr;
    EXPECT_EQ(sManifest, ReadBytes(Server() + "/manifest.json"));
    EXPECT_EQ(2, Republish({"--key", SecretKey()}).nExitCode);  // a release is required
}

TEST_F(SignedTree, a_tree_that_lists_deltas_applies_by_whole_files_as_before)
{
    PublishRelease1();
    const std::string sDelta = "a delta the whole-file run never fetches";
    ASSERT_EQ(0, mkdir((Server() + "/deltas").c_str(), 0755));
    ASSERT_TRUE(WriteBytes(Server() + "/deltas/x.zst", sDelta));
    // The text is no real delta, but its listed size and hash are true, so the manifest agrees
    // with the folder. The run must succeed without ever decoding it.
    Resign([&](tagSIGNED_MANIFEST& m) {
        // at() throws if the sample no longer publishes this path, where operator[] would quietly
        // add an empty entry and sign it.
        const tagSIGNED_FILE target = m.files.at("defs/main/vd1205a.def");
        const tagSIGNED_FILE delta = {static_cast<long long>(sDelta.size()), Sha256Hex(sDelta)};
        // The delta is listed twice, here as an ordinary file of the tree and below in the deltas
        // entry, with the same size and hash in both places.
        m.files["deltas/x.zst"] = delta;
        m.deltas.push_back({"defs/main/vd1205a.def", target.nSize, target.sSha256, std::string(64, 'b'),
                            "deltas/x.zst", delta.nSize, delta.sSha256});
    });
    tagPROGRAM_RUN r = Client({"--server", Server(), "--key", PublicKey()});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ("main signatures\n", InstalledFiles()["vmain.vdb"]);
}

class SignedRun : public SignedTree, public ::testing::WithParamInterface<ServerKind> {};

TEST_P(SignedRun, a_good_signed_tree_applies_and_pinning_by_update_pub_is_the_same)
{
    PublishRelease1();
    CLoopbackServer http;
    std::string sServer = ServerArg(GetParam(), http);
    tagPROGRAM_RUN r = Client({"--server", sServer, "--key", PublicKey(), "--json"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    nlohmann::json j = nlohmann::json::parse(r.sStdout, nullptr, false);
    EXPECT_EQ("applied", j.value("outcome", ""));
    // The fallback is the value that fails the check, so a reply without the field does not pass
    // as verified. The test without a key uses true as its fallback for the same reason.
    EXPECT_TRUE(j.value("verified", false));
    EXPECT_EQ(std::string::npos, r.sStderr.find("not verified")) << r.sStderr;
    EXPECT_EQ("main signatures\n", InstalledFiles()["vmain.vdb"]);
    nlohmann::json releases = nlohmann::json::parse(ReadBytes(InstallState() + "/update-client.releases"), nullptr, false);
    // The client's record is looked up by the canonical install path, so a temporary folder
    // reached through a symbolic link still finds its entry. The fallback 0 stands for no entry
    // and matches neither release 1 nor 2.
    EXPECT_EQ(1, releases.value(std::filesystem::canonical(Install()).string(), 0));
    PublishChanged(2);
    // The key goes into the install folder only now, and the second run has no --key. That run
    // therefore has to pick up update.pub by itself to verify release 2 and move the recorded
    // number from 1 to 2.
    std::filesystem::copy_file(PublicKey(), Install() + "/update.pub");
    tagPROGRAM_RUN second = Client({"--server", sServer});
    EXPECT_EQ(0, second.nExitCode) << second.sStdout << second.sStderr;
    EXPECT_EQ("heuristic rules, release 2\n", InstalledFiles()["vheur.vdb"]);
    releases = nlohmann::json::parse(ReadBytes(InstallState() + "/update-client.releases"), nullptr, false);
    EXPECT_EQ(2, releases.value(std::filesystem::canonical(Install()).string(), 0));
}

TEST_P(SignedRun, without_a_key_it_works_and_says_once_that_the_tree_is_not_verified)
{
    PublishRelease1();
    CLoopbackServer http;
    tagPROGRAM_RUN r = Client({"--server", ServerArg(GetParam(), http), "--json"});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_FALSE(nlohmann::json::parse(r.sStdout, nullptr, false).value("verified", true));
    EXPECT_NE(std::string::npos, r.sStderr.find("the server's tree is not verified: no public key is pinned"));
    // The second search starts one character after the first hit, so it finds only a repeat. If
    // there is no hit at all, nAt + 1 wraps to 0 and the search again finds nothing; the check
    // above has failed by then.
    size_t nAt = r.sStderr.find("not verified");
    EXPECT_EQ(std::string::npos, r.sStderr.find("not verified", nAt + 1)) << r.sStderr;
}

INSTANTIATE_TEST_SUITE_P(Servers, SignedRun, ::testing::Values(ServerKind::Folder, ServerKind::Http));

// A served tree that is not what the publisher signed, and how the client refuses it.
struct tagREFUSAL_CASE {
    const char* pszWhat;                                 // the attack
    // May be empty, in which case the signed tree is served unchanged and the refusal comes from
    // the server arguments, the pinned key or the dates.
    std::function<void(SignedTree&)> prepare;            // turns the signed release 1 into the served tree
    std::vector<std::string> vServerArgs;                // serve.py arguments (HTTP only)
    bool bWrongKey;                                      // pin a key other than the publisher's
    int nExitCode;                                       // the client's exit code
    const char* pszOutcome;                              // the JSON form's outcome
    const char* pszNamed;                                // the file or field the line names
    const char* pszDeleted;                              // a downloaded file that must be gone, or null
};

void PrintTo(const tagREFUSAL_CASE& c, std::ostream* os) { *os << c.pszWhat; }

class SignedRefusal : public SignedTree,
                      public ::testing::WithParamInterface<std::tuple<tagREFUSAL_CASE, ServerKind>> {};

TEST_P(SignedRefusal, is_one_line_with_its_own_code_and_leaves_the_install_as_it_was)
{
    const tagREFUSAL_CASE& c = std::get<0>(GetParam());
    // The dates have to be known when the tree is signed, before prepare runs, so they are chosen
    // from the expected outcome. An "expired" case is published on 2020-01-01 and expires on
    // 2020-02-01, which keeps the two in their proper order.
    const bool bExpired = std::string(c.pszOutcome) == "expired";  // published with an expiry long past
    PublishRelease1(bExpired ? "2020-01-01 00:00:00" : kPublished, bExpired ? "2020-02-01 00:00:00" : kFarExpiry);
    // The tree stays signed with the first key; only the public key given to the client comes from
    // this second pair.
    if (c.bWrongKey) {
        ASSERT_EQ(0, RunProgram(UPDATE_PUBLISH_PATH, {"keygen", "--secret", m_dir.Path("keys/other.key"), "--public",
                                                      m_dir.Path("keys/other.pub")}).nExitCode);
    }
    if (c.prepare)
        c.prepare(*this);
    // Taken after prepare, because ReplayRelease1 runs the client and installs release 2. A
    // snapshot from before it would differ even though the refused run changed nothing.
    const std::map<std::string, std::string> before = InstalledFiles();
    CLoopbackServer http;
    // The server is started only after prepare has finished, since prepare may delete the server
    // folder and put another one in its place.
    const std::vector<std::string> args = {"--server", ServerArg(std::get<1>(GetParam()), http, c.vServerArgs),
                                           "--key", c.bWrongKey ? m_dir.Path("keys/other.pub") : PublicKey()};
    tagPROGRAM_RUN r = Client(args);
    EXPECT_EQ(c.nExitCode, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_EQ(1, std::count(r.sStdout.begin(), r.sStdout.end(), '\n')) << r.sStdout;
    EXPECT_EQ(0u, r.sStdout.find("update refused: ")) << r.sStdout;
    EXPECT_NE(std::string::npos, r.sStdout.find(c.pszNamed)) << r.sStdout;
    EXPECT_EQ(before, InstalledFiles());
    // Set for the cases where a definition file is the reason for the refusal: the rejected
    // download must not stay in the download folder. The null cases are refused over the key or
    // the manifest.
    if (c.pszDeleted != nullptr) {
        EXPECT_FALSE(PathExists(Download() + "/" + c.pszDeleted));
    }
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    // The same refusal a second time, now as JSON. It also shows that the first refused run left
    // nothing behind that changes the result: code and outcome are the same, and the message is
    // the plain line without its newline.
    tagPROGRAM_RUN j = Client(jsonArgs);
    nlohmann::json o = nlohmann::json::parse(j.sStdout, nullptr, false);
    EXPECT_EQ(c.nExitCode, j.nExitCode);
    EXPECT_EQ(c.nExitCode, o.value("exit_code", -1));
    EXPECT_EQ(c.pszOutcome, o.value("outcome", ""));
    EXPECT_EQ(r.sStdout, o.value("message", "") + "\n");
    EXPECT_EQ(before, InstalledFiles());
}

void TamperDefinitionFile(SignedTree& t)
{
    // The library's own checks pass: the file is a whole definition file published from other engine files.
    ASSERT_TRUE(WriteBytes(t.m_dir.Path("engine/vmain.vdb"), "evil signatures\n"));
    // Publishes a complete second tree from the changed engine file into "forged". Only one of its
    // files is taken over, so the served manifest and signature stay genuine and still list the
    // old hash.
    ASSERT_EQ(0, RunProgram(UPDATE_PUBLISH_PATH, {"-m", t.m_dir.Path("manifest.json"), "-o", t.m_dir.Path("forged")}).nExitCode);
    std::filesystem::copy_file(t.m_dir.Path("forged/defs/main/vd1205a.def"), t.Server() + "/defs/main/vd1205a.def",
                               std::filesystem::copy_options::overwrite_existing);
}

void MixTwoReleases(SignedTree& t)
{
    // Release 1 has to be saved before PublishChanged replaces the served tree.
    t.CopyTree(t.Server(), t.m_dir.Path("release1"));
    t.PublishChanged(2);
    // The heuristics file is one of those that release 2 changed. The old copy was really
    // published once, but its hash is not the one in release 2's manifest.
    std::filesystem::copy_file(t.m_dir.Path("release1/defs/heur/vh1205.def"), t.Server() + "/defs/heur/vh1205.def",
                               std::filesystem::copy_options::overwrite_existing);
}

void ReplayRelease1(SignedTree& t)
{
    t.CopyTree(t.Server(), t.m_dir.Path("release1"));
    t.PublishChanged(2);
    // The client has to apply release 2 first, so that 2 is the number it remembers. Release 1
    // comes back with a valid signature, and the remembered number is what gives it away.
    tagPROGRAM_RUN r = t.Client({"--server", t.Server(), "--key", t.PublicKey()});
    ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    // The folder must be gone before the rename, since a directory cannot be renamed onto one that
    // still has files in it.
    std::filesystem::remove_all(t.Server());
    std::filesystem::rename(t.m_dir.Path("release1"), t.Server());
}

void Append(SignedTree& t, const std::string& sRel, size_t nBytes)
{
    // The manifest is not signed again, so a lengthened definition file no longer fits its listed
    // size. Used on manifest.json itself, the added bytes push it past the size limit.
    ASSERT_TRUE(WriteBytes(t.Server() + "/" + sRel, ReadBytes(t.Server() + "/" + sRel) + std::string(nBytes, 'x')));
}

// Every case from a server folder and over HTTP, but a case that needs the loopback server's help only over HTTP.
std::vector<std::tuple<tagREFUSAL_CASE, ServerKind>> OnEachServer(const std::vector<tagREFUSAL_CASE>& cases)
{
    // The two cases with server arguments, endless_file and gzip_body_inflating_past_its_listing,
    // run over HTTP only. The other 13 run both ways, so 15 cases give 13 * 2 + 2 = 28 tests.
    std::vector<std::tuple<tagREFUSAL_CASE, ServerKind>> v;
    for (const tagREFUSAL_CASE& c : cases)
        for (ServerKind e : {ServerKind::Folder, ServerKind::Http})
            if (e == ServerKind::Http || c.vServerArgs.empty())
                v.emplace_back(c, e);
    return v;
}

TEST_F(SignedTree, the_publisher_refuses_a_secret_key_that_group_or_others_can_read)
{
    PublishRelease1();
    const std::string sSigned = ReadBytes(Server() + "/manifest.json");
    // 0640 lets the group read, 0604 lets others read and 0620 lets the group write, so a write
    // bit alone has to be refused as well.
    for (mode_t nMode : {0640, 0604, 0620}) {
        ASSERT_EQ(0, chmod(SecretKey().c_str(), nMode));
        tagPROGRAM_RUN r = Republish(Signing(2));
        EXPECT_NE(0, r.nExitCode) << nMode;
        char szMode[8];
        // Four octal digits with a leading zero, so mode 0640 becomes "0640" and is searched for
        // as "(mode 0640".
        snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(nMode));
        EXPECT_NE(std::string::npos, r.sStderr.find(SecretKey() + ": group or others can")) << r.sStderr;
        EXPECT_NE(std::string::npos, r.sStderr.find(std::string("(mode ") + szMode)) << r.sStderr;
        // Release 2 was asked for, so an unchanged manifest shows that the publisher stopped
        // before replacing release 1.
        EXPECT_EQ(sSigned, ReadBytes(Server() + "/manifest.json")) << "nothing signed with it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SignedRefusal,
    ::testing::ValuesIn(OnEachServer({
        tagREFUSAL_CASE{"tampered_definition_file", TamperDefinitionFile, {}, false, 17, "file-mismatch",
            "defs/main/vd1205a.def: SHA-256 differs", "vd1205a.def"},
        tagREFUSAL_CASE{"file_not_in_the_manifest",
            [](SignedTree& t) { t.Resign([](tagSIGNED_MANIFEST& m) { m.files.erase("defs/heur/vh1205.def"); }); },
            {}, false, 15, "not-in-manifest", "defs/heur/vh1205.def", "vh1205.def"},
        tagREFUSAL_CASE{"file_longer_than_listed",
            [](SignedTree& t) { Append(t, "defs/main/vd1205b.def", 100000); },
            {}, false, 16, "file-too-long", "defs/main/vd1205b.def", "vd1205b.def"},
        tagREFUSAL_CASE{"endless_file", nullptr, {"--endless", "defs/main/vd1205b.def"}, false, 16, "file-too-long",
            "defs/main/vd1205b.def", "vd1205b.def"},
        // 132 bytes on the wire, under the file's listed size, that inflate to 100000: the bound is the decoded one.
        tagREFUSAL_CASE{"gzip_body_inflating_past_its_listing", nullptr, {"--gzip-bomb", "defs/main/vd1205b.def=100000"},
            false, 16, "file-too-long", "defs/main/vd1205b.def", "vd1205b.def"},
        tagREFUSAL_CASE{"wrong_key", nullptr, {}, true, 10, "bad-signature", "manifest.sig", nullptr},
        tagREFUSAL_CASE{"public_key_writable_by_group",
            [](SignedTree& t) { ASSERT_EQ(0, chmod(t.PublicKey().c_str(), 0664)); },
            {}, false, 18, "bad-key", "public.pub: group or others can write the public key file (mode 0664)", nullptr},
        tagREFUSAL_CASE{"public_key_writable_by_others",
            [](SignedTree& t) { ASSERT_EQ(0, chmod(t.PublicKey().c_str(), 0646)); },
            {}, false, 18, "bad-key", "public.pub: group or others can write the public key file (mode 0646)", nullptr},
        tagREFUSAL_CASE{"public_key_a_link",
            [](SignedTree& t) {
                // The real key keeps its content and mode under the new name and the link leads
                // straight to it, so being a link is the only thing wrong with the pinned path.
                std::filesystem::rename(t.PublicKey(), t.m_dir.Path("keys/real.pub"));
                std::filesystem::create_symlink(t.m_dir.Path("keys/real.pub"), t.PublicKey());
            },
            {}, false, 18, "bad-key", "public.pub: the key file is a symbolic link", nullptr},
        tagREFUSAL_CASE{"altered_manifest",
            [](SignedTree& t) {
                std::string s = ReadBytes(t.Server() + "/manifest.json");
                // The searched text is 12 characters long and so is its replacement, so the
                // manifest keeps its length and stays valid JSON. Release 1 now reads 9, and the
                // old signature no longer covers the bytes.
                s.replace(s.find("\"release\": 1"), 12, "\"release\": 9");
                ASSERT_TRUE(WriteBytes(t.Server() + "/manifest.json", s));
            },
            {}, false, 10, "bad-signature", "manifest.sig", nullptr},
        tagREFUSAL_CASE{"replayed_older_release", ReplayRelease1, {}, false, 14, "older-release",
            "release: 1, applied already: 2", nullptr},
        tagREFUSAL_CASE{"expired_manifest", nullptr, {}, false, 13, "expired", "manifest.json: expires: 2020-02-01",
            nullptr},
        tagREFUSAL_CASE{"files_of_two_releases_mixed", MixTwoReleases, {}, false, 17, "file-mismatch",
            "defs/heur/vh1205.def", "vh1205.def"},
        tagREFUSAL_CASE{"unsigned_tree",
            [](SignedTree& t) { ASSERT_EQ(0, t.Republish({}).nExitCode); },
            {}, false, 9, "unsigned-tree", "manifest.json is missing on the server", nullptr},
        tagREFUSAL_CASE{"oversized_manifest",
            [](SignedTree& t) { Append(t, "manifest.json", UPDATE_SIGNED_MANIFEST_MAX_SIZE); },
            {}, false, 12, "manifest-too-large", "manifest.json: longer than", nullptr}})),
    [](const ::testing::TestParamInfo<std::tuple<tagREFUSAL_CASE, ServerKind>>& i) {
        // Builds names such as tampered_definition_file_over_http. GoogleTest wants each name to
        // be unique and made of letters, digits and underscores, so pszWhat has to keep to those
        // and may not repeat between cases.
        return std::string(std::get<0>(i.param).pszWhat) +
               (std::get<1>(i.param) == ServerKind::Folder ? "_from_a_folder" : "_over_http");
    });

} // namespace
