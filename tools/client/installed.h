// What the install folder says is installed, for the outcome line.
#ifndef INSTALLED_H
#define INSTALLED_H

#include <string>

#include "vtupdate_api.h"

// The install folder's "scanver.cnf" record in ver; false when it cannot be read whole.
bool ReadInstalledRecord(const std::string& sInstallFolder, tagVTVERINFO& ver);
// "%d.%02d" of the install folder's "scanver.cnf", or "" when it cannot be read.
std::string InstalledVersion(const std::string& sInstallFolder);
// "YYYY-MM-DD HH:MM:SS" of the installed definitions' date in "scanver.cnf", or "" when it cannot be read.
std::string InstalledDate(const std::string& sInstallFolder);

#endif
