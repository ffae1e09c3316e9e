// The state folder and its per-install subfolders.
#include "state_folder.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "signed_tree.h"

namespace {

constexpr mode_t kStateFolderMode = 0700;  // only this user reads or changes the state

// Makes the folder when missing; false with sError otherwise.
bool MakeFolder(const std::string& sFolder, std::string& sError)
{
    if (mkdir(sFolder.c_str(), kStateFolderMode) == 0 || errno == EEXIST)
        return true;
    sError = "cannot make the state folder " + sFolder + ": " + strerror(errno);
    return false;
}

} // namespace

std::string StateFolderOf(const std::string& sStateRoot, const std::string& sInstallFolder, std::string& sError)
{
    char* p = realpath(sInstallFolder.c_str(), nullptr);
    if (p == nullptr) {
        sError = "cannot resolve the install folder " + sInstallFolder + ": " + strerror(errno);
        return "";
    }
    std::string sKey = Sha256Hex(p);
    free(p);
    return (sStateRoot.empty() || sStateRoot.back() != '/' ? sStateRoot + "/" : sStateRoot) + sKey;
}

tagFOLDER_CHECK OpenStateFolder(const std::string& sStateRoot, const std::string& sInstallFolder,
                                std::string& sFolder, std::string& sError)
{
    sFolder.clear();
    if (!MakeFolder(sStateRoot, sError))
        return {};
    tagFOLDER_CHECK c = CheckFolderChain(sStateRoot);
    if (!c.Safe())
        return c;
    std::string sOwn = StateFolderOf(c.sReal, sInstallFolder, sError);
    if (sOwn.empty() || !MakeFolder(sOwn, sError))
        return {};
    c = CheckFolderChain(sOwn);
    if (c.Safe())
        sFolder = c.sReal;
    return c;
}
