// Paths and bounded texts that every phase of the updater object composes: a name below the install
// or the download folder, and a copy that is refused rather than cut.
#ifndef VTUPDATE_PATHS_H
#define VTUPDATE_PATHS_H

#include <stddef.h>

#include "vtupdate.h"

namespace vtupdate {

// The install folder followed by the name; false when it does not fit.
bool InstallPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE]);
// The download folder followed by the name; false when it does not fit.
bool DownloadPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE]);
// Copies the text into a buffer of nSize bytes; false, copying nothing, when it does not fit.
bool CopyText(char* pszOut, size_t nSize, const char* pszText);

} // namespace vtupdate

#endif
