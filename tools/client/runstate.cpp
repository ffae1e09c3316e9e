// The cool-down and applied-release state files and the folder locks.
#include "runstate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "durable_file.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

// Keeps JSON records between runs (cool-downs, the release applied to each install folder, the
// highest release seen) and takes flock locks on folders. Reads go through ReadUntrustedFile with
// this size cap and parse without exceptions; writes go through SaveStateFile, which replaces a
// whole file. Loaders treat bad content differently: a damaged cool-down counts as none, while a
// damaged release record is an error, so it cannot pass for release 0. Single-server and
// several-server cool-downs share one file, so saving either form replaces the other.
constexpr size_t kMaxStateFileSize = 1 << 20;  // a state file holds a few small records

std::string InFolder(const std::string& sFolder, const std::string& sName)
{
    // An empty folder gives the bare name, relative to the working directory; "/s" and "/s/" both
    // give "/s/name".
    return sFolder.empty() || sFolder.back() == '/' ? sFolder + sName : sFolder + "/" + sName;
}

// Replaces the state file sName of the folder with the JSON object.
bool SaveStateFile(const std::string& sFolder, const char* pszName, const nlohmann::json& j, std::string& sError)
{
    const std::string sFinal = InFolder(sFolder, pszName);
    const std::string sText = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (ReplaceFile(sFinal, sText, UPDATE_MODE_PRIVATE))
        return true;
    // errno still has to be the one ReplaceFile left, so no other call belongs between the failure
    // and this message.
    sError = "cannot write " + sFinal + ": " + strerror(errno);
    return false;
}

// The install folder as the releases file names it: its canonical path.
bool ReleaseKey(const std::string& sInstallFolder, std::string& sKey, std::string& sError)
{
    // Resolving symbolic links and ".." gives one folder one key however it is spelled. The folder
    // must exist, and the buffer that realpath allocates is freed below.
    char* p = realpath(sInstallFolder.c_str(), nullptr);
    if (p == nullptr) {
        sError = "cannot resolve the install folder " + sInstallFolder + ": " + strerror(errno);
        return false;
    }
    sKey = p;
    free(p);
    return true;
}

// The releases file's bytes; bMissing when nothing is there. False when something is there but not a
// regular file that can be read whole.
bool ReadReleases(const std::string& sPath, std::string& sBytes, bool& bMissing, std::string& sError)
{
    ReadStatus e = ReadUntrustedFile(sPath, kMaxStateFileSize, sBytes);
    // A missing file is a success with its own flag, because a first run has no record; any other
    // status but Ok is an error.
    bMissing = e == ReadStatus::Missing;
    if (e == ReadStatus::Ok || bMissing)
        return true;
    sError = sPath + ": not a record of applied releases";
    return false;
}

// The bytes as a releases object; false when they are not one.
bool ParseReleases(const std::string& sBytes, nlohmann::json& j, std::string& sError)
{
    // With exceptions off, bad JSON yields a discarded value. Valid JSON that is not an object,
    // such as [1], is refused as well.
    j = nlohmann::json::parse(sBytes, nullptr, false);
    if (!j.is_discarded() && j.is_object())
        return true;
    sError = "not a record of applied releases";
    return false;
}

// The releases file of the folder as an object (empty when missing); false when it is there but not one.
bool LoadReleases(const std::string& sFolder, nlohmann::json& j, std::string& sError)
{
    const std::string sPath = InFolder(sFolder, CLIENT_RELEASES_FILE);
    std::string sBytes;
    bool bMissing = false;
    if (!ReadReleases(sPath, sBytes, bMissing, sError))
        return false;
    // An empty object lets the first save create the file. A damaged file fails instead, so a save
    // does not overwrite the entries of other install folders.
    if (bMissing) {
        j = nlohmann::json::object();
        return true;
    }
    if (ParseReleases(sBytes, j, sError))
        return true;
    sError = sPath + ": " + sError;
    return false;
}

bool PathIsMissing(const std::string& sPath)
{
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link counts as present. So does a
    // path that fails for another reason, such as denied access.
    return lstat(sPath.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

bool ParseAppliedRelease(const std::string& sBytes, const std::string& sKey, uint64_t& nRelease,
                         std::string& sError)
{
    nlohmann::json j;
    nRelease = 0;
    if (!ParseReleases(sBytes, j, sError))
        return false;
    auto it = j.find(sKey);
    // No entry for this folder is a success with release 0, unlike an entry of the wrong type.
    if (it == j.end())
        return true;
    // The parser stores non-negative integers as unsigned, so 12 passes while -1, 12.0 and "12"
    // are refused.
    if (!it->is_number_unsigned()) {
        sError = sKey + ": not a release number";
        return false;
    }
    nRelease = it->get<uint64_t>();
    return true;
}

bool LoadAppliedRelease(const std::string& sStateFolder, const std::string& sInstallFolder, uint64_t& nRelease,
                        std::string& sError)
{
    const std::string sPath = InFolder(sStateFolder, CLIENT_RELEASES_FILE);
    std::string sKey, sBytes;
    bool bMissing = false;
    nRelease = 0;
    // The key is resolved first, so an install folder that does not resolve is reported before the
    // releases file is read.
    if (!ReleaseKey(sInstallFolder, sKey, sError) || !ReadReleases(sPath, sBytes, bMissing, sError))
        return false;
    // nRelease is still 0 when the file is missing, and the bytes are parsed only when there are
    // some.
    if (bMissing || ParseAppliedRelease(sBytes, sKey, nRelease, sError))
        return true;
    sError = sPath + ": " + sError;
    return false;
}

bool SaveAppliedRelease(const std::string& sStateFolder, const std::string& sInstallFolder, uint64_t nRelease,
                        std::string& sError)
{
    nlohmann::json j;
    std::string sKey;
    if (!ReleaseKey(sInstallFolder, sKey, sError) || !LoadReleases(sStateFolder, j, sError))
        return false;
    // Sets only this folder's entry and does not compare it with the old number; keeping the
    // highest is up to the caller.
    j[sKey] = nRelease;
    return SaveStateFile(sStateFolder, CLIENT_RELEASES_FILE, j, sError);
}

bool CarryOverRelease(const std::string& sDownloadFolder, const std::string& sStateFolder,
                      const std::string& sInstallFolder, std::string& sError)
{
    // An existing file in the state folder ends the matter, even when it has no entry for this
    // install folder, so an old record cannot replace a newer one.
    if (!PathIsMissing(InFolder(sStateFolder, CLIENT_RELEASES_FILE)) ||
        PathIsMissing(InFolder(sDownloadFolder, CLIENT_RELEASES_FILE)))
        return true;
    uint64_t nRelease = 0;
    if (!LoadAppliedRelease(sDownloadFolder, sInstallFolder, nRelease, sError))
        return false;
    // Release 0 means the old file has no entry to carry, so no file is created and the next call
    // looks again.
    return nRelease == 0 || SaveAppliedRelease(sStateFolder, sInstallFolder, nRelease, sError);
}

tagCOOLDOWN ParseCoolDown(const std::string& sBytes)
{
    tagCOOLDOWN c;
    nlohmann::json j = nlohmann::json::parse(sBytes, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return c;
    auto it = j.find("not_before");
    // A fraction or a string is no time, and the whole record then counts as none, its reason
    // included.
    if (it == j.end() || !it->is_number_integer())
        return c;
    c.tNotBefore = it->get<time_t>();
    // The reason is optional: a missing or non-string one leaves sReason empty but keeps the time.
    auto reason = j.find("reason");
    if (reason != j.end() && reason->is_string())
        c.sReason = reason->get<std::string>();
    return c;
}

tagCOOLDOWN LoadCoolDown(const std::string& sStateFolder)
{
    std::string sBytes;
    // Every status but Ok means no cool-down, so a damaged file does not keep the client from
    // contacting the server.
    if (ReadUntrustedFile(InFolder(sStateFolder, CLIENT_STATE_FILE), kMaxStateFileSize, sBytes) != ReadStatus::Ok)
        return tagCOOLDOWN();
    return ParseCoolDown(sBytes);
}

bool SaveCoolDown(const std::string& sStateFolder, const tagCOOLDOWN& coolDown, std::string& sError)
{
    // The object holds just these two members, so a "servers" member written earlier is gone after
    // the save.
    nlohmann::json j = {{"not_before", static_cast<long long>(coolDown.tNotBefore)}, {"reason", coolDown.sReason}};
    if (SaveStateFile(sStateFolder, CLIENT_STATE_FILE, j, sError))
        return true;
    sError = "cannot record the cool-down: " + sError;
    return false;
}

bool ClearCoolDown(const std::string& sStateFolder)
{
    // A file that was not there counts as removed, so clearing twice succeeds.
    return unlink(InFolder(sStateFolder, CLIENT_STATE_FILE).c_str()) == 0 || errno == ENOENT;
}

bool LoadSeenRelease(const std::string& sStateFolder, uint64_t& nRelease, std::string& sError)
{
    const std::string sPath = InFolder(sStateFolder, CLIENT_SEEN_FILE);
    std::string sBytes;
    nRelease = 0;
    ReadStatus e = ReadUntrustedFile(sPath, kMaxStateFileSize, sBytes);
    if (e == ReadStatus::Missing)
        return true;
    // A file that could not be read becomes a null value, which fails the object test below and
    // shares its error message.
    nlohmann::json j = e == ReadStatus::Ok ? nlohmann::json::parse(sBytes, nullptr, false) : nlohmann::json();
    auto it = j.is_object() ? j.find("release") : j.end();
    // The order of the tests matters: the iterator is dereferenced only once it is known to point
    // at a member.
    if (!j.is_object() || it == j.end() || !it->is_number_unsigned()) {
        sError = sPath + ": not a record of the highest release seen";
        return false;
    }
    nRelease = it->get<uint64_t>();
    return true;
}

bool SaveSeenRelease(const std::string& sStateFolder, uint64_t nRelease, std::string& sError)
{
    return SaveStateFile(sStateFolder, CLIENT_SEEN_FILE, {{"release", nRelease}}, sError);
}

std::map<std::string, tagCOOLDOWN> LoadServerCoolDowns(const std::string& sStateFolder, const std::string& sFirstServer)
{
    std::map<std::string, tagCOOLDOWN> m;
    std::string sBytes;
    if (ReadUntrustedFile(InFolder(sStateFolder, CLIENT_STATE_FILE), kMaxStateFileSize, sBytes) != ReadStatus::Ok)
        return m;
    nlohmann::json j = nlohmann::json::parse(sBytes, nullptr, false);
    auto servers = j.is_object() ? j.find("servers") : j.end();
    // Without a "servers" object the bytes are read as a single-server record. When there is one,
    // top-level members are ignored.
    if (servers == j.end() || !servers->is_object()) {
        tagCOOLDOWN single = ParseCoolDown(sBytes);
        if (single.tNotBefore != 0)
            m[sFirstServer] = single;
        return m;
    }
    for (auto it = servers->begin(); it != servers->end(); ++it) {
        // Each entry is turned back into text so that ParseCoolDown applies the same checks to it
        // as to a single record; entries without a usable time are dropped.
        tagCOOLDOWN c = ParseCoolDown(it.value().dump());
        if (c.tNotBefore != 0)
            m[it.key()] = c;
    }
    return m;
}

bool SaveServerCoolDowns(const std::string& sStateFolder, const std::map<std::string, tagCOOLDOWN>& coolDowns,
                         std::string& sError)
{
    nlohmann::json servers = nlohmann::json::object();
    const time_t tNow = time(nullptr);
    for (const auto& [sServer, c] : coolDowns)
        if (c.tNotBefore > tNow)
            servers[sServer] = {{"not_before", static_cast<long long>(c.tNotBefore)}, {"reason", c.sReason}};
    if (servers.empty())
        return ClearCoolDown(sStateFolder) || (sError = "cannot remove the cool-down state file", false);
    if (SaveStateFile(sStateFolder, CLIENT_STATE_FILE, {{"servers", servers}}, sError))
        return true;
    sError = "cannot record the cool-down: " + sError;
    return false;
}

LockResult TryLockFolder(int nFd)
{
    while (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
        // A signal may interrupt the call, which is then repeated. With LOCK_NB, EWOULDBLOCK means
        // the lock is held through another open of the folder, which can be in this same process.
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Error;
    }
    return LockResult::Held;
}

CInstallLock::~CInstallLock()
{
    if (m_nFd >= 0)
        close(m_nFd);  // closing the last descriptor releases the lock
}

CInstallLock::Result CInstallLock::Acquire(const std::string& sInstallFolder, std::string& sError)
{
    // O_DIRECTORY refuses anything but a folder. O_CLOEXEC keeps the descriptor out of programs
    // this process executes, which would otherwise hold the lock on after it is closed here.
    int nFd = open(sInstallFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) {
        sError = "cannot open the install folder " + sInstallFolder + ": " + strerror(errno);
        return Result::Error;
    }
    Result e = TryLockFolder(nFd);
    if (e != Result::Held) {
        // The message is built before close, which may change errno.
        sError = e == Result::Busy ? "another update is running"
                                   : std::string("cannot lock the install folder: ") + strerror(errno);
        close(nFd);
        return e;
    }
    // Stored only once the lock is held, so the destructor has nothing to close after a failed
    // attempt.
    m_nFd = nFd;
    return Result::Held;
}
