// Buffered reader of the archive file: exact reads for headers, bounded reads for entry data.
#ifndef ARJINPUT_H
#define ARJINPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CArjInput {
public:
    CArjInput() = default;
    ~CArjInput() { Close(); }
    CArjInput(const CArjInput&) = delete;
    CArjInput& operator=(const CArjInput&) = delete;

    // Opens szPath read-only; false if it cannot be opened or is not a regular file.
    bool Open(const char* szPath);
    // Closes the file; safe to call when nothing is open.
    void Close();
    bool IsOpen() const { return m_nFd >= 0; }
    // True once a read of the archive file failed since Open (as opposed to reaching its end).
    bool ReadFailed() const { return m_bReadFailed; }
    // Reads exactly nLen bytes into pDest; false on a read error or an early end of file.
    bool ReadExact(void* pDest, size_t nLen);
    // Reads up to nMax bytes (at least one unless the file ended): count, 0 at end, -1 on error.
    long ReadSome(void* pDest, size_t nMax);
    // Reads past nLen bytes; false on a read error or an early end of file.
    bool Skip(uint64_t nLen);

private:
    // Refills the empty buffer: bytes read, 0 at end, -1 on error.
    long Fill();
    // One read of the file into pDest, noting a failure: count, 0 at end, -1 on error.
    long ReadFile(void* pDest, size_t nMax);

    int m_nFd = -1;                // archive descriptor, -1 when closed
    std::vector<uint8_t> m_aBuf;   // read buffer
    size_t m_nPos = 0;             // next unread byte in m_aBuf
    size_t m_nEnd = 0;             // end of the valid bytes in m_aBuf
    bool m_bReadFailed = false;    // a read failed since Open
};

#endif
