// The cool-down state file and the install-folder lock.
#include "runstate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "durable_file.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

constexpr size_t kMaxStateFileSize = 1 << 20;  // a state file holds a few small records

std::string InFolder(const std::string& sFolder, const std::string& sName)
{
    return sFolder.empty() || sFolder.back() == '/' ? sFolder + sName : sFolder + "/" + sName;
}

// Replaces the state file sName of the folder with the JSON object.
bool SaveStateFile(const std::string& sFolder, const char* pszName, const nlohmann::json& j, std::string& sError)
{
    const std::string sFinal = InFolder(sFolder, pszName);
    const std::string sText = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (ReplaceFile(sFinal, sText, UPDATE_MODE_PRIVATE))
        return true;
    sError = "cannot write " + sFinal + ": " + strerror(errno);
    return false;
}

// The state file's JSON; a discarded value when it is missing, not a regular file, too large or not JSON.
// bMissing tells the first case apart.
nlohmann::json ReadStateFile(const std::string& sPath, bool& bMissing)
{
    std::string sBytes;
    ReadStatus e = ReadUntrustedFile(sPath, kMaxStateFileSize, sBytes);
    bMissing = e == ReadStatus::Missing;
    if (e != ReadStatus::Ok)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(sBytes, nullptr, false);
}

// The install folder as the releases file names it: its canonical path.
bool ReleaseKey(const std::string& sInstallFolder, std::string& sKey, std::string& sError)
{
    char* p = realpath(sInstallFolder.c_str(), nullptr);
    if (p == nullptr) {
        sError = "cannot resolve the install folder " + sInstallFolder + ": " + strerror(errno);
        return false;
    }
    sKey = p;
    free(p);
    return true;
}

// The releases file as an object; false when it is there but not one.
bool LoadReleases(const std::string& sDownloadFolder, nlohmann::json& j, std::string& sError)
{
    const std::string sPath = InFolder(sDownloadFolder, CLIENT_RELEASES_FILE);
    bool bMissing = false;
    j = ReadStateFile(sPath, bMissing);
    if (bMissing) {
        j = nlohmann::json::object();
        return true;
    }
    if (j.is_discarded() || !j.is_object()) {
        sError = sPath + ": not a record of applied releases";
        return false;
    }
    return true;
}

} // namespace

bool LoadAppliedRelease(const std::string& sDownloadFolder, const std::string& sInstallFolder, uint64_t& nRelease,
                        std::string& sError)
{
    nlohmann::json j;
    std::string sKey;
    nRelease = 0;
    if (!ReleaseKey(sInstallFolder, sKey, sError) || !LoadReleases(sDownloadFolder, j, sError))
        return false;
    auto it = j.find(sKey);
    if (it == j.end())
        return true;
    if (!it->is_number_unsigned()) {
        sError = InFolder(sDownloadFolder, CLIENT_RELEASES_FILE) + ": " + sKey + ": not a release number";
        return false;
    }
    nRelease = it->get<uint64_t>();
    return true;
}

bool SaveAppliedRelease(const std::string& sDownloadFolder, const std::string& sInstallFolder, uint64_t nRelease,
                        std::string& sError)
{
    nlohmann::json j;
    std::string sKey;
    if (!ReleaseKey(sInstallFolder, sKey, sError) || !LoadReleases(sDownloadFolder, j, sError))
        return false;
    j[sKey] = nRelease;
    return SaveStateFile(sDownloadFolder, CLIENT_RELEASES_FILE, j, sError);
}

tagCOOLDOWN LoadCoolDown(const std::string& sDownloadFolder)
{
    tagCOOLDOWN c;
    bool bMissing = false;
    nlohmann::json j = ReadStateFile(InFolder(sDownloadFolder, CLIENT_STATE_FILE), bMissing);
    if (j.is_discarded() || !j.is_object())
        return c;
    auto it = j.find("not_before");
    if (it == j.end() || !it->is_number_integer())
        return c;
    c.tNotBefore = it->get<time_t>();
    auto reason = j.find("reason");
    if (reason != j.end() && reason->is_string())
        c.sReason = reason->get<std::string>();
    return c;
}

bool SaveCoolDown(const std::string& sDownloadFolder, const tagCOOLDOWN& coolDown, std::string& sError)
{
    nlohmann::json j = {{"not_before", static_cast<long long>(coolDown.tNotBefore)}, {"reason", coolDown.sReason}};
    if (SaveStateFile(sDownloadFolder, CLIENT_STATE_FILE, j, sError))
        return true;
    sError = "cannot record the cool-down: " + sError;
    return false;
}

bool ClearCoolDown(const std::string& sDownloadFolder)
{
    return unlink(InFolder(sDownloadFolder, CLIENT_STATE_FILE).c_str()) == 0 || errno == ENOENT;
}

CInstallLock::~CInstallLock()
{
    if (m_nFd >= 0)
        close(m_nFd);  // closing the last descriptor releases the lock
}

CInstallLock::Result CInstallLock::Acquire(const std::string& sInstallFolder, std::string& sError)
{
    int nFd = open(sInstallFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) {
        sError = "cannot open the install folder " + sInstallFolder + ": " + strerror(errno);
        return Result::Error;
    }
    while (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        bool bBusy = errno == EWOULDBLOCK;
        sError = bBusy ? "another update is running" : std::string("cannot lock the install folder: ") + strerror(errno);
        close(nFd);
        return bBusy ? Result::Busy : Result::Error;
    }
    m_nFd = nFd;
    return Result::Held;
}
