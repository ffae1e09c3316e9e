// What the reference host keeps between runs and holds during one: the cool-down a server asked for
// and the highest signed release applied to an install folder (small state files in the install
// folder's state folder, state_folder.h, replaced atomically), and the exclusive lock of a folder.
#ifndef RUNSTATE_H
#define RUNSTATE_H

#include <time.h>

#include <cstdint>
#include <map>
#include <string>

// Name of the cool-down state file in a state folder.
constexpr char CLIENT_STATE_FILE[] = "update-client.state";

// Name of the file of the highest signed release applied, in a state folder (and, before state folders,
// in the download folder, from where it is carried over once).
constexpr char CLIENT_RELEASES_FILE[] = "update-client.releases";

// A recorded request to leave the server alone until a time.
struct tagCOOLDOWN {
    time_t tNotBefore = 0;   // earliest time of the next contact; 0 when none is recorded
    std::string sReason;     // why, for the outcome line
};

// The cool-down recorded in the state folder; none when the file is missing, not a regular file or
// unreadable (never waiting on a FIFO).
tagCOOLDOWN LoadCoolDown(const std::string& sStateFolder);
// The cool-down the bytes of a state file record; none when they are not such a record.
tagCOOLDOWN ParseCoolDown(const std::string& sBytes);
// Records the cool-down: written to a temporary file, flushed and renamed over the state file.
// False, with a message in sError, when any step fails.
bool SaveCoolDown(const std::string& sStateFolder, const tagCOOLDOWN& coolDown, std::string& sError);
// Removes the state file; true when it is gone.
bool ClearCoolDown(const std::string& sStateFolder);

// The highest signed release recorded in the state folder as applied to the install folder (0 when
// none is recorded). False, with a message in sError, when the file is there but cannot be read as a
// record (a FIFO or other non-regular file included, without waiting on it).
bool LoadAppliedRelease(const std::string& sStateFolder, const std::string& sInstallFolder, uint64_t& nRelease,
                        std::string& sError);
// The release that the bytes of a releases file record for the key (0 when none). False, with the
// reason in sError, when the bytes are not a record or the key's entry is not a release number.
bool ParseAppliedRelease(const std::string& sBytes, const std::string& sKey, uint64_t& nRelease,
                         std::string& sError);
// Records nRelease for the install folder, keeping the other entries: written to a temporary file,
// flushed and renamed over the file. False, with a message in sError, when any step fails.
bool SaveAppliedRelease(const std::string& sStateFolder, const std::string& sInstallFolder, uint64_t nRelease,
                        std::string& sError);
// When the state folder has no releases file yet, copies the install folder's entry of the releases
// file that older clients kept in the download folder into it, so the guard against replayed releases
// survives the move. True when nothing needed copying or it was copied; false with sError otherwise.
bool CarryOverRelease(const std::string& sDownloadFolder, const std::string& sStateFolder,
                      const std::string& sInstallFolder, std::string& sError);

// Name of the file of the highest signed release seen on any server of the install folder, in its state
// folder: {"release": N}.
constexpr char CLIENT_SEEN_FILE[] = "update-client.seen";

// The highest release seen (0 when none is recorded); false with sError when the file is there but is
// not such a record.
bool LoadSeenRelease(const std::string& sStateFolder, uint64_t& nRelease, std::string& sError);
// Records nRelease as the highest release seen; false with sError.
bool SaveSeenRelease(const std::string& sStateFolder, uint64_t nRelease, std::string& sError);

// The cool-downs of a run of several servers, by server. The file keeps the record of a single-server
// run at its top level ("not_before", "reason") and those of several servers in "servers"; a top-level
// record alone (a single-server run before) is given to sFirstServer.
std::map<std::string, tagCOOLDOWN> LoadServerCoolDowns(const std::string& sStateFolder, const std::string& sFirstServer);
// Records the cool-downs of several servers (those whose time has not come), replacing the file; with
// none left the file is removed. False with sError.
bool SaveServerCoolDowns(const std::string& sStateFolder, const std::map<std::string, tagCOOLDOWN>& coolDowns,
                         std::string& sError);

// Outcome of taking a lock.
enum class LockResult { Held, Busy, Error };
// Takes the exclusive lock (flock) of the open folder nFd without waiting: Held, Busy when another
// process holds it, Error with errno otherwise.
LockResult TryLockFolder(int nFd);

// An exclusive lock on an install folder (flock of the folder itself), held until destruction.
class CInstallLock {
public:
    CInstallLock() = default;
    ~CInstallLock();
    CInstallLock(const CInstallLock&) = delete;
    CInstallLock& operator=(const CInstallLock&) = delete;

    // Outcome of Acquire.
    using Result = LockResult;
    // Takes the lock without waiting. Busy when another process holds it; Error (message in sError)
    // when the folder cannot be opened.
    Result Acquire(const std::string& sInstallFolder, std::string& sError);

private:
    int m_nFd = -1;  // the open folder carrying the lock, -1 when not held
};

#endif
