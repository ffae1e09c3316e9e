// Paths and bounded texts shared by the phases of the updater object.
#include "vtupdate_paths.h"

#include <string.h>

#include "pathjoin.h"

namespace vtupdate {

bool InstallPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE])
{
    return JoinPath(szOut, sizeof(szOut), up.m_szInstallFolder, pszName);
}

bool DownloadPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE])
{
    return JoinPath(szOut, sizeof(szOut), up.m_szDownloadFolder, pszName);
}

bool CopyText(char* pszOut, size_t nSize, const char* pszText)
{
    size_t nLen = strnlen(pszText, nSize);
    if (nLen >= nSize)
        return false;
    memcpy(pszOut, pszText, nLen + 1);
    return true;
}

} // namespace vtupdate
