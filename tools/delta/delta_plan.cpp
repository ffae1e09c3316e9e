// Planning a release's deltas.
#include "delta_plan.h"

#include <new>

#include "delta.h"

namespace {

// Hex digits of each SHA-256 in a delta's name: 64 bits each, enough to keep names apart in one tree.
constexpr size_t kNameDigits = 16;

// One file of the new release.
struct tagTARGET {
    const std::string& sPath;   // its path
    const std::string& sBytes;  // its bytes
    std::string sSha256;        // their SHA-256
};

// The distinct earlier versions of the target other than itself: base SHA-256 -> its bytes.
std::map<std::string, const std::string*> BasesOf(const tagTARGET& t, const std::vector<tagDELTA_RELEASE>& earlier)
{
    std::map<std::string, const std::string*> bases;
    for (const tagDELTA_RELEASE& r : earlier) {
        auto name = r.renamed.find(t.sPath);
        auto it = r.files.find(name == r.renamed.end() ? t.sPath : name->second);
        if (it == r.files.end())
            continue;
        std::string sBaseSha256 = Sha256Hex(it->second);
        if (sBaseSha256 != t.sSha256)
            bases.emplace(sBaseSha256, &it->second);
    }
    return bases;
}

// Makes the delta of the target from one base and keeps it when it is smaller than the share and its
// name is not taken by other bytes.
void PlanPair(const tagTARGET& t, const std::string& sBaseSha256, const std::string& sBase, unsigned nShare,
              tagDELTA_PLAN& plan)
{
    std::string sDelta;
    if (MakeDelta(sBase, t.sBytes, sDelta) != DeltaStatus::Ok || sDelta.size() * 100 >= t.sBytes.size() * nShare)
        return;
    tagSIGNED_DELTA d;
    d.sPath = t.sPath;
    d.nSize = static_cast<long long>(t.sBytes.size());
    d.sSha256 = t.sSha256;
    d.sBaseSha256 = sBaseSha256;
    d.sDeltaPath = DeltaPath(t.sSha256, sBaseSha256);
    d.nDeltaSize = static_cast<long long>(sDelta.size());
    d.sDeltaSha256 = Sha256Hex(sDelta);
    if (plan.files.emplace(d.sDeltaPath, sDelta).first->second != sDelta)
        return;
    plan.deltas.push_back(d);
}

void Plan(const std::map<std::string, std::string>& newFiles, const std::vector<tagDELTA_RELEASE>& earlier,
          unsigned nShare, tagDELTA_PLAN& plan)
{
    for (const auto& f : newFiles) {
        if (f.second.size() > DELTA_MAX_FILE_SIZE)
            continue;
        const tagTARGET t{f.first, f.second, Sha256Hex(f.second)};
        for (const auto& base : BasesOf(t, earlier))
            PlanPair(t, base.first, *base.second, nShare, plan);
    }
}

} // namespace

std::string DeltaPath(const std::string& sTargetSha256, const std::string& sBaseSha256)
{
    return std::string(DELTA_FOLDER) + "/" + sTargetSha256.substr(0, kNameDigits) + "-from-" +
           sBaseSha256.substr(0, kNameDigits) + ".zst";
}

bool PlanDeltas(const std::map<std::string, std::string>& newFiles, const std::vector<tagDELTA_RELEASE>& earlier,
                const tagDELTA_PLAN_OPTIONS& options, tagDELTA_PLAN& plan)
{
    plan = tagDELTA_PLAN();
    try {
        Plan(newFiles, earlier, options.nSharePercent, plan);
        return true;
    } catch (const std::bad_alloc&) {
        plan = tagDELTA_PLAN();
        return false;
    }
}
