// The installed version record, read as any other file the client does not control.
#include "installed.h"

#include <cstdio>
#include <cstring>

#include "untrusted_file.h"

namespace {

constexpr size_t kMaxVersionFile = 4096;  // the record is 20 bytes; bytes after it are not read

} // namespace

bool ReadInstalledRecord(const std::string& sInstallFolder, tagVTVERINFO& ver)
{
    std::string sBytes;
    if (ReadUntrustedFile(sInstallFolder + "/scanver.cnf", kMaxVersionFile, sBytes) != ReadStatus::Ok ||
        sBytes.size() < sizeof ver)
        return false;
    memcpy(&ver, sBytes.data(), sizeof ver);
    return true;
}

std::string InstalledVersion(const std::string& sInstallFolder)
{
    tagVTVERINFO ver;
    if (!ReadInstalledRecord(sInstallFolder, ver))
        return "";
    char sz[32];
    snprintf(sz, sizeof sz, "%d.%02d", ver.nMajor, ver.nMinor);
    return sz;
}

std::string InstalledDate(const std::string& sInstallFolder)
{
    tagVTVERINFO ver;
    if (!ReadInstalledRecord(sInstallFolder, ver))
        return "";
    const tagVTSYSTEMTIME& d = ver.stDate;
    char sz[64];
    snprintf(sz, sizeof sz, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.wYear}, unsigned{d.wMonth}, unsigned{d.wDay},
             unsigned{d.wHour}, unsigned{d.wMinute}, unsigned{d.wSecond});
    return sz;
}
