// Descriptor reads and writes that retry after a signal and continue after partial transfers.
#include "fdio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fdio {

namespace {

// Repeats one read step (given the bytes done so far) until nSize bytes are in or the file ends.
template <class Step>
ssize_t ReadLoop(size_t nSize, Step step)
{
    size_t nDone = 0;
    while (nDone < nSize) {
        ssize_t n = step(nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

// Repeats one write step (given the bytes done so far) until all nLen bytes are out.
template <class Step>
bool WriteLoop(size_t nLen, Step step)
{
    size_t nDone = 0;
    while (nDone < nLen) {
        ssize_t n = step(nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

ssize_t ReadRetry(int nFd, void* pBuffer, size_t nSize)
{
    for (;;) {
        ssize_t n = read(nFd, pBuffer, nSize);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool WriteAll(int nFd, const void* pData, size_t nLen)
{
    const char* p = static_cast<const char*>(pData);
    return WriteLoop(nLen, [&](size_t nDone) { return write(nFd, p + nDone, nLen - nDone); });
}

ssize_t ReadFull(int nFd, void* pBuffer, size_t nSize)
{
    char* p = static_cast<char*>(pBuffer);
    return ReadLoop(nSize, [&](size_t nDone) { return read(nFd, p + nDone, nSize - nDone); });
}

ssize_t ReadFullAt(int nFd, off_t nOffset, void* pBuffer, size_t nSize)
{
    char* p = static_cast<char*>(pBuffer);
    return ReadLoop(nSize, [&](size_t nDone) {
        return pread(nFd, p + nDone, nSize - nDone, nOffset + static_cast<off_t>(nDone));
    });
}

bool WriteAllAt(int nFd, off_t nOffset, const void* pData, size_t nLen)
{
    const char* p = static_cast<const char*>(pData);
    return WriteLoop(nLen, [&](size_t nDone) {
        return pwrite(nFd, p + nDone, nLen - nDone, nOffset + static_cast<off_t>(nDone));
    });
}

int OpenRegular(const char* pszPath, int nFlags, mode_t nMode)
{
    if (pszPath == nullptr)
        return -1;
    int nFd = open(pszPath, nFlags | O_NONBLOCK | O_CLOEXEC, nMode);
    if (nFd < 0)
        return -1;
    struct stat st;
    int nStatus = fcntl(nFd, F_GETFL);
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || nStatus < 0 ||
        fcntl(nFd, F_SETFL, nStatus & ~O_NONBLOCK) != 0) {
        close(nFd);
        errno = EINVAL;
        return -1;
    }
    return nFd;
}

int OpenRegularForRead(const char* pszPath)
{
    return OpenRegular(pszPath, O_RDONLY);
}

FILE* OpenRegularStream(const char* pszPath)
{
    int nFd = OpenRegularForRead(pszPath);
    if (nFd < 0)
        return nullptr;
    FILE* fp = fdopen(nFd, "rb");
    if (fp == nullptr)
        close(nFd);
    return fp;
}

} // namespace fdio
