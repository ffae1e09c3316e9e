// Fuzz target of the signed manifest reader: any bytes are read or refused without a fault; what is
// read names only tree paths with sizes and SHA-256 digests, and writing it back gives bytes that
// read to the same manifest; its deltas name listed files as listed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signed_tree.h"
#include "tree_path.h"

namespace {

bool SameManifest(const tagSIGNED_MANIFEST& a, const tagSIGNED_MANIFEST& b)
{
    if (a.nRelease != b.nRelease || a.tPublished != b.tPublished || a.tExpires != b.tExpires ||
        a.files.size() != b.files.size())
        return false;
    for (auto i = a.files.begin(), j = b.files.begin(); i != a.files.end(); ++i, ++j)
        if (i->first != j->first || i->second.nSize != j->second.nSize || i->second.sSha256 != j->second.sSha256)
            return false;
    return a.deltas.size() == b.deltas.size() && std::equal(a.deltas.begin(), a.deltas.end(), b.deltas.begin(),
        [](const tagSIGNED_DELTA& x, const tagSIGNED_DELTA& y) {
            return x.sPath == y.sPath && x.sBaseSha256 == y.sBaseSha256 && x.sDeltaPath == y.sDeltaPath &&
                   x.nDeltaSize == y.nDeltaSize && x.sDeltaSha256 == y.sDeltaSha256;
        });
}

// What a read manifest always holds.
void CheckRead(const tagSIGNED_MANIFEST& m)
{
    if (m.nRelease < 1 || m.tPublished < 0 || m.tExpires <= m.tPublished)
        abort();
    for (const auto& f : m.files)
        if (!IsTreePath(f.first) || f.second.nSize < 0 || f.second.sSha256.size() != 64)
            abort();
    for (const tagSIGNED_DELTA& d : m.deltas)  // a delta names two other listed files as listed
        if (m.files.count(d.sPath) == 0 || m.files.count(d.sDeltaPath) == 0 || d.sPath == d.sDeltaPath ||
            m.files.at(d.sPath).sSha256 != d.sSha256 || m.files.at(d.sDeltaPath).nSize != d.nDeltaSize)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    tagSIGNED_MANIFEST m;
    std::string sField;
    if (!ParseManifest(std::string(reinterpret_cast<const char*>(pData), nSize), m, sField)) {
        if (sField.empty())
            abort();  // a refusal names the member it refuses
        return 0;
    }
    CheckRead(m);
    tagSIGNED_MANIFEST again;
    if (!ParseManifest(ManifestBytes(m), again, sField) || !SameManifest(m, again))
        abort();
    return 0;
}
