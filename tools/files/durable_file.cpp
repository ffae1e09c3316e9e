// Replacing and creating files durably.
#include "durable_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string FolderOf(const std::string& sPath)
{
    size_t n = sPath.rfind('/');
    return n == std::string::npos ? "." : n == 0 ? "/" : sPath.substr(0, n);
}

// Writes, sets the bits and (with eFlush) flushes an open file; closes it. False with errno on any failure.
bool FillAndClose(int nFd, const std::string& sBytes, mode_t nMode, FileFlush eFlush)
{
    bool bOk = fchmod(nFd, nMode) == 0 && WriteAll(nFd, sBytes.data(), sBytes.size()) &&
               (eFlush == FileFlush::No || fsync(nFd) == 0);
    int nError = errno;
    bOk = close(nFd) == 0 && bOk;
    if (!bOk && errno == 0)
        errno = nError;
    return bOk;
}

// Removes the path, keeping the errno of the failure that made it necessary.
void RemoveKeepingErrno(const std::string& sPath)
{
    int nError = errno;
    unlink(sPath.c_str());
    errno = nError;
}

} // namespace

bool WriteAll(int nFd, const void* pData, size_t nLen)
{
    const char* p = static_cast<const char*>(pData);
    while (nLen > 0) {
        ssize_t n = write(nFd, p, nLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& sFolder)
{
    int nFd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0)
        return false;
    bool bOk = fsync(nFd) == 0;
    return close(nFd) == 0 && bOk;
}

bool ReplaceFile(const std::string& sPath, const std::string& sBytes, mode_t nMode, FileFlush eFlush)
{
    std::string sTemp = sPath + ".XXXXXX";
    int nFd = mkostemp(sTemp.data(), O_CLOEXEC);
    if (nFd < 0)
        return false;
    errno = 0;
    if (!FillAndClose(nFd, sBytes, nMode, eFlush) || rename(sTemp.c_str(), sPath.c_str()) != 0) {
        RemoveKeepingErrno(sTemp);
        return false;
    }
    return eFlush == FileFlush::No || SyncFolder(FolderOf(sPath));
}

bool WriteNewFile(const std::string& sPath, const std::string& sBytes, mode_t nMode, FileFlush eFlush)
{
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
    if (nFd < 0)
        return false;
    errno = 0;
    if (FillAndClose(nFd, sBytes, nMode, eFlush))
        return true;
    RemoveKeepingErrno(sPath);
    return false;
}
