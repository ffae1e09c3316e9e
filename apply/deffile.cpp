// Definition file objects: header and checksum validation, version and date fit, descrambling of
// the payload into a plain archive and its unpacking, and the outbreak index "latest.inx".
#include "deffile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "crc32.h"
#include "extarj.h"
#include "fdio.h"
#include "global.h"
#include "initapp.h"
#include "pathjoin.h"
#include "update_config.h"

namespace {

// Copies a text into a 1024-byte member. True when it fits; otherwise the member is left unchanged.
bool StoreText(char* pszMember, const char* pszText)
{
    int n = snprintf(nullptr, 0, "%s", pszText);
    if (n < 0 || n >= DEF_PATH_SIZE)
        return false;
    memcpy(pszMember, pszText, static_cast<size_t>(n) + 1);
    return true;
}

// Adds the register CRC of each 1024-byte block of the piece (the last one may be shorter) to *pdwSum.
void SumPieceBlocks(CVTCrc32& crc, const unsigned char* pbyPiece, size_t nLen, unsigned int* pdwSum)
{
    for (size_t nAt = 0; nAt < nLen; nAt += DEF_BLOCK_SIZE) {
        size_t nBlock = nLen - nAt < static_cast<size_t>(DEF_BLOCK_SIZE) ? nLen - nAt : DEF_BLOCK_SIZE;
        unsigned int dwCrc = 0;
        crc.GetBuffCrc32(pbyPiece + nAt, static_cast<int>(nBlock), &dwCrc);
        *pdwSum += dwCrc;
    }
}

// Sums the register CRC of each full 1024-byte block (the last one shorter) from the current
// position to the end, reading large pieces of whole blocks. False on a read error.
bool SumBlocks(int nFd, unsigned int* pdwSum)
{
    static_assert(fdio::COPY_PIECE_SIZE % DEF_BLOCK_SIZE == 0, "pieces hold whole blocks");
    CVTCrc32 crc;
    unsigned char byPiece[fdio::COPY_PIECE_SIZE];
    unsigned int dwSum = 0;
    for (;;) {
        long n = fdio::ReadFull(nFd, byPiece, sizeof(byPiece));
        if (n < 0)
            return false;
        SumPieceBlocks(crc, byPiece, static_cast<size_t>(n), &dwSum);
        if (static_cast<size_t>(n) < sizeof(byPiece))
            break;
    }
    *pdwSum = dwSum;
    return true;
}

// The decimal number written as "%d%02d" of a major and a minor byte (17, 5 give 1705).
long VersionNumber(uint8_t byMajor, uint8_t byMinor)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "%d%02d", byMajor, byMinor);
    return strtol(szText, nullptr, 10);
}

// Gives an entry of a folder being emptied UPDATE_MODE_FOLDER (links are not followed) and removes it.
void RemoveFolderEntry(const char* pszPath)
{
    struct stat st;
    if (lstat(pszPath, &st) != 0)
        return;
    if (!S_ISLNK(st.st_mode))
        chmod(pszPath, UPDATE_MODE_FOLDER);
    remove(pszPath);
}

// The payload after its 90 scrambled bytes is copied unchanged; the copy ends at the payload's
// length or at the end of the file. False on a read error or a short write.
bool CopyPlainRest(int nIn, int nOut, long long nRemaining)
{
    char byBlock[fdio::COPY_PIECE_SIZE];
    while (nRemaining > 0) {
        size_t nWant = nRemaining < static_cast<long long>(sizeof(byBlock)) ? static_cast<size_t>(nRemaining) : sizeof(byBlock);
        long n = fdio::ReadFull(nIn, byBlock, nWant);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!fdio::WriteAll(nOut, byBlock, static_cast<size_t>(n)))
            return false;
        nRemaining -= n;
        if (static_cast<size_t>(n) < nWant)
            return true;
    }
    return true;
}

} // namespace

CDefFile::CDefFile(unsigned int dwUpdateId, const tagVTVERINFO* pInstalledVer)
    : m_hFile(-1), m_dwUpdateId(dwUpdateId), m_bReady(0)
{
    memset(m_szOpenPath, 0, sizeof(m_szOpenPath));
    memset(&m_InstalledVer, 0, sizeof(m_InstalledVer));
    if (pInstalledVer)
        memcpy(&m_InstalledVer, pInstalledVer, sizeof(m_InstalledVer));
    memset(m_szDefFileName, 0, sizeof(m_szDefFileName));
    memset(m_szLocalFilePath, 0, sizeof(m_szLocalFilePath));
    memset(&m_Header, 0, sizeof(m_Header));
}

CDefFile::~CDefFile()
{
    CloseFile();
}

int CDefFile::OpenFile(const char* pszPath)
{
    if (!pszPath)
        return 0;
    if (m_hFile != -1)
        CloseFile();
    if (!StoreText(m_szOpenPath, pszPath))
        return 0;
    m_hFile = fdio::OpenRegularForRead(m_szOpenPath);
    return m_hFile != -1 ? 1 : 0;
}

int CDefFile::CloseFile()
{
    if (m_hFile == -1)
        return 0;
    close(m_hFile);
    m_hFile = -1;
    return 1;
}

int CDefFile::ReadHeader(tagDEF_HEADER* pHeader)
{
    if (!pHeader || m_hFile == -1)
        return 0;
    if (lseek(m_hFile, 0, SEEK_SET) != 0)
        return 0;
    return fdio::ReadFull(m_hFile, pHeader, sizeof(*pHeader)) == DEF_HEADER_SIZE ? 1 : 0;
}

int CDefFile::EncryptBuffer(char* pBuffer, int nKey, int nLength)
{
    if (!pBuffer || nLength <= 0)
        return 0;
    const char chKey = static_cast<char>(nKey & 0xFF);
    for (int i = 0; i < nLength; ++i)
        pBuffer[i] ^= chKey;
    return nLength;
}

unsigned int CDefFile::CalculateChecksum()
{
    off_t nStart = lseek(m_hFile, 0, SEEK_CUR);
    if (nStart < 0)
        return 0;
    unsigned int dwSum = 0;
    SumBlocks(m_hFile, &dwSum);
    lseek(m_hFile, nStart, SEEK_SET);
    return dwSum;
}

int CDefFile::ValidateChecksum()
{
    memset(&m_Header, 0, sizeof(m_Header));
    if (!ReadHeader(&m_Header))
        return 0;
    unsigned int dwSum = 0;
    if (!SumBlocks(m_hFile, &dwSum))
        return 0;
    return dwSum == m_Header.dwChecksum ? 1 : 0;
}

int CDefFile::GetHeader(const char* pszPath)
{
    if (!OpenFile(pszPath))
        return DEF_HEADER_INVALID;
    int bValid = ValidateChecksum();
    CloseFile();
    if (!bValid)
        return DEF_HEADER_INVALID;
    const uint32_t dwSignature = m_Header.dwSignature;
    if (dwSignature == DEF_SIGNATURE_B146 || dwSignature == DEF_SIGNATURE_B145)
        return DEF_HEADER_NOT_APPLIED;
    if (dwSignature == DEF_SIGNATURE_DFDF || dwSignature == DEF_SIGNATURE_DEDF)
        return DEF_HEADER_APPLICABLE;
    return DEF_HEADER_INVALID;
}

int CDefFile::GetArjFile(const char* pszArchivePath)
{
    tagDEF_HEADER header;
    if (!pszArchivePath || m_hFile == -1 || !ReadHeader(&header))
        return 0;
    int nOut = fdio::OpenRegular(pszArchivePath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, UPDATE_MODE_PRIVATE);
    if (nOut < 0)
        return 0;
    struct stat st;
    long long nPayload = fstat(m_hFile, &st) == 0 ? static_cast<long long>(st.st_size) - DEF_HEADER_SIZE : 0;
    char byScrambled[DEF_SCRAMBLED_SIZE];
    bool bOk = nPayload > 0 && fdio::ReadFull(m_hFile, byScrambled, sizeof(byScrambled)) == DEF_SCRAMBLED_SIZE;
    if (bOk) {
        EncryptBuffer(byScrambled, UPDATE_PAYLOAD_KEY, DEF_SCRAMBLED_SIZE);
        bOk = fdio::WriteAll(nOut, byScrambled, sizeof(byScrambled)) &&
              CopyPlainRest(m_hFile, nOut, nPayload - DEF_SCRAMBLED_SIZE);
    }
    // Not flushed: the archive is only read by the unpacking that follows and then deleted.
    bOk = (close(nOut) == 0) && bOk;
    return bOk ? 1 : 0;
}

int CDefFile::ExtractFromFile(const char* pszArchivePath, const char* pszFolder)
{
    if (!pszArchivePath || !pszFolder)
        return 0;
    return ExtractArj(pszArchivePath, pszFolder);
}

int CDefFile::ExtractDef(const char* pszFolder)
{
    if (!pszFolder || pszFolder[0] == '\0')
        return 0;
    char szArchive[DEF_PATH_SIZE];
    int n = snprintf(szArchive, sizeof(szArchive), "%s%c%s", pszFolder, '/', DEF_ARCHIVE_NAME);
    if (n < 0 || n >= DEF_PATH_SIZE)
        return 0;
    if (!GetArjFile(szArchive)) {
        CleanFolder(pszFolder);
        return 0;
    }
    int bExtracted = ExtractFromFile(szArchive, pszFolder);
    DeleteFile(szArchive);
    if (!bExtracted) {
        CleanFolder(pszFolder);
        return 0;
    }
    return 1;
}

int CDefFile::CleanFolder(const char* pszFolder)
{
    DIR* pDir = pszFolder ? opendir(pszFolder) : nullptr;
    if (!pDir)
        return 0;
    int nResult = 1;
    for (;;) {
        errno = 0;
        struct dirent* pEntry = readdir(pDir);
        if (!pEntry) {
            nResult = errno == 0 ? 1 : 0;
            break;
        }
        char szPath[DEF_PATH_SIZE];
        if (pEntry->d_name[0] != '.' && JoinPath(szPath, sizeof(szPath), pszFolder, pEntry->d_name))
            RemoveFolderEntry(szPath);
    }
    closedir(pDir);
    return nResult;
}

int CDefFile::SetDefFilePath(const char* pszName)
{
    if (!pszName)
        return 0;
    return StoreText(m_szDefFileName, pszName) ? 1 : 0;
}

int CDefFile::SetLocalFilePath(const char* pszFolder)
{
    char szPath[DEF_PATH_SIZE];
    // An empty folder is refused: the file is looked for in the download folder, never the working one.
    if (pszFolder == nullptr || pszFolder[0] == '\0' || !JoinPath(szPath, sizeof(szPath), pszFolder, m_szDefFileName))
        return 0;
    memcpy(m_szLocalFilePath, szPath, sizeof(szPath));
    return 1;
}

int CDefFile::CheckVersion(const char* /*pszVersion*/, const tagVTSYSTEMTIME* /*pInstalledDate*/,
                           const tagVTSYSTEMTIME* /*pTypeDate*/)
{
    const long nInstalled = VersionNumber(static_cast<uint8_t>(m_InstalledVer.nMajor & 0xFF),
                                          static_cast<uint8_t>(m_InstalledVer.nMinor & 0xFF));
    if (VersionNumber(m_Header.byFromMajor, m_Header.byFromMinor) > nInstalled)
        return DEF_VERSION_NEEDS_NEWER;
    if (VersionNumber(m_Header.byToMajor, m_Header.byToMinor) < nInstalled)
        return DEF_VERSION_OUTDATED;
    const time_t tFile = LocalTimeOfDate(GetVDBDate());
    const time_t tInstalled = LocalTimeOfDate(m_InstalledVer.stDate);
    if (difftime(tInstalled, tFile) > 0)
        return DEF_VERSION_OUTDATED;
    return DEF_VERSION_FITS;
}

int CDefFile::IsRestartRequired()
{
    const bool bKind = m_Header.byKind == 'j' || m_Header.byKind == 'i';
    return bKind && m_Header.bRestart != 0 ? 1 : 0;
}

int CDefFile::IsOutBreakUpdate()
{
    return 0;
}

tagVTSYSTEMTIME CDefFile::GetVDBDate()
{
    tagVTSYSTEMTIME stDate;
    memset(&stDate, 0, sizeof(stDate));
    stDate.wYear = m_Header.wYear;
    stDate.wMonth = m_Header.byMonth;
    stDate.wDay = m_Header.byDay;
    stDate.wHour = m_Header.byHour;
    stDate.wMinute = m_Header.byMinute;
    stDate.wSecond = m_Header.bySecond;
    return stDate;
}

CNewLatestINXDefFile::CNewLatestINXDefFile(unsigned int dwUpdateId, const tagVTVERINFO* pInstalledVer)
    : CDefFile(dwUpdateId, pInstalledVer)
{
}

CNewLatestINXDefFile::~CNewLatestINXDefFile()
{
    CloseFile();
}

int CNewLatestINXDefFile::GetHeader(const char* pszPath)
{
    if (!OpenFile(pszPath))
        return DEF_HEADER_INVALID;
    char byMagic[4];
    bool bMagic = lseek(m_hFile, 0, SEEK_SET) == 0 && fdio::ReadFull(m_hFile, byMagic, sizeof(byMagic)) == 4 &&
                  memcmp(byMagic, DEF_INX_MAGIC, sizeof(byMagic)) == 0;
    if (bMagic)
        memset(&m_Header, 0, sizeof(m_Header));
    CloseFile();
    return bMagic ? DEF_HEADER_APPLICABLE : DEF_HEADER_INVALID;
}

int CNewLatestINXDefFile::ExtractDef(const char* pszFolder)
{
    char szTarget[DEF_PATH_SIZE];
    // An empty folder is refused: the copy goes into the extraction folder, never the working one.
    if (pszFolder == nullptr || pszFolder[0] == '\0' || !JoinPath(szTarget, sizeof(szTarget), pszFolder, DEF_INX_NAME))
        return 0;
    if (GetFileType(szTarget) == 1)
        chmod(szTarget, UPDATE_MODE_FILE);
    return ReplaceWithFlushedCopy(m_szOpenPath, szTarget) ? 1 : 0;
}

int CNewLatestINXDefFile::CheckVersion(const char* /*pszVersion*/, const tagVTSYSTEMTIME* /*pInstalledDate*/,
                                       const tagVTSYSTEMTIME* /*pTypeDate*/)
{
    return DEF_VERSION_FITS;
}

int CNewLatestINXDefFile::IsRestartRequired()
{
    return 0;
}

int CNewLatestINXDefFile::IsOutBreakUpdate()
{
    return 1;
}

tagVTSYSTEMTIME CNewLatestINXDefFile::GetVDBDate()
{
    return m_InstalledVer.stDate;
}
