// The window buffer holds ARJ_WINDOW_SIZE bytes of history plus a large chunk of new bytes, so
// decoders copy matches without wrapping and the file sees few, large writes.
#include "arjoutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "arjcrc.h"

CArjOutput::CArjOutput() : m_pBuf(new uint8_t[kBufferSize]) {}

CArjOutput::~CArjOutput()
{
    if (m_nFd >= 0)
        Discard();
}

bool CArjOutput::Create(const char* szPath)
{
    // The caller names a fresh file: anything already there (a file, a link) is left alone.
    m_nFd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_bFailed = m_nFd < 0;
    if (m_nFd < 0)
        return false;
    m_szPath = szPath;
    m_nFlushed = 0;
    m_nWritten = 0;
    m_nCrc = ARJ_CRC_INIT;
    return true;
}

bool CArjOutput::Write(const uint8_t* pData, size_t nLen)
{
    m_nCrc = ArjCrcUpdate(m_nCrc, pData, nLen);
    m_nWritten += nLen;
    while (nLen > 0) {
        ssize_t n = write(m_nFd, pData, nLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_bFailed = true;
            return false;
        }
        pData += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool CArjOutput::Flush(size_t nPos)
{
    bool bOk = Write(m_pBuf.get() + m_nFlushed, nPos - m_nFlushed);
    m_nFlushed = nPos;
    return bOk;
}

bool CArjOutput::Slide(size_t& nPos)
{
    if (!Flush(nPos))
        return false;
    if (nPos > ARJ_WINDOW_SIZE) {
        memmove(m_pBuf.get(), m_pBuf.get() + nPos - ARJ_WINDOW_SIZE, ARJ_WINDOW_SIZE);
        m_nFlushed = nPos = ARJ_WINDOW_SIZE;
    }
    return true;
}

bool CArjOutput::Finish(uint64_t nSize, uint32_t nCrc)
{
    int nFd = m_nFd;
    m_nFd = -1;
    m_bFailed = close(nFd) != 0;
    bool bOk = !m_bFailed && m_nWritten == nSize && ArjCrcFinal(m_nCrc) == nCrc;
    if (bOk)
        m_szPath = nullptr;
    return bOk;
}

void CArjOutput::Discard()
{
    if (m_nFd >= 0)
        (void)close(m_nFd);  // the file is removed next, so its close result does not matter
    m_nFd = -1;
    if (m_szPath != nullptr)
        unlink(m_szPath);
    m_szPath = nullptr;
}
