// Where the reference host keeps its trusted state, out of reach of downloads: a state folder
// (default /var/lib/update-client, mode 0700) holding one subfolder per install folder, named by the
// SHA-256 of the install folder's real path, with that install folder's state files (runstate.h).
#ifndef STATE_FOLDER_H
#define STATE_FOLDER_H

#include <string>

#include "download_folder.h"

// The state folder used when none is given.
constexpr char DEFAULT_STATE_FOLDER[] = "/var/lib/update-client";

// The subfolder of sStateRoot that holds the state of the install folder; empty, with sError, when
// the install folder's real path cannot be found.
std::string StateFolderOf(const std::string& sStateRoot, const std::string& sInstallFolder, std::string& sError);

// Makes sStateRoot and the install folder's subfolder (mode 0700) when missing and checks both like a
// download folder (CheckFolderChain). Stores the subfolder's resolved path in sFolder and returns a safe
// check; a refused folder is in the check; any other failure leaves sFolder empty with sError.
tagFOLDER_CHECK OpenStateFolder(const std::string& sStateRoot, const std::string& sInstallFolder,
                                std::string& sFolder, std::string& sError);

#endif
