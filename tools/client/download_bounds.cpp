// Size bounds of downloads without a pinned key, and the download folder's room.
#include "download_bounds.h"

#include <sys/statvfs.h>

#include <cstring>

namespace {

// The size test comes first because s.size() - n is unsigned and would wrap for a name shorter
// than the tail.
bool EndsWith(const std::string& s, const char* pszTail)
{
    size_t n = strlen(pszTail);
    return s.size() >= n && s.compare(s.size() - n, n, pszTail) == 0;
}

} // namespace

long long LargestDownload(const std::string& sName, const tagFETCH_SETTINGS& settings)
{
    if (EndsWith(sName, ".bin"))
        return STAMP_MAX_SIZE;
    if (EndsWith(sName, "index.dat"))
        return TYPE_INDEX_MAX_SIZE;
    return settings.nMaxFileSize;
}

long long RoomIn(const std::string& sFolder, long long nMargin)
{
    struct statvfs st;
    if (statvfs(sFolder.c_str(), &st) != 0)
        return -1;
    // Widened before the multiplication, so the product of blocks and block size is not computed
    // in a narrower type.
    unsigned long long nFree = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    unsigned long long nKeep = nMargin < 0 ? 0 : static_cast<unsigned long long>(nMargin);
    if (nFree <= nKeep)
        return 0;
    nFree -= nKeep;
    // Capped at 2^62 so that the conversion to signed cannot turn negative and read as the -1 of
    // an unreadable size.
    return nFree > (1ULL << 62) ? (1LL << 62) : static_cast<long long>(nFree);
}
