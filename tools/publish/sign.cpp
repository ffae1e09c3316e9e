// The signed manifest of a server tree.
#include "sign.h"

#include "signed_tree.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

// The release of the tree published before, 0 when it has none (or is unsigned).
uint64_t PreviousRelease(const std::string& sPreviousTree)
{
    const std::string sPath = sPreviousTree + "/" + SIGNED_MANIFEST_NAME;
    std::string sBytes;
    ReadStatus e = sPreviousTree.empty() ? ReadStatus::Missing
                                         : ReadUntrustedFile(sPath, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sBytes);
    if (e == ReadStatus::Missing)
        return 0;
    if (e != ReadStatus::Ok)
        throw CManifestError(sPath + ": cannot read the manifest of the tree published before");
    tagSIGNED_MANIFEST m;
    std::string sField;
    if (!ParseManifest(sBytes, m, sField))
        throw CManifestError(sPreviousTree + "/" + SIGNED_MANIFEST_NAME + ": " + sField + ": not a valid manifest");
    return m.nRelease;
}

void CheckSigning(const std::string& sPreviousTree, const tagSIGNING& s)
{
    if (s.nRelease < 1)
        throw CManifestError("--release: expected a whole number from 1");
    uint64_t nPrevious = PreviousRelease(sPreviousTree);
    if (static_cast<uint64_t>(s.nRelease) <= nPrevious)
        throw CManifestError("--release: must be above " + std::to_string(nPrevious) + ", the release at " +
                             sPreviousTree);
    if (s.tExpires <= s.tPublished)
        throw CManifestError("--expires: must be after the publish time");
}

} // namespace

void SignServerTree(FileTree& tree, const std::string& sPreviousTree, const tagSIGNING& s,
                    const std::vector<tagSIGNED_DELTA>& deltas)
{
    CheckSigning(sPreviousTree, s);
    std::string sKey, sError;
    if (!ReadSecretKey(s.sSecretKeyFile, sKey, sError))
        throw CManifestError(sError);
    tagSIGNED_MANIFEST m;
    m.nRelease = static_cast<uint64_t>(s.nRelease);
    m.tPublished = s.tPublished;
    m.tExpires = s.tExpires;
    if (s.bSnapshot)
        m.sRoot = SnapshotFolder(m.nRelease);
    for (const auto& f : tree)
        m.files[f.first] = {static_cast<long long>(f.second.size()), Sha256Hex(f.second)};
    m.deltas = deltas;
    std::string sBytes = ManifestBytes(m);
    tree[SIGNED_SIGNATURE_NAME] = SignBytes(sBytes, sKey);
    tree[SIGNED_MANIFEST_NAME] = sBytes;
    std::fill(sKey.begin(), sKey.end(), '\0');
}
