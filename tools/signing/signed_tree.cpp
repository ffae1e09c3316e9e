// The signed tree's manifest, its signature and the key files, on libsodium.
#include "signed_tree.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "durable_file.h"
#include "tree_path.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

using Json = nlohmann::json;

// Converts manifests to JSON bytes and back, hashes files, signs and verifies byte strings, and
// reads and writes key files. Parsing goes from the head members to "files" and then "deltas",
// because each part is checked against the ones before it, and sField always names the member
// being checked. A signature covers exact bytes, so verify the bytes as received, not a manifest
// parsed and written again. Key files are opened once, and both the mode check and the read use
// that descriptor. The functions that hash, sign, verify or make keys call EnsureSodium first.
constexpr size_t kMaxKeyFileSize = 512;  // a key file is one line of hexadecimal digits
constexpr mode_t kPublicKeyMode = 0644;  // anyone may read a public key; only its owner may change it

bool EnsureSodium()
{
    // sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, even with several threads.
    static const bool bReady = sodium_init() >= 0;
    return bReady;
}

std::string Hex(const unsigned char* p, size_t n)
{
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters here and 64 remain
    // after pop_back.
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

bool IsSha256Hex(const std::string& s)
{
    // Upper-case digits are refused so that equal digests are equal strings; the delta checks
    // compare them with == and !=.
    return s.size() == 2 * crypto_hash_sha256_BYTES &&
           s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Refuses unknown members, so a misspelt optional "deltas" is an error and not silently ignored.
// It does not notice missing members; the code that reads each one does.
bool OnlyMembers(const Json& j, std::initializer_list<const char*> names)
{
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool bKnown = false;
        for (const char* p : names)
            bKnown = bKnown || it.key() == p;
        if (!bKnown)
            return false;
    }
    return true;
}

bool ReadWholeNumber(const Json& j, const char* pszKey, long long nMin, long long& nOut)
{
    auto it = j.find(pszKey);
    // A fraction such as 5.0 or a string "5" is not accepted. A number from 2^63 up turns negative
    // in the conversion and so falls below nMin, which is 0 or more for the callers here.
    if (it == j.end() || !it->is_number_integer() || it->get<long long>() < nMin)
        return false;
    nOut = it->get<long long>();
    return true;
}

// One entry of "files"; false with the bad member in sField.
bool ParseFileEntry(const Json& j, const std::string& sWhere, tagSIGNED_MANIFEST& m, std::string& sField)
{
    // Set before each check, here and in the other parse functions, so a plain "return false"
    // already leaves the failing member's name.
    sField = sWhere;
    if (!j.is_object() || !OnlyMembers(j, {"path", "size", "sha256"}))
        return false;
    auto path = j.find("path");
    auto sha = j.find("sha256");
    tagSIGNED_FILE f;
    sField = sWhere + ".path";
    // A path listed twice is refused; the assignment to m.files below would otherwise keep the
    // last entry without a word.
    if (path == j.end() || !path->is_string() || !IsTreePath(path->get<std::string>()) ||
        m.files.count(path->get<std::string>()) != 0)
        return false;
    sField = sWhere + ".size";
    if (!ReadWholeNumber(j, "size", 0, f.nSize))
        return false;
    sField = sWhere + ".sha256";
    if (sha == j.end() || !sha->is_string() || !IsSha256Hex(sha->get<std::string>()))
        return false;
    f.sSha256 = sha->get<std::string>();
    m.files[path->get<std::string>()] = f;
    return true;
}

// A string member that passes the check, in sOut; false when it is missing, not a string or fails.
bool ReadCheckedString(const Json& j, const char* pszKey, bool (*check)(const std::string&), std::string& sOut)
{
    auto it = j.find(pszKey);
    // sOut is written only after the check passes, so on false it keeps its old value.
    if (it == j.end() || !it->is_string() || !check(it->get<std::string>()))
        return false;
    sOut = it->get<std::string>();
    return true;
}

// Names of the members that give a listed file's path, size and SHA-256.
struct tagLISTED_KEYS {
    // ParseDeltaEntry uses two sets of these: "path", "size", "sha256" for the file rebuilt, and
    // "delta", "delta_size", "delta_sha256" for the delta file.
    const char* pszPath;
    const char* pszSize;
    const char* pszSha256;
};

// A listed file named by path, size and SHA-256 under the keys, each equal to the listing in m.files.
bool ParseListedFile(const Json& j, const tagLISTED_KEYS& keys, const std::string& sWhere,
                     const tagSIGNED_MANIFEST& m, std::string& sPath, tagSIGNED_FILE& f, std::string& sField)
{
    sField = sWhere + "." + keys.pszPath;
    // The count test also guards the at() below, which would throw for a path that is not listed.
    if (!ReadCheckedString(j, keys.pszPath, IsTreePath, sPath) || m.files.count(sPath) == 0)
        return false;
    const tagSIGNED_FILE& listed = m.files.at(sPath);
    sField = sWhere + "." + keys.pszSize;
    // The size and digest repeat what "files" says, and any difference is an error, so the two
    // places cannot disagree about a file.
    if (!ReadWholeNumber(j, keys.pszSize, 0, f.nSize) || f.nSize != listed.nSize)
        return false;
    sField = sWhere + "." + keys.pszSha256;
    return ReadCheckedString(j, keys.pszSha256, IsSha256Hex, f.sSha256) && f.sSha256 == listed.sSha256;
}

// The (file, base) pairs of the deltas read so far: each pair once.
using DeltaKeys = std::set<std::pair<std::string, std::string>>;

// One entry of "deltas", after "files" is read; false with the bad member in sField.
bool ParseDeltaEntry(const Json& j, const std::string& sWhere, tagSIGNED_MANIFEST& m, DeltaKeys& seen,
                     std::string& sField)
{
    sField = sWhere;
    if (!j.is_object() || !OnlyMembers(j, {"path", "size", "sha256", "base", "delta", "delta_size", "delta_sha256"}))
        return false;
    tagSIGNED_DELTA d;
    tagSIGNED_FILE target, delta;
    if (!ParseListedFile(j, {"path", "size", "sha256"}, sWhere, m, d.sPath, target, sField))
        return false;
    sField = sWhere + ".base";
    // A base equal to the target would rebuild a file from itself. Two deltas of "defs/main/a.def"
    // from different bases pass; the same base again makes emplace return false, and sField names
    // the second entry's "base".
    if (!ReadCheckedString(j, "base", IsSha256Hex, d.sBaseSha256) || d.sBaseSha256 == target.sSha256 ||
        !seen.emplace(d.sPath, d.sBaseSha256).second)
        return false;
    if (!ParseListedFile(j, {"delta", "delta_size", "delta_sha256"}, sWhere, m, d.sDeltaPath, delta, sField))
        return false;
    // ParseListedFile left sField at "delta_sha256"; the fault tested next is in the path.
    sField = sWhere + ".delta";
    if (d.sDeltaPath == d.sPath)
        return false;
    d.nSize = target.nSize;
    d.sSha256 = target.sSha256;
    d.nDeltaSize = delta.nSize;
    d.sDeltaSha256 = delta.sSha256;
    m.deltas.push_back(d);
    return true;
}

// The optional "deltas" array, after "files" is read.
bool ParseDeltas(const Json& j, tagSIGNED_MANIFEST& m, std::string& sField)
{
    auto deltas = j.find("deltas");
    sField = "deltas";
    // Absent is valid and leaves m.deltas empty. An empty array gives the same result, though
    // ManifestBytes never writes one.
    if (deltas == j.end())
        return true;
    if (!deltas->is_array())
        return false;
    DeltaKeys seen;
    for (size_t i = 0; i < deltas->size(); ++i)
        if (!ParseDeltaEntry((*deltas)[i], "deltas[" + std::to_string(i) + "]", m, seen, sField))
            return false;
    return true;
}

// The order is needed: "expires" is compared with the publish time and "root" with the release
// number, so both must be read before.
bool ParseHeadMembers(const Json& j, tagSIGNED_MANIFEST& m, std::string& sField)
{
    long long nRelease = 0;
    sField = "release";
    if (!ReadWholeNumber(j, "release", 1, nRelease))
        return false;
    m.nRelease = static_cast<uint64_t>(nRelease);
    sField = "published";
    if (!ReadWholeNumber(j, "published", 0, m.tPublished))
        return false;
    sField = "expires";
    // The expiry must be later than the publish time: with "published" 1000, an "expires" of 1000
    // fails and 1001 passes.
    if (!ReadWholeNumber(j, "expires", m.tPublished + 1, m.tExpires))
        return false;
    auto root = j.find("root");
    sField = "root";
    // No "root" means a plain tree: m.sRoot stays "", which ServerPath and ManifestBytes test for.
    // For release 7 the one value accepted is "releases/7".
    if (root == j.end())
        return true;
    // Only the release's own folder: a manifest cannot send a client to another release's files.
    if (!root->is_string() || root->get<std::string>() != SnapshotFolder(m.nRelease))
        return false;
    m.sRoot = root->get<std::string>();
    return true;
}

// Which key a key file holds: whoever can change a public key file can sign any tree, and whoever
// can read a secret key file can.
enum class KeyKind { Public, Secret };

// "0640" of a mode's permission bits.
std::string ModeText(mode_t nMode)
{
    char sz[8];
    // The mask drops the file type bits, so 0100640 prints as "0640"; four octal digits are the
    // most it leaves, which fit in sz.
    snprintf(sz, sizeof sz, "%04o", static_cast<unsigned>(nMode & 07777));
    return sz;
}

// Why the open key file's bits are unsafe for its kind, or "" when they are not.
std::string UnsafeBits(int nFd, KeyKind eKind)
{
    // Asks the open descriptor and not the path, so the bits belong to the very file that is read
    // next, even if the path is replaced meanwhile.
    struct stat st;
    if (fstat(nFd, &st) != 0)
        return std::string("cannot read the key file: ") + strerror(errno);
    const mode_t nBits = st.st_mode;
    // 022 is write for group and others: 0644 passes, 0664 is refused.
    if (eKind == KeyKind::Public && (nBits & 022) != 0)
        return "group or others can write the public key file (mode " + ModeText(nBits) + ")";
    // 077 is any right for group or others: 0600 and 0400 pass, 0640 is refused with "read" in the
    // message because 0640 & 044 is not 0.
    if (eKind == KeyKind::Secret && (nBits & 077) != 0)
        return "group or others can " + std::string((nBits & 044) != 0 ? "read" : "write") +
               " the secret key file (mode " + ModeText(nBits) + "; it must be 0600 or stricter)";
    return "";
}

// Why a key file cannot be opened: a link or another kind of file is named as such.
std::string OpenFailure(int nError)
{
    // Takes the errno that OpenUntrustedFile left, so it must be passed on before another call
    // changes it.
    if (nError == ELOOP)
        return "the key file is a symbolic link";
    if (nError == EINVAL)
        return "the key file is not a regular file";
    return std::string("cannot read the key file: ") + strerror(nError);
}

// The key file's text: a regular file no link leads to, with safe bits, within the size bound.
bool ReadKeyText(const std::string& sPath, KeyKind eKind, std::string& sText, std::string& sError)
{
    int nFd = OpenUntrustedFile(sPath);
    if (nFd < 0) {
        sError = sPath + ": " + OpenFailure(errno);
        return false;
    }
    std::string sWhy = UnsafeBits(nFd, eKind);
    // The contents are read only when the bits passed, so a refused key never gets into memory
    // here.
    if (sWhy.empty() && ReadUntrustedDescriptor(nFd, kMaxKeyFileSize, sText) != ReadStatus::Ok)
        sWhy = "cannot read the key file" + (errno != 0 ? std::string(": ") + strerror(errno) : "");
    // Closed after the message is built, since close may change the errno that the message quotes.
    close(nFd);
    if (!sWhy.empty())
        sError = sPath + ": " + sWhy;
    return sWhy.empty();
}

// Reads a key file of nBytes bytes written as hexadecimal digits on one line.
bool ReadKeyFile(const std::string& sPath, KeyKind eKind, size_t nBytes, std::string& sKey, std::string& sError)
{
    std::string sText;
    if (!ReadKeyText(sPath, eKind, sText, sError))
        return false;
    // Drops line ends, "\r\n" included, before the length is compared; spaces are not dropped and
    // make the file invalid.
    while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r'))
        sText.pop_back();
    sKey.assign(nBytes, '\0');
    size_t nGot = 0;
    const char* pEnd = nullptr;
    // Two digits for each byte: 128 for a secret key, 64 for a public one. Given pEnd,
    // sodium_hex2bin returns 0 even when it stops at a character that is not a digit, so it is the
    // nGot test that catches a bad digit.
    bool bOk = sText.size() == nBytes * 2 &&
               sodium_hex2bin(reinterpret_cast<unsigned char*>(sKey.data()), nBytes, sText.data(), sText.size(),
                              nullptr, &nGot, &pEnd) == 0 && nGot == nBytes;
    // Wipes the text on success and failure alike, since it may hold the secret key. When false is
    // returned, sKey must not be used.
    sodium_memzero(sText.data(), sText.size());
    if (!bOk)
        sError = sPath + ": not a key file of " + std::to_string(nBytes) + " bytes in hexadecimal";
    return bOk;
}

} // namespace

std::string Sha256Hex(const std::string& sBytes)
{
    EnsureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size());
    return Hex(digest, sizeof digest);
}

bool DigestFile(const std::string& sPath, tagSIGNED_FILE& file)
{
    EnsureSodium();
    int nFd = OpenUntrustedFile(sPath);
    if (nFd < 0)
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buf[65536];
    ssize_t n;
    file.nSize = 0;
    // Hashes in pieces of up to 64 KiB, so memory use does not grow with the file. The size is the
    // count of bytes hashed, so size and digest describe the same read.
    while ((n = ReadSome(nFd, buf, sizeof buf)) > 0) {
        crypto_hash_sha256_update(&state, buf, static_cast<unsigned long long>(n));
        file.nSize += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    file.sSha256 = Hex(digest, sizeof digest);
    // close stands first so that it runs even after a failed read. A negative n means the read
    // broke off; file then holds the size and digest of a part, so check the result before using
    // it.
    return close(nFd) == 0 && n == 0;
}

std::string SnapshotFolder(uint64_t nRelease)
{
    // The text must stay the same as what ReleaseOfName accepts and "root" is compared with;
    // another form, such as padded numbers, would break both.
    return std::string(SNAPSHOT_RELEASES_FOLDER) + "/" + std::to_string(nRelease);
}

std::string ServerPath(const tagSIGNED_MANIFEST& m, const std::string& sRelPath)
{
    // With sRoot "releases/7", "defs/main/a.def" becomes "releases/7/defs/main/a.def". The
    // manifest lists paths without the release folder.
    return m.sRoot.empty() ? sRelPath : m.sRoot + "/" + sRelPath;
}

namespace {

// The "deltas" array, members in a fixed order.
nlohmann::ordered_json DeltasJson(const std::vector<tagSIGNED_DELTA>& deltas)
{
    // ordered_json keeps members as inserted, where plain json would sort them. Deltas are written
    // in the vector's order, so the same deltas in another order give other bytes.
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const tagSIGNED_DELTA& d : deltas)
        a.push_back({{"path", d.sPath}, {"size", d.nSize}, {"sha256", d.sSha256}, {"base", d.sBaseSha256},
                     {"delta", d.sDeltaPath}, {"delta_size", d.nDeltaSize}, {"delta_sha256", d.sDeltaSha256}});
    return a;
}

} // namespace

std::string ManifestBytes(const tagSIGNED_MANIFEST& m)
{
    // Started as an array so that a tree without files gives [] and not null, which ParseManifest
    // would refuse. The map yields the files sorted by path, whatever order they were added in.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : m.files)
        files.push_back({{"path", f.first}, {"size", f.second.nSize}, {"sha256", f.second.sSha256}});
    nlohmann::ordered_json j = {{"release", m.nRelease}, {"published", m.tPublished}, {"expires", m.tExpires}};
    if (!m.sRoot.empty())
        j["root"] = m.sRoot;
    j["files"] = files;
    if (!m.deltas.empty())
        j["deltas"] = DeltasJson(m.deltas);
    // The indent of 1 and the final newline are part of the signed bytes; changing either changes
    // the signature. dump throws when a string is not valid UTF-8.
    return j.dump(1) + "\n";
}

bool ParseManifest(const std::string& sBytes, tagSIGNED_MANIFEST& m, std::string& sField)
{
    // Clears what the caller's manifest held, so old files or deltas cannot mix with the new. On
    // false m may be partly filled and must not be used.
    m = tagSIGNED_MANIFEST();
    // The false argument turns exceptions off: malformed JSON gives a discarded value, tested
    // below.
    Json j = Json::parse(sBytes, nullptr, false);
    sField = "manifest";
    if (j.is_discarded() || !j.is_object() ||
        !OnlyMembers(j, {"release", "published", "expires", "root", "files", "deltas"}))
        return false;
    if (!ParseHeadMembers(j, m, sField))
        return false;
    auto files = j.find("files");
    sField = "files";
    if (files == j.end() || !files->is_array())
        return false;
    for (size_t i = 0; i < files->size(); ++i)
        if (!ParseFileEntry((*files)[i], "files[" + std::to_string(i) + "]", m, sField))
            return false;
    if (!ParseDeltas(j, m, sField))
        return false;
    sField.clear();
    return true;
}

std::string SignBytes(const std::string& sBytes, const std::string& sSecretKey)
{
    EnsureSodium();
    std::string sSignature(crypto_sign_BYTES, '\0');
    // A key of the wrong length gives "" and not a signature, so callers must check for it.
    // libsodium gets a bare pointer and would read 64 bytes whatever the string holds.
    if (sSecretKey.size() != crypto_sign_SECRETKEYBYTES)
        return "";
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sSignature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size(),
                         reinterpret_cast<const unsigned char*>(sSecretKey.data()));
    return sSignature;
}

bool VerifyBytes(const std::string& sBytes, const std::string& sSignature, const std::string& sPublicKey)
{
    // Both lengths are checked before the call because libsodium reads a fixed 64 and 32 bytes
    // through the pointers; a short or empty manifest.sig simply fails to verify.
    if (!EnsureSodium() || sSignature.size() != crypto_sign_BYTES || sPublicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sSignature.data()),
                                       reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size(),
                                       reinterpret_cast<const unsigned char*>(sPublicKey.data())) == 0;
}

bool GenerateKeyFiles(const std::string& sSecretPath, const std::string& sPublicPath, std::string& sError)
{
    if (!EnsureSodium()) {
        sError = "the cryptographic library cannot be initialised";
        return false;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string sSecretText = Hex(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    // The secret file is written first, so a failure here leaves no public key without its
    // partner.
    bool bSecret = WriteNewFile(sSecretPath, sSecretText, UPDATE_MODE_PRIVATE);
    // Wiped before the result is looked at, so the text is cleared on the failure path too.
    sodium_memzero(sSecretText.data(), sSecretText.size());
    if (!bSecret) {
        sError = sSecretPath + ": cannot create the secret key file: " + strerror(errno);
        return false;
    }
    if (!WriteNewFile(sPublicPath, Hex(pk, sizeof pk) + "\n", kPublicKeyMode)) {
        sError = sPublicPath + ": cannot create the public key file: " + strerror(errno);
        // Removes the secret key just written, so no half pair is left and a retry does not meet
        // an existing file. It comes after the message because unlink may change errno.
        unlink(sSecretPath.c_str());
        return false;
    }
    return true;
}

bool ReadSecretKey(const std::string& sPath, std::string& sKey, std::string& sError)
{
    // The kind picks the permission rule and the size the number of digits, so a public key file
    // given here by mistake fails, at the latest on its length.
    return ReadKeyFile(sPath, KeyKind::Secret, crypto_sign_SECRETKEYBYTES, sKey, sError);
}

bool ReadPublicKey(const std::string& sPath, std::string& sKey, std::string& sError)
{
    // Mode 0644, which GenerateKeyFiles asks for, passes the check for this kind, while the same
    // mode on a secret key file is refused.
    return ReadKeyFile(sPath, KeyKind::Public, crypto_sign_PUBLICKEYBYTES, sKey, sError);
}
