// What the reference host keeps between runs and holds during one: the cool-down a server asked for
// and the highest signed release applied per install folder (small state files in the download
// folder, replaced atomically), and the exclusive lock of an install folder.
#ifndef RUNSTATE_H
#define RUNSTATE_H

#include <time.h>

#include <cstdint>
#include <string>

// Name of the state file in the download folder.
constexpr char CLIENT_STATE_FILE[] = "update-client.state";

// Name of the file of the highest signed release applied per install folder, in the download folder.
constexpr char CLIENT_RELEASES_FILE[] = "update-client.releases";

// A recorded request to leave the server alone until a time.
struct tagCOOLDOWN {
    time_t tNotBefore = 0;   // earliest time of the next contact; 0 when none is recorded
    std::string sReason;     // why, for the outcome line
};

// The cool-down recorded in the download folder; none when the file is missing or unreadable.
tagCOOLDOWN LoadCoolDown(const std::string& sDownloadFolder);
// Records the cool-down: written to a temporary file, flushed and renamed over the state file.
// False, with a message in sError, when any step fails.
bool SaveCoolDown(const std::string& sDownloadFolder, const tagCOOLDOWN& coolDown, std::string& sError);
// Removes the state file; true when it is gone.
bool ClearCoolDown(const std::string& sDownloadFolder);

// The highest signed release recorded as applied to the install folder (0 when none is recorded).
// False, with a message in sError, when the file is there but cannot be read as a record.
bool LoadAppliedRelease(const std::string& sDownloadFolder, const std::string& sInstallFolder, uint64_t& nRelease,
                        std::string& sError);
// Records nRelease for the install folder, keeping the other folders' records: written to a temporary
// file, flushed and renamed over the file. False, with a message in sError, when any step fails.
bool SaveAppliedRelease(const std::string& sDownloadFolder, const std::string& sInstallFolder, uint64_t nRelease,
                        std::string& sError);

// An exclusive lock on an install folder (flock of the folder itself), held until destruction.
class CInstallLock {
public:
    CInstallLock() = default;
    ~CInstallLock();
    CInstallLock(const CInstallLock&) = delete;
    CInstallLock& operator=(const CInstallLock&) = delete;

    // Outcome of Acquire.
    enum class Result { Held, Busy, Error };
    // Takes the lock without waiting. Busy when another process holds it; Error (message in sError)
    // when the folder cannot be opened.
    Result Acquire(const std::string& sInstallFolder, std::string& sError);

private:
    int m_nFd = -1;  // the open folder carrying the lock, -1 when not held
};

#endif
