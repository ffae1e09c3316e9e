// The installed version record, read as any other file the client does not control.
#include "installed.h"

#include <unistd.h>

#include <cstdio>

#include "untrusted_file.h"
#include "vtupdate_api.h"

std::string InstalledVersion(const std::string& sInstallFolder)
{
    int nFd = OpenUntrustedFile(sInstallFolder + "/scanver.cnf");
    if (nFd < 0)
        return "";
    tagVTVERINFO ver;
    ssize_t n = ReadFull(nFd, &ver, sizeof ver);  // bytes after the record are not read
    close(nFd);
    if (n != static_cast<ssize_t>(sizeof ver))
        return "";
    char sz[32];
    snprintf(sz, sizeof sz, "%d.%02d", ver.nMajor, ver.nMinor);
    return sz;
}
