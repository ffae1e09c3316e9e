// Bounded reads of regular files that no link leads to.
#include "untrusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads the rest of the descriptor into sOut; TooLarge past nMax bytes.
ReadStatus ReadRest(int nFd, size_t nMax, std::string& sOut)
{
    char buf[65536];
    ssize_t n;
    while ((n = ReadSome(nFd, buf, sizeof buf)) > 0) {
        if (static_cast<size_t>(n) > nMax - sOut.size())
            return ReadStatus::TooLarge;
        sOut.append(buf, static_cast<size_t>(n));
    }
    return n == 0 ? ReadStatus::Ok : ReadStatus::Failed;
}

ReadStatus OpenFailure()
{
    if (errno == ENOENT || errno == ENOTDIR)
        return ReadStatus::Missing;
    return errno == ELOOP || errno == EINVAL ? ReadStatus::NotRegular : ReadStatus::Failed;
}

} // namespace

ssize_t ReadSome(int nFd, void* pBuffer, size_t nSize)
{
    for (;;) {
        ssize_t n = read(nFd, pBuffer, nSize);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int OpenUntrustedFile(const std::string& sPath)
{
    int nFd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    struct stat st;
    bool bRegular = fstat(nFd, &st) == 0 && S_ISREG(st.st_mode);
    int nFlags = bRegular ? fcntl(nFd, F_GETFL) : -1;
    if (!bRegular || nFlags < 0 || fcntl(nFd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
        int nError = bRegular ? errno : EINVAL;
        close(nFd);
        errno = nError;
        return -1;
    }
    return nFd;
}

ReadStatus ReadUntrustedDescriptor(int nFd, size_t nMax, std::string& sBytes)
{
    sBytes.clear();
    errno = 0;
    ReadStatus e = ReadRest(nFd, nMax, sBytes);
    if (e != ReadStatus::Ok)
        sBytes.clear();
    return e;
}

ReadStatus ReadUntrustedFile(const std::string& sPath, size_t nMax, std::string& sBytes)
{
    sBytes.clear();
    int nFd = OpenUntrustedFile(sPath);
    if (nFd < 0)
        return OpenFailure();
    ReadStatus e = ReadUntrustedDescriptor(nFd, nMax, sBytes);
    int nError = errno;
    if (close(nFd) != 0 && e == ReadStatus::Ok) {
        e = ReadStatus::Failed;
        sBytes.clear();
    } else {
        errno = nError;
    }
    return e;
}
