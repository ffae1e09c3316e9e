// Reading earlier releases as delta bases, and adding a release's deltas to its tree.
#include "deltas.h"

#include <dirent.h>

#include <algorithm>
#include <new>

#include "delta.h"
#include "delta_plan.h"
#include "snapshot.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

void AddStreamBases(const tagTREE_LAYOUT& layout, const tagPUB_STREAM& s, const std::string& sFolder,
                    std::map<std::string, std::string>& bases)
{
    for (const tagPUB_DEF_FILE& f : s.files)
        bases[layout.InFolder(sFolder, f.sName)] = layout.InFolder(sFolder, f.sDeltaBase.empty() ? f.sName : f.sDeltaBase);
}

// The release numbers of the release folders in sReleases, newest first.
std::vector<uint64_t> ReleasesIn(const std::string& sReleases)
{
    std::vector<uint64_t> v;
    DIR* pDir = opendir(sReleases.c_str());
    for (struct dirent* p = pDir ? readdir(pDir) : nullptr; p != nullptr; p = readdir(pDir))
        if (uint64_t n = ReleaseOfName(p->d_name))
            v.push_back(n);
    if (pDir != nullptr)
        closedir(pDir);
    std::sort(v.rbegin(), v.rend());
    return v;
}

// An earlier tree's signed manifest, unverified (it is the publisher's own output); false when unreadable.
bool ReadEarlierManifest(const std::string& sTree, tagSIGNED_MANIFEST& m)
{
    std::string sBytes, sField;
    return ReadUntrustedFile(sTree + "/" + SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE, sBytes) ==
               ReadStatus::Ok &&
           ParseManifest(sBytes, m, sField);
}

// The earlier file at sPath when the tree's manifest lists it and it still has that size and SHA-256.
bool ReadBase(const std::string& sTree, const tagSIGNED_MANIFEST& m, const std::string& sPath, std::string& sBytes)
{
    auto it = m.files.find(sPath);
    if (it == m.files.end() || it->second.nSize < 0 || static_cast<size_t>(it->second.nSize) > DELTA_MAX_FILE_SIZE)
        return false;
    return ReadUntrustedFile(sTree + "/" + sPath, static_cast<size_t>(it->second.nSize), sBytes) == ReadStatus::Ok &&
           sBytes.size() == static_cast<size_t>(it->second.nSize) && Sha256Hex(sBytes) == it->second.sSha256;
}

// One earlier tree as delta bases of the new release's files (new path -> earlier path).
tagDELTA_RELEASE EarlierRelease(const std::string& sTree, const std::map<std::string, std::string>& bases)
{
    tagDELTA_RELEASE r;
    tagSIGNED_MANIFEST m;
    if (!ReadEarlierManifest(sTree, m))
        return r;
    for (const auto& b : bases) {
        std::string sBytes;
        if (r.files.count(b.second) == 0 && ReadBase(sTree, m, b.second, sBytes))
            r.files[b.second] = std::move(sBytes);
        if (b.first != b.second)
            r.renamed[b.first] = b.second;
    }
    return r;
}

} // namespace

std::map<std::string, std::string> DefinitionFileBases(const tagMANIFEST& m)
{
    const tagTREE_LAYOUT layout = LayoutOf(m);
    std::map<std::string, std::string> bases;
    for (const tagPUB_STREAM& s : m.streams)
        AddStreamBases(layout, s, s.sFolder, bases);
    AddStreamBases(layout, m.incremental, layout.sConnectionFolder, bases);
    return bases;
}

std::vector<std::string> EarlierTrees(const std::string& sSnapshotRoot, const std::string& sPlainTree,
                                      uint64_t nRelease, unsigned nReleases)
{
    std::vector<std::string> v;
    if (sSnapshotRoot.empty()) {
        if (nReleases > 0)
            v.push_back(sPlainTree);
        return v;
    }
    const std::string sReleases = sSnapshotRoot + "/" + SNAPSHOT_RELEASES_FOLDER;
    for (uint64_t n : ReleasesIn(sReleases))
        if (n < nRelease && v.size() < nReleases)
            v.push_back(sReleases + "/" + std::to_string(n));
    return v;
}

void AddDeltas(const tagMANIFEST& m, const std::vector<std::string>& vEarlier, const tagDELTA_REQUEST& request,
               std::map<std::string, std::string>& tree, std::vector<tagSIGNED_DELTA>& deltas)
{
    if (vEarlier.empty())
        return;
    const std::map<std::string, std::string> bases = DefinitionFileBases(m);
    std::map<std::string, std::string> newFiles;
    for (const auto& b : bases)
        newFiles[b.first] = tree.at(b.first);
    std::vector<tagDELTA_RELEASE> earlier;
    for (const std::string& sTree : vEarlier)
        earlier.push_back(EarlierRelease(sTree, bases));
    tagDELTA_PLAN plan;
    if (!PlanDeltas(newFiles, earlier, {request.nSharePercent}, plan))
        throw CManifestError("--deltas: out of memory while making the deltas");
    for (auto& f : plan.files)
        tree[f.first] = std::move(f.second);
    deltas = plan.deltas;
}
