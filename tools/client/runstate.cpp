// The cool-down state file and the install-folder lock.
#include "runstate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fdio.h"
#include "fileop.h"
#include "update_config.h"

namespace {

std::string InFolder(const std::string& sFolder, const std::string& sName)
{
    return sFolder.empty() || sFolder.back() == '/' ? sFolder + sName : sFolder + "/" + sName;
}

// Writes the bytes to a new file at sPath and flushes them.
bool WriteFlushed(const std::string& sPath, const std::string& sBytes)
{
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, UPDATE_MODE_PRIVATE);
    if (nFd < 0)
        return false;
    bool bOk = fdio::WriteAll(nFd, sBytes.data(), sBytes.size()) && fsync(nFd) == 0;
    return close(nFd) == 0 && bOk;
}

// Replaces the state file sName of the folder with the JSON object: a temporary file, flushed, renamed.
bool SaveStateFile(const std::string& sFolder, const char* pszName, const nlohmann::json& j, std::string& sError)
{
    const std::string sFinal = InFolder(sFolder, pszName);
    const std::string sTemp = sFinal + ".tmp";
    unlink(sTemp.c_str());
    const std::string sText = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!WriteFlushed(sTemp, sText) || rename(sTemp.c_str(), sFinal.c_str()) != 0 || !SyncFolder(sFolder.c_str())) {
        sError = "cannot write " + sFinal + ": " + strerror(errno);
        unlink(sTemp.c_str());
        return false;
    }
    return true;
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
    j = nlohmann::json::object();
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    std::ifstream in(sPath);
    j = nlohmann::json::parse(in, nullptr, false);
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
    std::ifstream in(InFolder(sDownloadFolder, CLIENT_STATE_FILE));
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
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
