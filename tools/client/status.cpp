// Reading an install folder's status from its own files and its state folder.
#include "status.h"

#include <nlohmann/json.hpp>

#include "installed.h"
#include "signed_tree.h"
#include "state_folder.h"
#include "trust.h"
#include "txupdate_api.h"

namespace {

using Json = nlohmann::json;

// 1 when the library's record says an update stopped while it replaced files, 0 when not, -1 unknown.
int RollbackPending(const std::string& sInstallFolder)
{
    unsigned char byPending = 0;
    unsigned int dwError = 0;
    if (!TxUpdSetVantrelPath(sInstallFolder.c_str()))
        return -1;
    return TxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byPending, &dwError) ? (byPending == 1 ? 1 : 0) : -1;
}

void CollectKey(const std::string& sKeyOption, tagINSTALL_STATUS& s)
{
    s.sKeyFile = PinnedKeyFile(sKeyOption, s.sInstallFolder);
    std::string sKey;
    if (!s.sKeyFile.empty() && !ReadPublicKey(s.sKeyFile, sKey, s.sKeyProblem))
        return;
    if (!sKey.empty())
        s.sKeyFingerprint = Sha256Hex(sKey);
}

void CollectState(const std::string& sStateRoot, tagINSTALL_STATUS& s)
{
    std::string sError;
    const std::string sFolder = StateFolderOf(sStateRoot, s.sInstallFolder, sError);
    if (sFolder.empty())
        return;
    s.lastRun = LoadLastRun(sFolder);
    s.coolDown = LoadCoolDown(sFolder);
    for (const auto& [sServer, c] : LoadServerCoolDowns(sFolder, ""))
        if (s.coolDown.tNotBefore == 0 || c.tNotBefore < s.coolDown.tNotBefore)
            s.coolDown = {c.tNotBefore, sServer.empty() ? c.sReason : sServer + ": " + c.sReason};
    LoadAppliedRelease(sFolder, s.sInstallFolder, s.nRelease, sError);
}

Json RunJson(const tagRUN_RECORD& r)
{
    if (r.tTime == 0)
        return nullptr;
    Json j = {{"time", UtcText(r.tTime)}, {"outcome", r.sOutcome}, {"exit_code", r.nExitCode}, {"server", r.sServer},
              {"version", r.sVersion}, {"release", r.nRelease}};
    if (!r.vSkipped.empty())
        j["skipped"] = r.vSkipped;
    return j;
}

std::string RunText(const tagRUN_RECORD& r)
{
    if (r.tTime == 0)
        return "none";
    std::string s = UtcText(r.tTime) + ": " + r.sOutcome + " (exit " + std::to_string(r.nExitCode) + ")";
    s += r.sVersion.empty() ? "" : ", version " + r.sVersion;
    s += r.nRelease == 0 ? "" : ", release " + std::to_string(r.nRelease);
    s += r.sServer.empty() ? "" : ", server " + r.sServer;
    for (size_t i = 0; i < r.vSkipped.size(); ++i)
        s += (i == 0 ? "; skipped " : "; ") + r.vSkipped[i];
    return s;
}

std::string CoolDownText(const tagCOOLDOWN& c, time_t tNow)
{
    if (c.tNotBefore <= tNow)
        return "none";
    return "until " + UtcText(c.tNotBefore) + (c.sReason.empty() ? "" : " (" + c.sReason + ")");
}

std::string KeyText(const tagINSTALL_STATUS& s)
{
    if (s.sKeyFile.empty())
        return "none (the server's tree is not verified)";
    return s.sKeyFingerprint.empty() ? s.sKeyFile + ": " + s.sKeyProblem : "SHA-256 " + s.sKeyFingerprint;
}

const char* PendingText(int n) { return n == 1 ? "yes" : n == 0 ? "no" : "unknown"; }

} // namespace

tagINSTALL_STATUS CollectStatus(const std::string& sInstallFolder, const std::string& sStateRoot,
                                const std::string& sKeyOption)
{
    tagINSTALL_STATUS s;
    s.sInstallFolder = sInstallFolder;
    s.sVersion = InstalledVersion(sInstallFolder);
    s.sDate = InstalledDate(sInstallFolder);
    CollectState(sStateRoot, s);
    s.nRollbackPending = RollbackPending(sInstallFolder);
    CollectKey(sKeyOption, s);
    return s;
}

std::string StatusText(const tagINSTALL_STATUS& s, time_t tNow)
{
    std::string t = "install folder " + s.sInstallFolder + "\n";
    t += "  installed: " + (s.sVersion.empty() ? std::string("unknown") : s.sVersion + " of " + s.sDate) + "\n";
    t += "  last run: " + RunText(s.lastRun.last) + "\n";
    t += "  last applied: " + RunText(s.lastRun.applied) + "\n";
    t += "  highest release applied: " + (s.nRelease == 0 ? std::string("none") : std::to_string(s.nRelease)) + "\n";
    t += "  cool-down: " + CoolDownText(s.coolDown, tNow) + "\n";
    t += std::string("  rollback pending: ") + PendingText(s.nRollbackPending) + "\n";
    return t + "  pinned key: " + KeyText(s) + "\n";
}

std::string StatusJson(const tagINSTALL_STATUS& s, time_t tNow)
{
    Json j = {{"install", s.sInstallFolder}, {"version", s.sVersion}, {"date", s.sDate},
              {"last_run", RunJson(s.lastRun.last)}, {"last_applied", RunJson(s.lastRun.applied)},
              {"release", s.nRelease}, {"rollback_pending", PendingText(s.nRollbackPending)},
              {"key_fingerprint", s.sKeyFingerprint}};
    j["cooldown_until"] = s.coolDown.tNotBefore > tNow ? Json(UtcText(s.coolDown.tNotBefore)) : Json(nullptr);
    if (!s.sKeyProblem.empty())
        j["key_problem"] = s.sKeyProblem;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
