// File and path utilities over POSIX calls: delete, move, copy, rename aside, directory trees,
// file information, the program's folder, and small text and time helpers.
#include "global.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fdio.h"
#include "flushbatch.h"
#include "update_config.h"

namespace {

// Permission bits of copy destinations, of files about to be replaced, and of created folders.
constexpr mode_t kCreatedFileMode = UPDATE_MODE_PRIVATE;
constexpr mode_t kReplaceableMode = UPDATE_MODE_FILE;
constexpr mode_t kFolderMode = UPDATE_MODE_FOLDER;
// Link of the running program, and the fallback when /proc is not there.
const char kSelfExeLink[] = "/proc/self/exe";
const char kFallbackLink[] = "/usr/bin/update.so";

// Copies the rest of one descriptor into the other in large pieces; false on a read or write failure.
bool CopyData(int nIn, int nOut)
{
    unsigned char byBuffer[fdio::COPY_PIECE_SIZE];
    for (;;) {
        ssize_t n = fdio::ReadRetry(nIn, byBuffer, sizeof(byBuffer));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!fdio::WriteAll(nOut, byBuffer, static_cast<size_t>(n)))
            return false;
    }
}

// True when the destination names the very file the source descriptor reads: truncating it
// would destroy the source before it is copied.
bool IsSameFile(int nSourceFd, const char* pszDestination)
{
    struct stat stSource, stDest;
    if (fstat(nSourceFd, &stSource) != 0 || stat(pszDestination, &stDest) != 0)
        return false;
    return stSource.st_dev == stDest.st_dev && stSource.st_ino == stDest.st_ino;
}

// Opens the destination of the three-argument copy, exclusively when the flag is set.
int OpenCopyDestination(int nSourceFd, const char* pszDestination, int bFailIfExists)
{
    if (!bFailIfExists && IsSameFile(nSourceFd, pszDestination))
        return -1;
    int nFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (bFailIfExists ? O_EXCL : O_TRUNC);
    return open(pszDestination, nFlags, kCreatedFileMode);
}

// Forms path + "." + digit + "vt" in a path buffer; false when it would not fit.
bool FormRenameCandidate(const char* pszPath, int nDigit, char* pszCandidate)
{
    int n = snprintf(pszCandidate, VT_PATH_SIZE, "%s.%dvt", pszPath, nDigit);
    return n > 0 && n < VT_PATH_SIZE;
}

// Reads the target of a link into the buffer and terminates it; false when the link cannot be
// read or its target does not fit the buffer with its terminator.
bool ReadLinkTarget(const char* pszLink, char* pszBuffer)
{
    ssize_t n = readlink(pszLink, pszBuffer, VT_APP_PATH_SIZE);
    if (n < 0 || n >= VT_APP_PATH_SIZE) {
        memset(pszBuffer, 0, VT_APP_PATH_SIZE);
        return false;
    }
    pszBuffer[n] = '\0';
    return true;
}

// Cuts a program path to its folder; a program in the root (or a relative name) keeps a '/'.
void CutToFolder(char* pszPath)
{
    char* pszSlash = strrchr(pszPath, '/');
    if (!pszSlash)
        return;
    *pszSlash = '\0';
    if (!strchr(pszPath, '/')) {
        size_t nLen = strlen(pszPath);
        pszPath[nLen] = '/';
        pszPath[nLen + 1] = '\0';
    }
}

} // namespace

int DeleteFile(const char* pszPath)
{
    if (!pszPath)
        return 0;
    if (access(pszPath, F_OK) != 0)
        return 1;
    return unlink(pszPath) == 0 ? 1 : 0;
}

bool SafeDeleteFile(const char* pszPath)
{
    if (!pszPath || access(pszPath, F_OK) != 0)
        return false;
    (void)chmod(pszPath, kReplaceableMode);
    (void)DeleteFile(pszPath);
    return true;
}

int MoveFile(const char* pszSource, const char* pszDestination)
{
    if (!pszSource || !pszDestination)
        return 0;
    (void)chmod(pszSource, kReplaceableMode);
    return rename(pszSource, pszDestination) == 0 ? 1 : 0;
}

int CopyFile(const char* pszSource, const char* pszDestination, int bFailIfExists)
{
    if (!pszSource || !pszDestination)
        return 0;
    int nIn = fdio::OpenRegularForRead(pszSource);
    if (nIn < 0)
        return 0;
    int nOut = OpenCopyDestination(nIn, pszDestination, bFailIfExists);
    if (nOut < 0) {
        close(nIn);
        return 0;
    }
    bool bOk = CopyData(nIn, nOut);
    close(nIn);
    bOk = close(nOut) == 0 && bOk;
    if (!bOk)
        DeleteFile(pszDestination);
    return bOk ? 1 : 0;
}

int CopyFile(const char* pszSource, const char* pszDestination)
{
    if (!pszSource || !pszDestination)
        return 0;
    int nIn = fdio::OpenRegularForRead(pszSource);
    if (nIn < 0)
        return 0;
    (void)chmod(pszDestination, kReplaceableMode);
    (void)unlink(pszDestination);
    int nOut = open(pszDestination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCreatedFileMode);
    if (nOut < 0) {
        close(nIn);
        return 0;
    }
    bool bOk = CopyData(nIn, nOut);
    bOk = FlushFileData(nOut) && bOk;
    close(nIn);
    bOk = close(nOut) == 0 && bOk;
    return bOk ? 1 : 0;
}

bool RenameFile(const char* pszPath)
{
    if (!pszPath)
        return false;
    char szCandidate[VT_PATH_SIZE];
    for (int nDigit = 1; nDigit <= 9; ++nDigit) {
        if (!FormRenameCandidate(pszPath, nDigit, szCandidate))
            return false;
        if (access(szCandidate, F_OK) != 0 || DeleteFile(szCandidate) == 1)
            return rename(pszPath, szCandidate) == 0;
    }
    return false;
}

int CreateDirectoryTree(const char* pszPath)
{
    if (!pszPath)
        return -1;
    char szPath[VT_PATH_SIZE];
    int n = snprintf(szPath, sizeof(szPath), "%s", pszPath);
    if (n < 0 || n >= VT_PATH_SIZE)
        return -1;
    if (access(szPath, F_OK) == 0)
        return 0;
    char* pszSlash = strrchr(szPath, '/');
    if (!pszSlash)
        return -1;
    *pszSlash = '\0';
    if (CreateDirectoryTree(szPath) == -1)
        return -1;
    if (mkdir(pszPath, kFolderMode) != 0)
        return -1;
    (void)chmod(pszPath, kFolderMode);
    return 0;
}

int mycommit(int nFd)
{
    return fsync(nFd);
}

void RemoveDirectoryRecursively(char* /*pszPath: kept for the export; nothing is removed*/)
{
}

int GetFileLength(const char* pszPath)
{
    if (!pszPath)
        return -1;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return -1;
    off_t nEnd = lseek(nFd, 0, SEEK_END);
    close(nFd);
    if (nEnd < 0 || nEnd > INT_MAX)
        return -1;
    return static_cast<int>(nEnd);
}

int GetFileSize(const char* pszPath)
{
    return GetFileLength(pszPath);
}

unsigned int InstalledFileMode(const char* pszPath)
{
    if (pszPath == nullptr)
        return UPDATE_MODE_FILE;
    const char* pszName = strrchr(pszPath, '/');
    pszName = pszName != nullptr ? pszName + 1 : pszPath;
    const char* pszDot = strrchr(pszName, '.');
    return (pszDot == nullptr || strcmp(pszDot, ".so") == 0) ? UPDATE_MODE_EXECUTABLE : UPDATE_MODE_FILE;
}

int GetFileType(const char* pszPath)
{
    struct stat st;
    if (!pszPath || lstat(pszPath, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return 1;
    if (S_ISDIR(st.st_mode))
        return 2;
    return 0;
}

int VtGetFileType(const char* pszPath)
{
    return GetFileType(pszPath);
}

bool GetFileLastModifiedTime(const char* pszPath, tm* ptm)
{
    struct stat st;
    if (!pszPath || !ptm || lstat(pszPath, &st) != 0)
        return false;
    time_t tModified = st.st_mtime;
    return localtime_r(&tModified, ptm) != nullptr;
}

int VtGetAppPath(char* pszBuffer)
{
    if (!pszBuffer)
        return 0;
    memset(pszBuffer, 0, VT_APP_PATH_SIZE);
    if (!ReadLinkTarget(kSelfExeLink, pszBuffer) && !ReadLinkTarget(kFallbackLink, pszBuffer)) {
        printf("Link not found : %s\n", kFallbackLink);
        fflush(stdout);
        return 0;
    }
    CutToFolder(pszBuffer);
    return 1;
}

char* strlwr(char* pszText)
{
    for (char* p = pszText; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return pszText;
}

extern "C" int stricmp(const char* psz1, const char* psz2)
{
    return strcasecmp(psz1, psz2);
}

time_t LocalTimeOfDate(const tagVTSYSTEMTIME& stDate)
{
    tm tmDate = {};
    SystemTimeToTm(&stDate, &tmDate);
    tmDate.tm_isdst = -1;
    return mktime(&tmDate);
}

void SystemTimeToTm(const tagVTSYSTEMTIME* pTime, tm* ptm)
{
    ptm->tm_year = pTime->wYear - 1900;
    ptm->tm_mon = pTime->wMonth - 1;
    ptm->tm_wday = pTime->wDayOfWeek;
    ptm->tm_mday = pTime->wDay;
    ptm->tm_hour = pTime->wHour;
    ptm->tm_min = pTime->wMinute;
    ptm->tm_sec = pTime->wSecond;
}
