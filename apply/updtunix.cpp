// Engine hand-off: counting the kind of hand-off, installing the unpacked files, signalling the engine.
#include "updtunix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fdio.h"
#include "fileop.h"
#include "flushbatch.h"
#include "global.h"
#include "pathjoin.h"
#include "update_config.h"

namespace {

constexpr size_t kPathSize = 1024;           // path buffers of the hand-off
constexpr size_t kMaxHandOffArgument = 1022; // longest folder text VtUpdate accepts
constexpr mode_t kInstalledFileMode = UPDATE_MODE_FILE;   // ordinary installed files and "updttype.cfg"
constexpr mode_t kExecutableMode = UPDATE_MODE_EXECUTABLE; // modules and files without an extension
constexpr mode_t kOwnFileMode = UPDATE_MODE_PRIVATE;       // "updttype.cfg" at creation
constexpr char kOutbreakFile[] = "latest.inx";
constexpr char kModuleExtension[] = ".so";
constexpr char kKeyErrorPrefix[] = "vtupdate.so error : ";
constexpr char kSignalErrorPrefix[] = "vtupdate error : ";

// Argument of semctl for SETVAL; the C library leaves the caller to declare it.
union SemArgument {
    int val;                // value for SETVAL
    struct semid_ds* buf;   // unused here
    unsigned short* array;  // unused here
};

// What a source folder delivers, from the walk of SetUpdateType.
enum class HandOffKind { Module, Outbreak, Definitions };

bool IsDotEntry(const char* pszName) {
    return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0;
}

// Next directory entry, or null at the end; bFailed is set when the directory could not be read,
// so that a read error is never taken for the end of the folder.
struct dirent* NextEntry(DIR* dir, bool& bFailed) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr && errno != 0) bFailed = true;
    return entry;
}

// True when the name's extension, from its last ".", is exactly ".so".
bool HasModuleExtension(const char* pszName) {
    const char* dot = strrchr(pszName, '.');
    return dot != nullptr && strcmp(dot, kModuleExtension) == 0;
}

// True when pszFolder + pszName is a regular file (links not followed).
bool IsRegularEntry(const char* pszFolder, const char* pszName) {
    char path[kPathSize];
    return JoinPath(path, sizeof path, pszFolder, pszName) && GetFileType(path) == 1;
}

// Walks the source folder and classifies the hand-off. False when the folder cannot be read.
bool ClassifySourceFolder(const char* pszSource, HandOffKind& kind) {
    DIR* dir = opendir(pszSource);
    if (dir == nullptr) return false;
    bool sawOutbreakFile = false;
    bool failed = false;
    unsigned long nFiles = 0;
    kind = HandOffKind::Definitions;
    while (struct dirent* entry = NextEntry(dir, failed)) {
        if (IsDotEntry(entry->d_name) || !IsRegularEntry(pszSource, entry->d_name)) continue;
        if (HasModuleExtension(entry->d_name)) {
            kind = HandOffKind::Module;
            break;
        }
        if (strcmp(entry->d_name, kOutbreakFile) == 0) sawOutbreakFile = true;
        ++nFiles;
    }
    closedir(dir);
    if (failed) return false;
    if (kind != HandOffKind::Module && sawOutbreakFile && nFiles == 1) kind = HandOffKind::Outbreak;
    return true;
}

// Reads the four counter bytes from offset 0; a short file counts as four zero bytes.
// False on a read error, so that counters that could not be read are not overwritten.
bool ReadTypeRecord(int fd, tagUPDTTYPE_CFG& rec) {
    unsigned char bytes[sizeof rec];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = pread(fd, bytes + got, sizeof bytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    memset(&rec, 0, sizeof rec);
    if (got == sizeof bytes) memcpy(&rec, bytes, sizeof rec);
    return true;
}

// Counts one hand-off of the given kind; each counter wraps from 255 to 0.
void CountHandOff(tagUPDTTYPE_CFG& rec, HandOffKind kind) {
    switch (kind) {
    case HandOffKind::Module:
        rec.byEngineUpdates = static_cast<uint8_t>(rec.byEngineUpdates + 1);
        break;
    case HandOffKind::Outbreak:
        rec.byOutbreakUpdates = static_cast<uint8_t>(rec.byOutbreakUpdates + 1);
        rec.bLastWasOutbreak = 1;
        break;
    case HandOffKind::Definitions:
        rec.byDefUpdates = static_cast<uint8_t>(rec.byDefUpdates + 1);
        rec.bLastWasOutbreak = 0;
        break;
    }
}

bool WriteTypeRecord(int fd, const tagUPDTTYPE_CFG& rec) {
    ssize_t n;
    do {
        n = pwrite(fd, &rec, sizeof rec, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof rec);
}

// Adds the hand-off to "updttype.cfg" of pszInstall, creating the file when missing. A link in its
// place is not followed, and the mode is set through the descriptor, so neither the write nor the
// bits can reach another file. False when the counters could not be read or written.
bool RecordHandOff(const char* pszInstall, HandOffKind kind) {
    char path[kPathSize];
    if (!JoinPath(path, sizeof path, pszInstall, UPDTUNIX_TYPE_FILE)) return false;
    int fd = fdio::OpenRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, kOwnFileMode);
    if (fd < 0) return false;
    tagUPDTTYPE_CFG rec;
    bool ok = ReadTypeRecord(fd, rec);
    if (ok) {
        CountHandOff(rec, kind);
        ok = WriteTypeRecord(fd, rec);
    }
    if (fchmod(fd, kInstalledFileMode) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    return ok;
}

// The destination of the file named pszName: pszDestination and the name in lower case. False when
// it does not fit.
bool InstalledPath(char (&to)[kPathSize], const char* pszDestination, const char* pszName) {
    char lowerName[kPathSize];
    int n = snprintf(lowerName, sizeof lowerName, "%s", pszName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof lowerName) return false;
    strlwr(lowerName);
    return JoinPath(to, sizeof to, pszDestination, lowerName);
}

// Installs a flushed copy of the regular file pszFrom at its destination path pszTo.
bool CopyIntoPlace(const char* pszFrom, const char* pszTo) {
    if (GetFileType(pszTo) == 1) chmod(pszTo, kExecutableMode);  // never through a link at the destination
    DeleteFile(pszTo);
    if (!ReplaceWithFlushedCopy(pszFrom, pszTo)) return false;
    chmod(pszTo, InstalledFileMode(pszTo));
    return true;
}

// Renames pszFrom over pszTo with the installed bits given beforehand, so the name never shows other
// bits; a rename that fails (another file system, or any error) leaves a copy instead.
bool MoveIntoPlace(const char* pszFrom, const char* pszTo) {
    if (GetFileType(pszTo) == 1) chmod(pszTo, kExecutableMode);
    if (chmod(pszFrom, InstalledFileMode(pszTo)) == 0 && rename(pszFrom, pszTo) == 0) return true;
    return CopyIntoPlace(pszFrom, pszTo);
}

// Installs the regular file named pszName of the source folder under its lower-case name in pszDestination.
bool InstallFile(const char* pszSource, const char* pszDestination, const char* pszName, UpdtunixInstall eHow) {
    char from[kPathSize];
    char to[kPathSize];
    if (!JoinPath(from, sizeof from, pszSource, pszName) || !InstalledPath(to, pszDestination, pszName)) return false;
    return eHow == UpdtunixInstall::Move ? MoveIntoPlace(from, to) : CopyIntoPlace(from, to);
}

// The names of the regular files of the source folder, in directory order, taken before any is
// installed: a move takes entries out of the folder it walks. False when the folder cannot be read
// whole, an entry's path does not fit, or no memory is left.
bool ListRegularFiles(const char* pszSource, std::vector<std::string>& names) {
    DIR* dir = opendir(pszSource);
    if (dir == nullptr) return false;
    bool failed = false;
    try {
        while (struct dirent* entry = NextEntry(dir, failed)) {
            char from[kPathSize];
            if (IsDotEntry(entry->d_name)) continue;
            if (!JoinPath(from, sizeof from, pszSource, entry->d_name)) {
                failed = true;  // refused, never cut
                break;
            }
            if (GetFileType(from) == 1) names.emplace_back(entry->d_name);
        }
    } catch (...) {
        failed = true;
    }
    closedir(dir);
    return !failed;
}

// Flushes the data of each listed file together, before any of them gets its installed name: a moved
// file is the installed file, and nothing else writes it to disk. True when every flush succeeded.
bool FlushSourceFiles(const char* pszSource, const std::vector<std::string>& names) {
    CFlushBatch flushes;
    bool ok = true;
    for (const std::string& name : names) {
        char from[kPathSize];
        int fd = JoinPath(from, sizeof from, pszSource, name.c_str()) ? fdio::OpenRegularForRead(from) : -1;
        if (fd < 0) return false;
        ok = FlushFileData(fd) && ok;
        ok = close(fd) == 0 && ok;
    }
    return flushes.Finish() && ok;
}

// Installs the listed files in order; the first that fails stops the walk, earlier ones stay. The
// copies (a move's fallback included) are flushed together, all before this returns.
bool InstallListed(const char* pszSource, const char* pszDestination, const std::vector<std::string>& names,
                   UpdtunixInstall eHow) {
    CFlushBatch flushes;
    bool ok = true;
    for (size_t i = 0; ok && i < names.size(); ++i) ok = InstallFile(pszSource, pszDestination, names[i].c_str(), eHow);
    return flushes.Finish() && ok;
}

// Computes the engine semaphore key of pszInstall; reports failure with perror.
bool EngineKey(const char* pszInstall, key_t& key) {
    if (strlen(pszInstall) >= kPathSize) {
        errno = ENAMETOOLONG;  // refused rather than keyed by a cut text
        perror(kKeyErrorPrefix);
        return false;
    }
    key = ftok(pszInstall, UPDTUNIX_SEM_PROJECT_ID);
    if (key == static_cast<key_t>(-1)) {
        perror(kKeyErrorPrefix);
        return false;
    }
    return true;
}

// Sets semaphore 0 of the set to the number of its waiters; reports failure with perror.
bool WakeWaiters(int semId) {
    int waiting = semctl(semId, 0, GETNCNT);
    if (waiting < 0) {
        perror(kSignalErrorPrefix);
        return false;
    }
    SemArgument arg;
    arg.val = waiting;
    if (semctl(semId, 0, SETVAL, arg) < 0) {
        perror(kSignalErrorPrefix);
        return false;
    }
    return true;
}

// Raises the engine semaphore of pszInstall. True when signalled or when no engine set exists.
bool SignalEngine(const char* pszInstall) {
    key_t key;
    if (!EngineKey(pszInstall, key)) return false;
    int semId = semget(key, 1, 0666);
    if (semId < 0) {
        if (errno == ENOENT) return true;  // no engine running: nothing to signal
        perror(kKeyErrorPrefix);
        return false;
    }
    return WakeWaiters(semId);
}

// Copies pszText into buf without one final "/", checks that it names a directory (links not
// followed), then appends "/". False for a text over the limit or one that is not a directory.
bool TakeFolderArgument(char (&buf)[kPathSize], const char* pszText) {
    size_t len = strlen(pszText);
    if (len > kMaxHandOffArgument) return false;
    memcpy(buf, pszText, len + 1);
    if (len > 0 && buf[len - 1] == '/') buf[--len] = '\0';
    if (GetFileType(buf) != 2) return false;
    buf[len] = '/';
    buf[len + 1] = '\0';
    return true;
}

// Takes pszFolder with a final "/" into buf. False when it does not fit, or for an empty text, which
// would otherwise name the root folder.
bool WithFinalSlash(char (&buf)[kPathSize], const char* pszFolder) {
    return JoinPath(buf, sizeof buf, pszFolder, "");
}

}  // namespace

void SetUpdateType(const char* pszSource, const char* pszInstall) {
    if (pszSource == nullptr || pszInstall == nullptr) return;
    char source[kPathSize];
    char install[kPathSize];
    if (!WithFinalSlash(source, pszSource) || !WithFinalSlash(install, pszInstall)) return;
    HandOffKind kind;
    if (!ClassifySourceFolder(source, kind)) return;
    RecordHandOff(install, kind);  // the count is advisory: the hand-off goes on when it cannot be kept
}

int InstallFolderFiles(const char* pszSource, const char* pszDestination, UpdtunixInstall eHow) {
    if (pszSource == nullptr || pszDestination == nullptr || pszDestination[0] == '\0') return UPDTUNIX_FAILURE;
    char source[kPathSize];
    std::vector<std::string> names;
    if (!WithFinalSlash(source, pszSource) || !ListRegularFiles(source, names)) return UPDTUNIX_FAILURE;
    if (eHow == UpdtunixInstall::Move && !FlushSourceFiles(source, names)) return UPDTUNIX_FAILURE;
    if (!InstallListed(source, pszDestination, names, eHow)) return UPDTUNIX_FAILURE;
    // The renames are durable only once the destination folder's entries are on disk.
    if (eHow == UpdtunixInstall::Move && !SyncFolder(pszDestination)) return UPDTUNIX_FAILURE;
    return UPDTUNIX_SUCCESS;
}

int CopyFilesFromDATFolderPathToAPIDirUnix(const char* pszSource, const char* pszDestination) {
    return InstallFolderFiles(pszSource, pszDestination, UpdtunixInstall::Copy);
}

// Installs the files as eHow says, then signals the engine; a failed install is not signalled.
static int HandOffAndSignal(const char* pszSource, const char* pszInstall, UpdtunixInstall eHow) {
    if (pszSource == nullptr || pszInstall == nullptr) return UPDTUNIX_FAILURE;
    // A half-installed set of engine files is not announced to the scanner.
    if (InstallFolderFiles(pszSource, pszInstall, eHow) == UPDTUNIX_FAILURE) return UPDTUNIX_FAILURE;
    return SignalEngine(pszInstall) ? UPDTUNIX_SUCCESS : UPDTUNIX_FAILURE;
}

int UpdateScanAPI(const char* pszSource, const char* pszInstall) {
    return HandOffAndSignal(pszSource, pszInstall, UpdtunixInstall::Copy);
}

int HandOffFolder(const char* pszSource, const char* pszInstall, UpdtunixInstall eHow) {
    if (pszSource == nullptr || pszInstall == nullptr) return UPDTUNIX_FAILURE;
    char source[kPathSize];
    char install[kPathSize];
    if (!TakeFolderArgument(source, pszSource) || !TakeFolderArgument(install, pszInstall)) return UPDTUNIX_FAILURE;
    SetUpdateType(source, pszInstall);
    return HandOffAndSignal(source, install, eHow) != UPDTUNIX_FAILURE ? UPDTUNIX_SUCCESS : UPDTUNIX_FAILURE;
}

extern "C" int VtUpdate(char* pszSource, char* pszInstall) {
    return HandOffFolder(pszSource, pszInstall, UpdtunixInstall::Copy);
}
