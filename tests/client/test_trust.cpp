// The signed manifest's reader and checks: each malformed member is named, a signature by another key
// or of other bytes fails, and expiry and release are judged against the time and the applied release.
#include <gtest/gtest.h>

#include "file_helpers.h"
#include "signed_tree.h"
#include "trust.h"

namespace {

// 64 lower-case hex digits satisfy the form the parser asks for; no file has to match the hash,
// because parsing does not look at file contents.
const std::string kSha(64, 'a');

// The size is pasted in without quotes, so a case can pass "-1" or other raw JSON. Nothing is
// escaped, so a path containing a quote would break the text.
std::string Entry(const std::string& sPath, const std::string& sSize = "1", const std::string& sSha = kSha)
{
    return "{\"path\": \"" + sPath + "\", \"size\": " + sSize + ", \"sha256\": \"" + sSha + "\"}";
}

std::string Manifest(const std::string& sHead, const std::string& sFiles)
{
    return "{" + sHead + (sHead.empty() ? "" : ", ") + "\"files\": [" + sFiles + "]}";
}

// The times are small made-up numbers because the time of the check is passed in: at 150 this
// manifest is valid, at 200 it has expired.
const std::string kHead = "\"release\": 2, \"published\": 100, \"expires\": 200";

// These two must differ from kSha: a delta whose base equals its target hash is refused, and the
// delta's hash has to be the one listed for the file "d".
const std::string kBase(64, 'b');
const std::string kDeltaSha(64, 'd');

// A manifest listing "a" and its delta file "d", with the "deltas" entries given.
std::string WithDeltas(const std::string& sDeltas)
{
    return "{" + kHead + ", \"files\": [" + Entry("a") + ", " + Entry("d", "1", kDeltaSha) + "], \"deltas\": [" +
           sDeltas + "]}";
}

// A "deltas" entry of "a" from kBase by "d"; each member can be changed.
std::string DeltaEntry(const std::string& sPath = "\"a\"", const std::string& sSize = "1",
                       const std::string& sBase = kBase, const std::string& sDelta = "\"d\"",
                       const std::string& sDeltaSha = kDeltaSha, const std::string& sExtra = "")
{
    // sPath, sSize and sDelta go in as raw JSON, so the caller brings the quotes for the strings,
    // while the hashes are quoted here. sExtra follows the last member and therefore has to start
    // with a comma.
    return "{\"path\": " + sPath + ", \"size\": " + sSize + ", \"sha256\": \"" + kSha + "\", \"base\": \"" + sBase +
           "\", \"delta\": " + sDelta + ", \"delta_size\": 1, \"delta_sha256\": \"" + sDeltaSha + "\"" + sExtra + "}";
}

// The second string of each pair is the name the parser must report, with indexes from 0: "a"
// followed by "../b" gives files[1].path. A duplicate is blamed on its second occurrence. An
// unknown member has no name of its own in the report, so it is put down to what contains it,
// "manifest" or "deltas[0]". Limits are tested at the edge, such as expires equal to published,
// and a root must match its own release, so releases/1 fails for release 2.
TEST(SignedManifest, names_the_member_it_refuses)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "manifest"},
        {Manifest(kHead + ", \"extra\": 1", Entry("a")), "manifest"},
        {Manifest("\"release\": 0, \"published\": 100, \"expires\": 200", Entry("a")), "release"},
        {Manifest("\"release\": 2, \"published\": -1, \"expires\": 200", Entry("a")), "published"},
        {Manifest("\"release\": 2, \"published\": 100, \"expires\": 100", Entry("a")), "expires"},
        {Manifest(kHead, Entry("a") + ", " + Entry("../b")), "files[1].path"},
        {Manifest(kHead, Entry("/etc/passwd")), "files[0].path"},
        {Manifest(kHead, Entry("a//b")), "files[0].path"},
        {Manifest(kHead, Entry("a") + ", " + Entry("a")), "files[1].path"},
        {Manifest(kHead, Entry("a", "-1")), "files[0].size"},
        {Manifest(kHead, Entry("a", "1", "ABC")), "files[0].sha256"},
        {Manifest(kHead, Entry("a", "1", std::string(64, 'A'))), "files[0].sha256"},
        {Manifest(kHead + ", \"root\": \"releases/1\"", Entry("a")), "root"},
        {Manifest(kHead + ", \"root\": \"../releases/2\"", Entry("a")), "root"},
        {Manifest(kHead + ", \"root\": 2", Entry("a")), "root"},
        {"{" + kHead + ", \"files\": [], \"deltas\": {}}", "deltas"},
        {WithDeltas(DeltaEntry() + ", 1"), "deltas[1]"},
        {WithDeltas(DeltaEntry("\"a\"", "1", kBase, "\"d\"", kDeltaSha, ", \"x\": 1")), "deltas[0]"},
        {WithDeltas(DeltaEntry("\"b\"")), "deltas[0].path"},
        {WithDeltas(DeltaEntry("\"../a\"")), "deltas[0].path"},
        {WithDeltas(DeltaEntry("\"a\"", "2")), "deltas[0].size"},
        {WithDeltas(DeltaEntry("\"a\"", "1", "B")), "deltas[0].base"},
        {WithDeltas(DeltaEntry("\"a\"", "1", kSha)), "deltas[0].base"},
        {WithDeltas(DeltaEntry() + ", " + DeltaEntry()), "deltas[1].base"},
        {WithDeltas(DeltaEntry("\"a\"", "1", kBase, "\"e\"")), "deltas[0].delta"},
        {WithDeltas(DeltaEntry("\"a\"", "1", kBase, "\"a\"", kSha)), "deltas[0].delta"},
        {WithDeltas(DeltaEntry("\"a\"", "1", kBase, "\"d\"", kSha)), "deltas[0].delta_sha256"},
    };
    tagSIGNED_MANIFEST good;
    std::string sGoodField;
    EXPECT_TRUE(ParseManifest(WithDeltas(DeltaEntry()), good, sGoodField)) << sGoodField;  // each case changes one member
    for (const auto& c : cases) {
        tagSIGNED_MANIFEST m;
        // A new name for each case keeps one left by the previous refusal from satisfying the
        // comparison below.
        std::string sField;
        EXPECT_FALSE(ParseManifest(c.first, m, sField)) << c.first;
        EXPECT_EQ(c.second, sField) << c.first;
    }
}

TEST(SignedManifest, reads_back_what_it_writes)
{
    tagSIGNED_MANIFEST m;
    m.nRelease = 7;
    m.tPublished = 1000;
    m.tExpires = 2000;
    m.files["defs/main/a.def"] = {12, Sha256Hex("twelve bytes")};
    m.files["index.bin"] = {1, Sha256Hex("x")};
    tagSIGNED_MANIFEST back;
    std::string sField;
    ASSERT_TRUE(ParseManifest(ManifestBytes(m), back, sField)) << sField;
    // A signature covers exact bytes, so writing a manifest that was read back must give the same
    // text, not just the same values.
    EXPECT_EQ(ManifestBytes(m), ManifestBytes(back));
    EXPECT_EQ(7u, back.nRelease);
    EXPECT_EQ(12, back.files["defs/main/a.def"].nSize);
    EXPECT_EQ(std::string::npos, ManifestBytes(m).find("root"));  // a plain tree's bytes stay as they were
    EXPECT_EQ(std::string::npos, ManifestBytes(m).find("deltas"));

    // The delta file must itself be listed in files with the same size and hash, here 3 and the
    // hash of "zst", or the parser refuses the entry added next.
    m.files["deltas/1-from-2.zst"] = {3, Sha256Hex("zst")};
    // The values follow the order path, size, hash, base hash, delta path, delta size, delta hash.
    // The first three repeat the target's own entry in files, which the parser compares.
    m.deltas.push_back({"defs/main/a.def", 12, Sha256Hex("twelve bytes"), std::string(64, 'b'), "deltas/1-from-2.zst",
                        3, Sha256Hex("zst")});
    ASSERT_TRUE(ParseManifest(ManifestBytes(m), back, sField)) << sField;
    EXPECT_EQ(ManifestBytes(m), ManifestBytes(back));
    ASSERT_EQ(1u, back.deltas.size());
    EXPECT_EQ("deltas/1-from-2.zst", back.deltas[0].sDeltaPath);
    EXPECT_LT(ManifestBytes(m).find("\"files\""), ManifestBytes(m).find("\"deltas\""));
    // The delta file stays in files as an ordinary entry, which is valid without a "deltas"
    // member.
    m.deltas.clear();

    // The root is derived from the release, 7 giving "releases/7", because the parser accepts no
    // other folder for it.
    m.sRoot = SnapshotFolder(m.nRelease);
    ASSERT_TRUE(ParseManifest(ManifestBytes(m), back, sField)) << sField;
    EXPECT_EQ("releases/7", back.sRoot);
    // Listed paths stay relative to the root; only the path asked of the server gets the prefix.
    EXPECT_EQ("releases/7/index.bin", ServerPath(back, "index.bin"));
}

// A manifest signed by one key, checked at a time and against an applied release.
struct tagCHECK_CASE {
    const char* pszWhat;     // what differs from a good manifest
    bool bOtherKey;          // verified with another key
    bool bAlteredBytes;      // one byte of the manifest changed after signing
    time_t tNow;             // the time of the check
    uint64_t nApplied;       // the release applied before
    Outcome eRefusal;        // the refusal, Applied for none
};

TEST(SignedManifest, verification_judges_signature_expiry_and_release)
{
    CTempDir dir;
    const std::string sDir = dir.Root();
    std::string sError, sSecret, sPublic, sOtherSecret, sOther;
    ASSERT_TRUE(GenerateKeyFiles(sDir + "/a.key", sDir + "/a.pub", sError)) << sError;
    ASSERT_TRUE(GenerateKeyFiles(sDir + "/b.key", sDir + "/b.pub", sError)) << sError;
    ASSERT_TRUE(ReadSecretKey(sDir + "/a.key", sSecret, sError) && ReadPublicKey(sDir + "/a.pub", sPublic, sError) &&
                ReadPublicKey(sDir + "/b.pub", sOther, sError)) << sError;
    EXPECT_FALSE(ReadPublicKey(sDir + "/a.key", sOtherSecret, sError));  // a secret key is no public key
    const std::string sManifest = Manifest(kHead, Entry("a"));
    // Each refusal has one cause, the other values being good. The edges count: release 2 over an
    // applied 2 is accepted, while 2 over 3 is older, and a check at 200, the very second of
    // expiry, is already too late.
    const std::vector<tagCHECK_CASE> cases = {
        {"good", false, false, 150, 2, Outcome::Applied},
        {"other key", true, false, 150, 0, Outcome::BadSignature},
        {"altered bytes", false, true, 150, 0, Outcome::BadSignature},
        {"expired", false, false, 200, 0, Outcome::Expired},
        {"older release", false, false, 150, 3, Outcome::OlderRelease},
    };
    for (const tagCHECK_CASE& c : cases) {
        tagMANIFEST_CHECK check;
        check.sManifest = sManifest;
        check.sSignature = SignBytes(sManifest, sSecret);
        if (c.bAlteredBytes)
            check.sManifest.replace(check.sManifest.find("200"), 3, "900");
        check.sPublicKey = c.bOtherKey ? sOther : sPublic;
        check.tNow = c.tNow;
        check.nApplied = c.nApplied;
        tagSIGNED_MANIFEST m;
        tagRUN_OUTCOME end;
        EXPECT_EQ(c.eRefusal == Outcome::Applied, VerifyManifest(check, m, end)) << c.pszWhat;
        // The outcome is compared only after a refusal; for the good manifest the return value
        // alone decides.
        if (c.eRefusal != Outcome::Applied) {
            EXPECT_EQ(c.eRefusal, end.eOutcome) << c.pszWhat;
        }
    }
}

} // namespace
