// Type index reader: a read-only accessor that checks the signature and the byte-sum checksum on
// every open, and the stamp and index checks of the availability and applicability steps.
#include "index.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fdio.h"

namespace {

constexpr size_t kSumChunk = 65536;   // bytes read per step while summing

bool AnyIndexSignature(uint32_t dwSignature, uint32_t)
{
    return dwSignature == INDEX_SIGNATURE_DBDF || dwSignature == INDEX_SIGNATURE_DCDF ||
           dwSignature == INDEX_SIGNATURE_DDDF;
}

bool SameSignature(uint32_t dwSignature, uint32_t dwWanted) { return dwSignature == dwWanted; }

// Adds every byte of the buffer, each as a signed 8-bit value.
uint32_t AddSignedBytes(uint32_t dwSum, const unsigned char* pby, size_t nLen)
{
    for (size_t i = 0; i < nLen; ++i)
        dwSum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(pby[i])));
    return dwSum;
}

// Sum of the bytes from offset 8 to the end of the descriptor's file; false on a read error.
bool SumFromInfo(int nFd, uint32_t* pdwSum)
{
    unsigned char aBuf[kSumChunk];
    uint32_t dwSum = 0;
    for (off_t nAt = INDEX_HEADER_SIZE;;) {
        ssize_t n = fdio::ReadFullAt(nFd, nAt, aBuf, sizeof aBuf);
        if (n < 0)
            return false;
        dwSum = AddSignedBytes(dwSum, aBuf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof aBuf)
            break;
        nAt += n;
    }
    *pdwSum = dwSum;
    return true;
}

// Reads one byte of the file at the path; false when it cannot be opened or read.
bool OpenAndReadByte(const char* pszPath, unsigned char* pby)
{
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return false;
    bool bRead = fdio::ReadFull(nFd, pby, 1) == 1;
    close(nFd);
    return bRead;
}

} // namespace

CVtIndexFile::CVtIndexFile() : m_hFile(-1) { m_szPath[0] = '\0'; }

CVtIndexFile::~CVtIndexFile()
{
    if (m_hFile >= 0)
        CloseIndexFile();
}

int CVtIndexFile::OpenIndexFileEx(const char* pszPath) { return OpenChecked(pszPath, AnyIndexSignature, 0); }

int CVtIndexFile::OpenIndexFile(const char* pszPath, unsigned int dwSignature)
{
    return OpenChecked(pszPath, SameSignature, dwSignature);
}

int CVtIndexFile::OpenChecked(const char* pszPath, bool (*pfnSignatureOk)(uint32_t, uint32_t), uint32_t dwWanted)
{
    if (pszPath == nullptr)
        return 0;
    if (m_hFile >= 0)
        CloseIndexFile();
    m_szPath[0] = '\0';
    if (strlen(pszPath) >= sizeof m_szPath)
        return 0;
    memcpy(m_szPath, pszPath, strlen(pszPath) + 1);
    m_hFile = fdio::OpenRegularForRead(pszPath);
    if (m_hFile < 0)
        return 0;
    tagINDEX_HEADER header;
    if (ReadHeader(&header) && pfnSignatureOk(header.dwSignature, dwWanted) && ValidateChecksum())
        return 1;
    CloseIndexFile();
    return 0;
}

int CVtIndexFile::CloseIndexFile()
{
    if (m_hFile < 0)
        return 0;
    int nResult = close(m_hFile);
    m_hFile = -1;
    return nResult == 0 ? 1 : 0;
}

bool CVtIndexFile::ReadAt(long nOffset, void* pBuffer, size_t nSize)
{
    if (m_hFile < 0 || pBuffer == nullptr)
        return false;
    return fdio::ReadFullAt(m_hFile, nOffset, pBuffer, nSize) == static_cast<ssize_t>(nSize);
}

int CVtIndexFile::ReadHeader(tagINDEX_HEADER* pHeader) { return ReadAt(0, pHeader, sizeof *pHeader) ? 1 : 0; }

int CVtIndexFile::ReadIndexInfo(tagINDEX_INFO* pInfo)
{
    return ReadAt(INDEX_HEADER_SIZE, pInfo, sizeof *pInfo) ? 1 : 0;
}

unsigned int CVtIndexFile::GetNoOfChecks()
{
    tagINDEX_INFO info;
    return ReadIndexInfo(&info) ? info.nChecks : 0;
}

int CVtIndexFile::SetCheckAtEntryStart(int i)
{
    if (m_hFile < 0 || i < 0)
        return 0;
    off_t nAt = INDEX_CHECKS_OFFSET + static_cast<off_t>(INDEX_CHECK_ENTRY_SIZE) * i;
    return lseek(m_hFile, nAt, SEEK_SET) == nAt ? 1 : 0;
}

int CVtIndexFile::GetCheckEntry(int i, tagINDEX_CHECK_ENTRY* pEntry)
{
    if (pEntry == nullptr || !SetCheckAtEntryStart(i))
        return 0;
    return fdio::ReadFull(m_hFile, pEntry, sizeof *pEntry) == static_cast<ssize_t>(sizeof *pEntry) ? 1 : 0;
}

int CVtIndexFile::GetCount()
{
    tagINDEX_INFO info;
    if (!ReadIndexInfo(&info))
        return 0;
    off_t nKept = lseek(m_hFile, 0, SEEK_CUR);
    off_t nEnd = lseek(m_hFile, 0, SEEK_END);
    if (nKept < 0 || nEnd < 0 || lseek(m_hFile, nKept, SEEK_SET) != nKept)
        return 0;
    uint32_t nEntryBytes = static_cast<uint32_t>(nEnd) - (INDEX_CHECKS_OFFSET + INDEX_CHECK_ENTRY_SIZE * info.nChecks);
    return static_cast<int>(nEntryBytes / INDEX_ENTRY_SIZE);
}

int CVtIndexFile::SetAtEntryStart(int i)
{
    tagINDEX_INFO info;
    if (i < 0 || !ReadIndexInfo(&info))
        return 0;
    off_t nAt = INDEX_CHECKS_OFFSET + static_cast<off_t>(INDEX_CHECK_ENTRY_SIZE) * info.nChecks +
                static_cast<off_t>(INDEX_ENTRY_SIZE) * i;
    return lseek(m_hFile, nAt, SEEK_SET) == nAt ? 1 : 0;
}

int CVtIndexFile::GetEntry(int i, tagINDEX_ENTRY* pEntry)
{
    if (pEntry == nullptr || !SetAtEntryStart(i))
        return 0;
    if (fdio::ReadFull(m_hFile, pEntry, sizeof *pEntry) != static_cast<ssize_t>(sizeof *pEntry))
        return 0;
    pEntry->szFileName[INDEX_NAME_SIZE - 1] = '\0';
    return 1;
}

unsigned int CVtIndexFile::CalculateChecksum()
{
    uint32_t dwSum = 0;
    if (m_hFile < 0 || !SumFromInfo(m_hFile, &dwSum))
        return 0;
    return dwSum;
}

int CVtIndexFile::ValidateChecksum()
{
    tagINDEX_HEADER header;
    uint32_t dwSum = 0;
    if (!ReadHeader(&header) || !SumFromInfo(m_hFile, &dwSum))
        return 0;
    return header.dwChecksum == dwSum ? 1 : 0;
}

int CVtIndexFile::CreateIndexFile(const char*) { return 0; }

int CVtIndexFile::AddEntry(const char*, unsigned char, int) { return 0; }

int CVtIndexFile::DeleteEntry(int) { return 0; }

int CompareIndexFile(const char* pszNewStamp, const char* pszInstalledStamp, int* pbEqual)
{
    if (pszNewStamp == nullptr || pszInstalledStamp == nullptr || pbEqual == nullptr)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszInstalledStamp);
    if (nFd < 0) {
        *pbEqual = 0;
        return 1;
    }
    unsigned char byInstalled = 0, byNew = 0;
    bool bRead = fdio::ReadFull(nFd, &byInstalled, 1) == 1;
    close(nFd);
    if (!bRead || !OpenAndReadByte(pszNewStamp, &byNew))
        return 0;
    *pbEqual = byInstalled == byNew ? 1 : 0;
    return 1;
}

int IsThisIndexBinFileEx(const char* pszPath)
{
    if (pszPath == nullptr || access(pszPath, F_OK) != 0)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return 0;
    off_t nEnd = lseek(nFd, 0, SEEK_END);
    close(nFd);
    return nEnd == 1 ? 1 : 0;
}

int IsThisIndexDatFileEx(const char* pszPath, unsigned int nIndexFileType)
{
    if (pszPath == nullptr || access(pszPath, F_OK) != 0)
        return 0;
    CVtIndexFile index;
    tagINDEX_HEADER header;
    if (!index.OpenIndexFileEx(pszPath))
        return 0;
    int bMatch = index.ReadHeader(&header) && IndexSignatureOfFileType(nIndexFileType) != 0 &&
                 header.dwSignature == IndexSignatureOfFileType(nIndexFileType);
    index.CloseIndexFile();
    return bMatch ? 1 : 0;
}

uint32_t IndexSignatureOfFileType(unsigned int nIndexFileType)
{
    switch (nIndexFileType) {
    case INDEX_FILE_TYPE_DBDF:
        return INDEX_SIGNATURE_DBDF;
    case INDEX_FILE_TYPE_DCDF:
        return INDEX_SIGNATURE_DCDF;
    case INDEX_FILE_TYPE_DDDF:
        return INDEX_SIGNATURE_DDDF;
    default:
        return 0;
    }
}

int IsSafeIndexEntryName(const tagINDEX_ENTRY* pEntry)
{
    if (pEntry == nullptr)
        return 0;
    const char* psz = pEntry->szFileName;
    size_t nLen = strnlen(psz, INDEX_NAME_SIZE - 1);
    if (nLen == 0 || memchr(psz, '/', nLen) != nullptr || memchr(psz, '\\', nLen) != nullptr)
        return 0;
    bool bDots = (nLen == 1 && psz[0] == '.') || (nLen == 2 && psz[0] == '.' && psz[1] == '.');
    return bDots ? 0 : 1;
}
