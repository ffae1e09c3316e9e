// Reads go through one large buffer; requests as large as the buffer bypass it.
#include "arjinput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t kInputBufferSize = 256 * 1024;

// read() that retries on EINTR: count, 0 at end, -1 on error.
long ReadRetry(int nFd, void* pDest, size_t nMax)
{
    for (;;) {
        ssize_t n = read(nFd, pDest, nMax);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

} // namespace

bool CArjInput::Open(const char* szPath)
{
    Close();
    // Never blocks on a FIFO or device: only a regular file is read, and then blocking again.
    int fd = open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    int nStatus = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || nStatus < 0 || fcntl(fd, F_SETFL, nStatus & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    m_aBuf.resize(kInputBufferSize);
    m_nFd = fd;
    m_nPos = m_nEnd = 0;
    m_bReadFailed = false;
    return true;
}

void CArjInput::Close()
{
    if (m_nFd >= 0)
        close(m_nFd);
    m_nFd = -1;
    m_nPos = m_nEnd = 0;
}

long CArjInput::ReadFile(void* pDest, size_t nMax)
{
    long n = ReadRetry(m_nFd, pDest, nMax);
    if (n < 0)
        m_bReadFailed = true;
    return n;
}

long CArjInput::Fill()
{
    long n = ReadFile(m_aBuf.data(), m_aBuf.size());
    m_nPos = 0;
    m_nEnd = n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

long CArjInput::ReadSome(void* pDest, size_t nMax)
{
    if (m_nFd < 0)
        return -1;
    if (nMax == 0)
        return 0;
    if (m_nPos == m_nEnd) {
        if (nMax >= m_aBuf.size())
            return ReadFile(pDest, nMax);
        long n = Fill();
        if (n <= 0)
            return n;
    }
    size_t nTake = m_nEnd - m_nPos < nMax ? m_nEnd - m_nPos : nMax;
    memcpy(pDest, m_aBuf.data() + m_nPos, nTake);
    m_nPos += nTake;
    return static_cast<long>(nTake);
}

bool CArjInput::ReadExact(void* pDest, size_t nLen)
{
    uint8_t* p = static_cast<uint8_t*>(pDest);
    while (nLen > 0) {
        long n = ReadSome(p, nLen);
        if (n <= 0)
            return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool CArjInput::Skip(uint64_t nLen)
{
    while (nLen > 0) {
        if (m_nPos == m_nEnd && Fill() <= 0)
            return false;
        size_t nAvail = m_nEnd - m_nPos;
        size_t nTake = nLen < nAvail ? static_cast<size_t>(nLen) : nAvail;
        m_nPos += nTake;
        nLen -= nTake;
    }
    return true;
}
