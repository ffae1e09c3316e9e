// Composition of paths in fixed buffers.
#include "pathjoin.h"

#include <cstdio>
#include <cstring>

bool JoinPath(char* pszOut, size_t nSize, const char* pszFolder, const char* pszName)
{
    if (pszOut == nullptr || nSize == 0)
        return false;
    pszOut[0] = '\0';
    if (pszFolder == nullptr || pszName == nullptr || (pszFolder[0] == '\0' && pszName[0] == '\0'))
        return false;
    // An empty folder is the working folder: the name joins as a relative one, never below the root.
    size_t nFolder = strlen(pszFolder);
    const char* pszSep = nFolder == 0 || pszFolder[nFolder - 1] == '/' ? "" : "/";
    int n = snprintf(pszOut, nSize, "%s%s%s", pszFolder, pszSep, pszName);
    if (n < 0 || static_cast<size_t>(n) >= nSize) {
        pszOut[0] = '\0';
        return false;
    }
    return true;
}
