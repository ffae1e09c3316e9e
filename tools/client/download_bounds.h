// The largest size a download may reach when no signed manifest lists it: a stamp or a type index at
// most its format's largest size, any other file at most the configured cap; and the room the
// download folder has for it.
#ifndef DOWNLOAD_BOUNDS_H
#define DOWNLOAD_BOUNDS_H

#include <string>

#include "fetch.h"

// A type index at its largest: 8-byte header, 20-byte info block, 65536 check entries of 16 bytes and
// 256 entries of 77 bytes, plus 76 trailing bytes that the entry count drops. Longer ones never pass.
constexpr long long TYPE_INDEX_MAX_SIZE = 8 + 20 + 16LL * 65536 + 77LL * 256 + 76;
// A stamp is exactly one byte.
constexpr long long STAMP_MAX_SIZE = 1;

// The largest size of the listed file sName (a stamp, a type index or a definition file).
long long LargestDownload(const std::string& sName, const tagFETCH_SETTINGS& settings);

// Bytes that may still be written below sFolder: its free space less nMargin, 0 when short of it,
// -1 when the free space cannot be read.
long long RoomIn(const std::string& sFolder, long long nMargin);

#endif
