// Signed update trees: "manifest.json" at a tree's root lists every other file of the tree with its
// size and SHA-256, a release number, the publish and expiry times; "manifest.sig" holds the Ed25519
// detached signature of the manifest's exact bytes. Key files hold the keys as hexadecimal text.
#ifndef SIGNED_TREE_H
#define SIGNED_TREE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Name of the manifest at the tree's root.
constexpr char SIGNED_MANIFEST_NAME[] = "manifest.json";
// Name of its detached signature at the tree's root.
constexpr char SIGNED_SIGNATURE_NAME[] = "manifest.sig";

// One file of a signed tree.
struct tagSIGNED_FILE {
    long long nSize = 0;    // size in bytes
    std::string sSha256;    // SHA-256, 64 lower-case hexadecimal digits
};

// A delta of the tree: a file that rebuilds a listed file from an earlier file the host may hold. The
// delta file is itself listed in the manifest's files, so every byte a host fetches is covered there.
struct tagSIGNED_DELTA {
    std::string sPath;          // the listed file it rebuilds ("defs/main/a.def")
    long long nSize = 0;        // that file's size, as listed
    std::string sSha256;        // that file's SHA-256, as listed
    std::string sBaseSha256;    // SHA-256 of the earlier file it starts from
    std::string sDeltaPath;     // the delta file, listed too ("deltas/<16 hex>-from-<16 hex>.zst")
    long long nDeltaSize = 0;   // the delta file's size, as listed
    std::string sDeltaSha256;   // the delta file's SHA-256, as listed
};

// Folder of a snapshot tree's release folders: release N's files live in "releases/N", written once.
constexpr char SNAPSHOT_RELEASES_FOLDER[] = "releases";

// The content of "manifest.json".
struct tagSIGNED_MANIFEST {
    uint64_t nRelease = 0;                          // release number, grows with each publication
    long long tPublished = 0;                       // publish time, seconds since 1970 (UTC)
    long long tExpires = 0;                         // expiry time; the tree is refused from then on
    std::string sRoot;                              // snapshot tree: the release folder ("releases/7") the
                                                    // files are in; "" for a plain tree (files at the root)
    std::map<std::string, tagSIGNED_FILE> files;    // path relative to the files' folder ("defs/main/a.def")
    std::vector<tagSIGNED_DELTA> deltas;            // deltas of listed files, at most one per file and base
};

// The release folder of release nRelease in a snapshot tree ("releases/7").
std::string SnapshotFolder(uint64_t nRelease);
// Where the listed file sRelPath is on the server: under the release folder of a snapshot tree.
std::string ServerPath(const tagSIGNED_MANIFEST& manifest, const std::string& sRelPath);

// SHA-256 of the bytes as lower-case hexadecimal.
std::string Sha256Hex(const std::string& sBytes);
// SHA-256 and size of the regular file at sPath; false when it cannot be opened or read.
bool DigestFile(const std::string& sPath, tagSIGNED_FILE& file);

// The manifest's bytes: one JSON object, members in a fixed order, so equal manifests give equal bytes.
// "root" is written only for a snapshot tree and "deltas" only when there are some, so a manifest
// without either is as it always was.
std::string ManifestBytes(const tagSIGNED_MANIFEST& manifest);
// Reads manifest bytes; false with the bad member named in sField ("files[3].sha256"). A "root" must be
// the release folder of the manifest's own release. A delta must name a listed file with its size and
// SHA-256, and a listed delta file (another one) with its size and SHA-256; each file and base once.
bool ParseManifest(const std::string& sBytes, tagSIGNED_MANIFEST& manifest, std::string& sField);

// The 64-byte detached signature of the bytes by the secret key (64 bytes).
std::string SignBytes(const std::string& sBytes, const std::string& sSecretKey);
// True when sSignature is a valid signature of the bytes by the public key (32 bytes).
bool VerifyBytes(const std::string& sBytes, const std::string& sSignature, const std::string& sPublicKey);

// Writes a new key pair: the secret key file created exclusively with owner-only bits (never over an
// existing file or link), the public key file plain. False with a message in sError; nothing is left then.
bool GenerateKeyFiles(const std::string& sSecretPath, const std::string& sPublicPath, std::string& sError);
// Reads a secret key file into sKey (64 bytes); false with a message naming the file, also when it is
// a link or group or others can read or write it.
bool ReadSecretKey(const std::string& sPath, std::string& sKey, std::string& sError);
// Reads a public key file into sKey (32 bytes); false with a message naming the file, also when it is
// a link or group or others can write it.
bool ReadPublicKey(const std::string& sPath, std::string& sKey, std::string& sError);

#endif
