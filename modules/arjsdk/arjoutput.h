// Output of the entries: each a file written in large chunks from a sliding-window buffer, with
// the running CRC-32 and byte count of everything written. One object serves entry after entry.
#ifndef ARJOUTPUT_H
#define ARJOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>

// History the compressed methods may refer back into.
constexpr size_t ARJ_WINDOW_SIZE = 26624;
// Longest match of the compressed methods.
constexpr size_t ARJ_MAX_MATCH = 256;

class CArjOutput {
public:
    CArjOutput();
    ~CArjOutput();
    CArjOutput(const CArjOutput&) = delete;
    CArjOutput& operator=(const CArjOutput&) = delete;

    // Creates szPath for writing; false on failure, also when anything already exists there.
    bool Create(const char* szPath);
    // Start of the window buffer; decoders write at Data() + their position.
    uint8_t* Data() { return m_pBuf.get(); }
    // Position at which a decoder must call Slide before writing more (room for one match).
    size_t Limit() const { return kBufferSize - ARJ_MAX_MATCH; }
    // Writes the bytes before nPos and keeps the last ARJ_WINDOW_SIZE of them as history at the
    // front, moving nPos with them; false when the write failed.
    bool Slide(size_t& nPos);
    // Writes the bytes before nPos that are not yet written; false on a write error.
    bool Flush(size_t nPos);
    // Writes nLen bytes straight to the file; false on a write error.
    bool Write(const uint8_t* pData, size_t nLen);
    // Closes the file and checks that nSize bytes with CRC-32 nCrc were written; on false the
    // file is still known to Discard.
    bool Finish(uint64_t nSize, uint32_t nCrc);
    // Closes and removes the file after a failure.
    void Discard();
    // True when creating, writing or closing the current entry's file failed.
    bool Failed() const { return m_bFailed; }

private:
    static constexpr size_t kBufferSize = ARJ_WINDOW_SIZE + 1024 * 1024 + ARJ_MAX_MATCH;

    int m_nFd = -1;                // output descriptor, -1 when closed
    const char* m_szPath = nullptr; // path of the unfinished output, for Discard
    std::unique_ptr<uint8_t[]> m_pBuf; // window buffer: history, then new bytes (reused per entry)
    size_t m_nFlushed = 0;         // bytes of m_pBuf before this are already written
    uint64_t m_nWritten = 0;       // bytes written to the file
    uint32_t m_nCrc = 0;           // running CRC-32 register of the written bytes
    bool m_bFailed = false;        // a create, write or close of the current entry failed
};

#endif
