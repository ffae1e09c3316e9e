// What the install folder says is installed, for the outcome line.
#ifndef INSTALLED_H
#define INSTALLED_H

#include <string>

// "%d.%02d" of the install folder's "scanver.cnf", or "" when it cannot be read.
std::string InstalledVersion(const std::string& sInstallFolder);

#endif
