// The installed version record, read as any other file the client does not control.
#include "installed.h"

#include <cstdio>
#include <cstring>

#include "untrusted_file.h"
#include "vtupdate_api.h"

namespace {

constexpr size_t kMaxVersionFile = 4096;  // the record is 20 bytes; bytes after it are not read

} // namespace

std::string InstalledVersion(const std::string& sInstallFolder)
{
    std::string sBytes;
    tagVTVERINFO ver;
    if (ReadUntrustedFile(sInstallFolder + "/scanver.cnf", kMaxVersionFile, sBytes) != ReadStatus::Ok ||
        sBytes.size() < sizeof ver)
        return "";
    memcpy(&ver, sBytes.data(), sizeof ver);
    char sz[32];
    snprintf(sz, sizeof sz, "%d.%02d", ver.nMajor, ver.nMinor);
    return sz;
}
