// The process-wide install folder of the transactional update and the folders formed below it.
#include "installfolder.h"

#include <string.h>
#include <sys/stat.h>

#include "global.h"
#include "pathjoin.h"
#include "update_config.h"

char g_szVantrelPath[TXUPD_PATH_SIZE] = "";

extern "C" bool TxUpdSetVantrelPath(const char* pszFolder)
{
    if (pszFolder == nullptr)
        return false;
    size_t nLen = strnlen(pszFolder, TXUPD_PATH_SIZE);
    bool bHasSlash = nLen > 0 && pszFolder[nLen - 1] == '/';
    if (nLen == 0 || nLen >= TXUPD_PATH_SIZE || (nLen == TXUPD_PATH_SIZE - 1 && !bHasSlash))
        return false; // an empty folder would make the root the install folder
    memcpy(g_szVantrelPath, pszFolder, nLen);
    if (!bHasSlash)
        g_szVantrelPath[nLen++] = '/';
    g_szVantrelPath[nLen] = '\0';
    return true;
}

bool GetVantrelPath(char* pszBuffer, unsigned int dwSize)
{
    if (pszBuffer == nullptr || dwSize == 0)
        return false;
    size_t nLen = strnlen(g_szVantrelPath, TXUPD_PATH_SIZE);
    if (nLen >= dwSize || nLen >= TXUPD_PATH_SIZE)
        return false;
    memcpy(pszBuffer, g_szVantrelPath, nLen + 1);
    return true;
}

// The directory part of pszPath (up to and including its last "/") is the install folder.
static bool IsDirectlyInInstallFolder(const char* pszPath, size_t nDirLen, const char* pszInstall)
{
    char szDir[TXUPD_PATH_SIZE];
    if (nDirLen >= sizeof(szDir))
        return false; // longer than any install folder can be
    memcpy(szDir, pszPath, nDirLen);
    szDir[nDirLen] = '\0';
    return stricmp(pszInstall, szDir) == 0;
}

bool IsExcludedPath(const char* pszPath, unsigned char* pbyExcluded)
{
    if (pszPath == nullptr || pbyExcluded == nullptr)
        return false;
    *pbyExcluded = 0;
    const char* pszSlash = strrchr(pszPath, '/');
    if (pszSlash == nullptr)
        return false;
    char szInstall[TXUPD_PATH_SIZE];
    if (!GetVantrelPath(szInstall, sizeof(szInstall)))
        return false;
    size_t nDirLen = static_cast<size_t>(pszSlash - pszPath) + 1;
    if (!IsDirectlyInInstallFolder(pszPath, nDirLen, szInstall))
        *pbyExcluded = 1;
    return true;
}

// True when pszPath exists as a symbolic link (which the working folders must never be).
static bool IsSymbolicLink(const char* pszPath)
{
    struct stat st;
    return lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode);
}

// Makes the folder exist with permission bits UPDATE_MODE_FOLDER; refuses a folder that is, or lies in, a link.
static bool EnsureFolder(const char* pszFolder, const char* pszTransaction)
{
    if (IsSymbolicLink(pszTransaction) || IsSymbolicLink(pszFolder))
        return false;
    if (CreateDirectoryTree(pszFolder) == 0 && GetFileType(pszFolder) == 2)
        chmod(pszFolder, UPDATE_MODE_FOLDER);
    return true;
}

bool GetFolderPath(char* pszBuffer, unsigned int dwSize, unsigned char byKind, unsigned char byCreate)
{
    if (pszBuffer == nullptr || dwSize == 0)
        return false;
    const char* pszSub = nullptr;
    if (byKind == TXUPD_FOLDER_TRANSACTION)
        pszSub = "";
    else if (byKind == TXUPD_FOLDER_BACKUP)
        pszSub = TXUPD_BACKUP_DIR;
    else if (byKind == TXUPD_FOLDER_TMPBACKUP)
        pszSub = TXUPD_TMPBACKUP_DIR;
    else
        return false;
    char szTransaction[TXUPD_PATH_SIZE];
    char szFolder[TXUPD_PATH_SIZE];
    if (!JoinPath(szTransaction, sizeof(szTransaction), g_szVantrelPath, TXUPD_TRANSACTION_DIR))
        return false;
    memcpy(szFolder, szTransaction, sizeof(szFolder));
    if ((*pszSub != '\0' && !JoinPath(szFolder, sizeof(szFolder), szTransaction, pszSub)) ||
        strlen(szFolder) >= dwSize)
        return false;
    if (byCreate == 1 && !EnsureFolder(szFolder, szTransaction))
        return false;
    memcpy(pszBuffer, szFolder, strlen(szFolder) + 1);
    return true;
}
