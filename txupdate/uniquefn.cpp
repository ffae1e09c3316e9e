// Temporary file names that no file has yet, tried in order from a time-seeded pseudo-random start.
#include "uniquefn.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "installfolder.h"

// Six hexadecimal digits give this many numbers; one fewer candidates are tried.
constexpr unsigned int UNIQUE_NUMBER_COUNT = 0x1000000;

// Writes folder + prefix + n as six upper-case hex digits + "." + extension into pszOut (nSize bytes,
// at most 260); false if it does not fit.
static bool ComposeCandidate(char* pszOut, size_t nSize, const char* pszFolder, const char* pszSlash,
                             const char* pszPrefix, unsigned int nNumber, const char* pszExtension)
{
    if (nSize > TXUPD_PATH_SIZE)
        nSize = TXUPD_PATH_SIZE;
    int nLen = snprintf(pszOut, nSize, "%s%s%s%06X.%s", pszFolder, pszSlash, pszPrefix, nNumber, pszExtension);
    return nLen >= 0 && static_cast<size_t>(nLen) < nSize;
}

// What lstat tells about a candidate name.
enum class NameState {
    Free,    // nothing, not even a dangling link, has the name
    Taken,   // something has it
    Unknown  // it cannot be examined (no access, not a folder on the way)
};

static NameState GetNameState(const char* pszPath)
{
    struct stat st;
    if (lstat(pszPath, &st) == 0)
        return NameState::Taken;
    return errno == ENOENT ? NameState::Free : NameState::Unknown;
}

bool GetMyUniqueFileName(const char* pszFolder, const char* pszPrefix, const char* pszExtension, char* pszOut,
                         unsigned short dwSize)
{
    if (pszFolder == nullptr || pszPrefix == nullptr || pszExtension == nullptr || pszOut == nullptr || dwSize == 0)
        return false;
    size_t nFolderLen = strlen(pszFolder);
    const char* pszSlash = (nFolderLen > 0 && pszFolder[nFolderLen - 1] == '/') ? "" : "/";
    srand(static_cast<unsigned int>(time(nullptr)));
    unsigned int nNumber = static_cast<unsigned int>(rand()) & (UNIQUE_NUMBER_COUNT - 1);
    char szCandidate[TXUPD_PATH_SIZE];
    for (unsigned int i = 0; i + 1 < UNIQUE_NUMBER_COUNT; ++i) {
        if (!ComposeCandidate(szCandidate, dwSize, pszFolder, pszSlash, pszPrefix, nNumber, pszExtension))
            return false; // every candidate has the same length
        NameState eState = GetNameState(szCandidate);
        if (eState == NameState::Unknown)
            return false;
        if (eState == NameState::Free) {
            memcpy(pszOut, szCandidate, strlen(szCandidate) + 1);
            return true;
        }
        nNumber = (nNumber + 1) & (UNIQUE_NUMBER_COUNT - 1);
    }
    return false;
}
