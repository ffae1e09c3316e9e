// CRC-32 (reflected polynomial 0xEDB88320) over buffers, texts, whole files, and an open file
// from an offset to its end. The stored checksums of the downloaded and kept files use these values.
#ifndef CRC32_H
#define CRC32_H

#include <stddef.h>

// Table-driven CRC-32; the table is built by the constructor and never changes afterwards.
class CVTCrc32 {
public:
    CVTCrc32();
    ~CVTCrc32();

    // (Re)builds the 256-entry table.
    void GenerateCrc32Table();
    // Register from 0xFFFFFFFF over the bytes, stored without the final complement (empty: 0xFFFFFFFF).
    // 1; 0 with the output untouched if a pointer is null. A length of 0 or below takes no bytes.
    int GetBuffCrc32(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc);
    // Continues the register held in *pdwCrc over the bytes; neither starts nor complements. 0 on null.
    int GetBuffCrc32Ex(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc);
    // Standard CRC-32 of the text's bytes without its terminator. 0 on null.
    int GetStringCrc32(const char* pszText, unsigned int* pdwCrc);
    // Standard CRC-32 of the whole file through a "rb" stream. 0 on null, open failure or read error.
    int GetFileCrc32fopen(const char* pszPath, unsigned int* pdwCrc);
    // The same value read with open/read. 0 on null, open failure or read error.
    int GetFileCrc32open(const char* pszPath, unsigned int* pdwCrc);

    unsigned int m_dwCrc32Table[256];   // entry n: CRC register step for the byte value n
};

// Positions the descriptor at the offset and stores the standard CRC-32 of every byte from there to
// the end of the file. False for descriptor -1, a null output, a position other than the offset, or
// a read error (the output is then untouched).
bool CalculateCheckSumOfFile(int nFd, long lOffset, unsigned int* pdwCrc);

// The standard CRC-32 dwCrc of some bytes continued over nLen more: the standard CRC-32 of both
// together (0 continued over a buffer is the buffer's CRC-32). A null buffer returns dwCrc.
unsigned int ExtendCrc32(unsigned int dwCrc, const unsigned char* pbyData, size_t nLen);

// The two register loops behind every CRC-32 above, for cross-checking them against each other.
namespace crc32path {
// True when the processor has the carry-less multiply the folding loop needs.
bool HasCarrylessMultiply();
// Continues the register (no start value, no complement) over the bytes, 16 at a time by table.
unsigned int RunTable(unsigned int dwReg, const unsigned char* pby, size_t nLen);
// The same value by carry-less folding where the processor has it, else by RunTable.
unsigned int RunCarryless(unsigned int dwReg, const unsigned char* pby, size_t nLen);
} // namespace crc32path

#endif
