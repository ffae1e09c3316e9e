// Table-driven CRC-32 over buffers, texts and files. Files are read in 1024-byte pieces; a read
// error fails the call, so a checksum always covers the whole file or is not reported at all.
#include "crc32.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fdio.h"

namespace {

// Size of one read of a file.
constexpr size_t kPieceSize = 1024;
// Start value of the register and mask of the final complement.
constexpr unsigned int kCrcInit = 0xFFFFFFFFu;
// Reflected form of the polynomial 0x04C11DB7.
constexpr unsigned int kPolynomial = 0xEDB88320u;

// Continues the register over the bytes.
unsigned int RunRegister(const unsigned int* pTable, unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    for (size_t i = 0; i < nLen; ++i)
        dwReg = (dwReg >> 8) ^ pTable[(dwReg ^ pby[i]) & 0xFFu];
    return dwReg;
}

// Runs the register over the rest of the descriptor; false on a read error.
bool RunRegisterOverFd(const unsigned int* pTable, int nFd, unsigned int* pdwReg)
{
    unsigned char byBuffer[kPieceSize];
    for (;;) {
        ssize_t n = fdio::ReadRetry(nFd, byBuffer, kPieceSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        *pdwReg = RunRegister(pTable, *pdwReg, byBuffer, static_cast<size_t>(n));
    }
}

// Runs the register over the rest of the stream; false on a read error.
bool RunRegisterOverStream(const unsigned int* pTable, FILE* fp, unsigned int* pdwReg)
{
    unsigned char byBuffer[kPieceSize];
    for (;;) {
        size_t n = fread(byBuffer, 1, kPieceSize, fp);
        *pdwReg = RunRegister(pTable, *pdwReg, byBuffer, n);
        if (n < kPieceSize)
            return ferror(fp) == 0;
    }
}

} // namespace

CVTCrc32::CVTCrc32()
{
    GenerateCrc32Table();
}

CVTCrc32::~CVTCrc32() = default;

void CVTCrc32::GenerateCrc32Table()
{
    for (unsigned int n = 0; n < 256; ++n) {
        unsigned int c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        m_dwCrc32Table[n] = c;
    }
}

int CVTCrc32::GetBuffCrc32(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc)
{
    if (!pbyBuffer || !pdwCrc)
        return 0;
    *pdwCrc = kCrcInit;
    return GetBuffCrc32Ex(pbyBuffer, nLength, pdwCrc);
}

int CVTCrc32::GetBuffCrc32Ex(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc)
{
    if (!pbyBuffer || !pdwCrc)
        return 0;
    if (nLength > 0)
        *pdwCrc = RunRegister(m_dwCrc32Table, *pdwCrc, pbyBuffer, static_cast<size_t>(nLength));
    return 1;
}

int CVTCrc32::GetStringCrc32(const char* pszText, unsigned int* pdwCrc)
{
    if (!pszText || !pdwCrc)
        return 0;
    const unsigned char* pby = reinterpret_cast<const unsigned char*>(pszText);
    *pdwCrc = RunRegister(m_dwCrc32Table, kCrcInit, pby, strlen(pszText)) ^ kCrcInit;
    return 1;
}

int CVTCrc32::GetFileCrc32fopen(const char* pszPath, unsigned int* pdwCrc)
{
    if (!pszPath || !pdwCrc)
        return 0;
    FILE* fp = fdio::OpenRegularStream(pszPath);
    if (!fp)
        return 0;
    unsigned int dwReg = kCrcInit;
    bool bOk = RunRegisterOverStream(m_dwCrc32Table, fp, &dwReg);
    fclose(fp);
    if (!bOk)
        return 0;
    *pdwCrc = dwReg ^ kCrcInit;
    return 1;
}

int CVTCrc32::GetFileCrc32open(const char* pszPath, unsigned int* pdwCrc)
{
    if (!pszPath || !pdwCrc)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return 0;
    unsigned int dwReg = kCrcInit;
    bool bOk = RunRegisterOverFd(m_dwCrc32Table, nFd, &dwReg);
    close(nFd);
    if (!bOk)
        return 0;
    *pdwCrc = dwReg ^ kCrcInit;
    return 1;
}

bool CalculateCheckSumOfFile(int nFd, long lOffset, unsigned int* pdwCrc)
{
    if (nFd == -1 || !pdwCrc)
        return false;
    // lseek gives -1 on failure, which an offset of -1 would otherwise match.
    off_t nReached = lseek(nFd, lOffset, SEEK_SET);
    if (nReached < 0 || nReached != lOffset)
        return false;
    CVTCrc32 crc;
    unsigned int dwReg = kCrcInit;
    if (!RunRegisterOverFd(crc.m_dwCrc32Table, nFd, &dwReg))
        return false;
    *pdwCrc = dwReg ^ kCrcInit;
    return true;
}
