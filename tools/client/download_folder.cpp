// Folder checks, the download folder's lock, the sweep of leftovers and the private folder of a run.
#include "download_folder.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr size_t kPrivateSuffixLength = 6;  // the "XXXXXX" that mkdtemp fills in

std::string ParentOf(const std::string& sPath)
{
    size_t n = sPath.rfind('/');
    return n == 0 || n == std::string::npos ? "/" : sPath.substr(0, n);
}

std::string OwnerText(const struct stat& st, const char* pszWho)
{
    return "is owned by uid " + std::to_string(st.st_uid) + ", not by " + pszWho;
}

// Why the folder itself cannot be trusted, or "".
std::string CheckOwnFolder(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    if (st.st_uid != geteuid())
        return OwnerText(st, "this user");
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? "group or others can write it" : "";
}

// Why a folder above cannot be trusted, or "": someone else could rename or replace what is inside.
std::string CheckParent(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return OwnerText(st, "this user or root");
    bool bShared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return bShared && (st.st_mode & S_ISVTX) == 0 ? "group or others can write it and it has no sticky bit" : "";
}

tagFOLDER_CHECK Refusal(const std::string& sFolder, const std::string& sWhy) { return {sFolder, sWhy, ""}; }

std::string ErrnoText(const char* pszWhat) { return std::string(pszWhat) + ": " + strerror(errno); }

// Checks every folder above the resolved path sReal, from its parent up to "/".
tagFOLDER_CHECK CheckParents(const std::string& sReal)
{
    for (std::string s = sReal; s != "/";) {
        s = ParentOf(s);
        struct stat st;
        if (lstat(s.c_str(), &st) != 0)
            return Refusal(s, ErrnoText("cannot be examined"));
        std::string sWhy = CheckParent(st);
        if (!sWhy.empty())
            return Refusal(s, sWhy);
    }
    return {};
}

// Names in the folder that are private folders of runs.
std::vector<std::string> PrivateNames(int nFd)
{
    std::vector<std::string> v;
    int nDup = dup(nFd);
    DIR* d = nDup >= 0 ? fdopendir(nDup) : nullptr;
    if (d == nullptr && nDup >= 0)
        close(nDup);
    for (struct dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
        if (IsPrivateDownloadName(e->d_name))
            v.push_back(e->d_name);
    if (d != nullptr)
        closedir(d);
    return v;
}

// Removes the private folder sPath and its files; links inside are removed, never followed.
void RemovePrivate(const std::string& sPath)
{
    struct stat st;
    std::error_code ec;
    if (lstat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        std::filesystem::remove_all(sPath, ec);
}

} // namespace

bool IsPrivateDownloadName(const std::string& sName)
{
    const size_t nPrefix = strlen(PRIVATE_DOWNLOAD_PREFIX);
    if (sName.size() != nPrefix + kPrivateSuffixLength || sName.compare(0, nPrefix, PRIVATE_DOWNLOAD_PREFIX) != 0)
        return false;
    for (size_t i = nPrefix; i < sName.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(sName[i])))
            return false;
    return true;
}

bool SameFolder(const std::string& sA, const std::string& sB)
{
    struct stat a, b;
    return stat(sA.c_str(), &a) == 0 && stat(sB.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

tagFOLDER_CHECK CheckFolderChain(const std::string& sFolder)
{
    struct stat st;
    if (lstat(sFolder.c_str(), &st) != 0)
        return Refusal(sFolder, ErrnoText("cannot be examined"));
    std::string sWhy = CheckOwnFolder(st);
    if (!sWhy.empty())
        return Refusal(sFolder, sWhy);
    char* p = realpath(sFolder.c_str(), nullptr);
    if (p == nullptr)
        return Refusal(sFolder, ErrnoText("cannot be resolved"));
    std::string sReal = p;
    free(p);
    tagFOLDER_CHECK c = CheckParents(sReal);
    if (c.Safe())
        c.sReal = sReal;
    return c;
}

CDownloadFolder::~CDownloadFolder()
{
    if (!m_sPrivate.empty())
        RemovePrivate(m_sPrivate);
    if (m_nFd >= 0)
        close(m_nFd);  // closing the last descriptor releases the lock
}

LockResult CDownloadFolder::Hold(const std::string& sFolder, bool bLockHeld, std::string& sError)
{
    int nFd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0) {
        sError = "cannot open the download folder " + sFolder + ": " + strerror(errno);
        return LockResult::Error;
    }
    LockResult e = bLockHeld ? LockResult::Held : TryLockFolder(nFd);
    if (e != LockResult::Held) {
        sError = e == LockResult::Busy ? "" : "cannot lock the download folder " + sFolder + ": " + strerror(errno);
        close(nFd);
        return e;
    }
    m_nFd = nFd;
    m_sFolder = sFolder;
    for (const std::string& sName : PrivateNames(m_nFd))
        RemovePrivate(m_sFolder + "/" + sName);
    return LockResult::Held;
}

bool CDownloadFolder::MakePrivate(std::string& sError)
{
    std::string sTemplate = m_sFolder + "/" + PRIVATE_DOWNLOAD_PREFIX + "XXXXXX";
    if (m_nFd < 0 || mkdtemp(sTemplate.data()) == nullptr) {
        sError = "cannot make a private folder in the download folder " + m_sFolder + ": " + strerror(errno);
        return false;
    }
    m_sPrivate = sTemplate;
    return true;
}

void EmptyRunFolder(const std::string& sFolder)
{
    std::error_code ec;
    try {
        for (const auto& e : std::filesystem::directory_iterator(sFolder, ec)) {
            if (e.path().filename().string().rfind(FETCH_STAGING_PREFIX, 0) != 0)
                std::filesystem::remove_all(e.path(), ec);  // removes a link itself, never what it names
        }
    } catch (const std::exception&) {
        // a folder that cannot be listed leaves the next run's checks to find what is wrong
    }
}
