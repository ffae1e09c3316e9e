// The folders a run trusts with its files: the check that nobody but this user (or root) can change a
// folder or any folder above it, and the download folder held for one run, with the run's own private
// folder inside it that the fetched files, their checks and the library use.
#ifndef DOWNLOAD_FOLDER_H
#define DOWNLOAD_FOLDER_H

#include <string>

#include "runstate.h"

// Prefix of the private folders of runs inside a download folder ("update-client.XXXXXX").
constexpr char PRIVATE_DOWNLOAD_PREFIX[] = "update-client.";

// The result of a folder check: the folder refused and why, or nothing when it is safe.
struct tagFOLDER_CHECK {
    std::string sFolder;  // the folder refused (the given one or a folder above it); empty when safe
    std::string sWhy;     // why, e.g. "is a symbolic link"; empty when safe
    std::string sReal;    // when safe: the folder's path with every link above it resolved

    // True when the folder and every folder above it passed.
    bool Safe() const { return sWhy.empty(); }
};

// Checks sFolder and each folder above it up to "/": the folder itself must be a folder, not a link,
// owned by this user and writable by nobody else; each folder above it (after resolving links) must be
// owned by root or this user and, when group or others can write it, carry the sticky bit. Later steps
// use the resolved path, so that no link above the folder can be turned elsewhere after the check.
tagFOLDER_CHECK CheckFolderChain(const std::string& sFolder);

// The download folder held for one run: locked, swept of what killed runs left, and optionally given
// a private folder of this run, which is removed with its files at destruction before the lock goes.
class CDownloadFolder {
public:
    CDownloadFolder() = default;
    ~CDownloadFolder();
    CDownloadFolder(const CDownloadFolder&) = delete;
    CDownloadFolder& operator=(const CDownloadFolder&) = delete;

    // Opens the (checked) folder without following a link, takes its exclusive lock without waiting
    // unless bLockHeld says this process holds it already, and removes every earlier private folder:
    // under the lock, no live run holds one. Busy when another run holds the lock; Error with sError.
    LockResult Hold(const std::string& sFolder, bool bLockHeld, std::string& sError);
    // Makes this run's private folder (mode 0700) inside the held folder; false with sError.
    bool MakePrivate(std::string& sError);
    // The private folder, empty before MakePrivate.
    const std::string& Private() const { return m_sPrivate; }

private:
    int m_nFd = -1;          // the open download folder carrying the lock, -1 when not held
    std::string m_sFolder;   // the download folder
    std::string m_sPrivate;  // this run's private folder, empty when none
};

// Prefix of the folder a separated fetcher stages its downloads in, inside a run's private folder.
constexpr char FETCH_STAGING_PREFIX[] = ".fetch-";
// Empties a run's private folder before the run starts over (on another server): every entry goes but
// the fetcher's staging folder, no link followed. Files of two servers are never mixed.
void EmptyRunFolder(const std::string& sFolder);
// True when sName is the name of a run's private folder: the prefix and six letters or digits.
bool IsPrivateDownloadName(const std::string& sName);
// True when both paths name the same existing folder.
bool SameFolder(const std::string& sA, const std::string& sB);

#endif
