// Update types and "updtconf.dat": the stream objects and their definition files, and the reader,
// writer and list functions of the configuration file.
#include "updtconf.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "crc32.h"
#include "deffile.h"
#include "fdio.h"
#include "fileop.h"
#include "linklist.h"
#include "update_config.h"

namespace {

constexpr size_t kMaxFileBytes = UPDTCONF_HEADER_SIZE + static_cast<size_t>(UPDTCONF_RECORD_SIZE) * UPDTCONF_MAX_RECORDS;
constexpr int kPathSize = 1024;           // paths of the configuration file and its temporary copy
constexpr char kTempSuffix[] = ".XXXXXX"; // mkstemp pattern after the configuration file's path

// Copies the text into a buffer of UPDTYPE_TEXT_SIZE bytes; false (buffer emptied) when it does not fit.
bool StoreText(char* pszOut, const char* pszText)
{
    int n = snprintf(pszOut, UPDTYPE_TEXT_SIZE, "%s", pszText);
    if (n < 0 || n >= UPDTYPE_TEXT_SIZE) {
        pszOut[0] = '\0';
        return false;
    }
    return true;
}

// Register CRC of the stored record bytes; false when the checksum call fails.
bool RecordsChecksum(const unsigned char* pbyRecords, size_t nLen, uint32_t* pdwCrc)
{
    CVTCrc32 crc;
    unsigned int dwCrc = 0;
    if (!crc.GetBuffCrc32(pbyRecords, static_cast<int>(nLen), &dwCrc))
        return false;
    *pdwCrc = dwCrc;
    return true;
}

// The record count the header promises when the signature, count and file size agree; else 0.
uint32_t CheckedRecordCount(int nFd, const tagUPDATECONFIG_HEADER& header)
{
    struct stat st;
    if (memcmp(header.szSignature, UPDTCONF_SIGNATURE, sizeof header.szSignature) != 0 ||
        header.nRecords < 1 || header.nRecords > UPDTCONF_MAX_RECORDS || fstat(nFd, &st) != 0)
        return 0;
    off_t nExpected = UPDTCONF_HEADER_SIZE + static_cast<off_t>(UPDTCONF_RECORD_SIZE) * header.nRecords;
    return st.st_size == nExpected ? header.nRecords : 0;
}

// Unscrambles the stored records into the list, giving each its position; a folder field without
// a terminator or a failed insertion fails.
bool InsertRecords(unsigned char* pbyRecords, uint32_t nRecords, CLinkList& list)
{
    for (uint32_t i = 0; i < nRecords; ++i) {
        unsigned char* pbyStored = pbyRecords + static_cast<size_t>(i) * UPDTCONF_RECORD_SIZE;
        tagUPDATECONFIG_INFO record;
        memset(&record, 0, sizeof record);
        UpdConfnDecrypt(pbyStored, UPDTCONF_RECORD_SIZE);
        memcpy(&record, pbyStored, UPDTCONF_RECORD_SIZE);
        record.nIndex = static_cast<int>(i);
        int nPosition = 0;
        if (memchr(record.szFolder, '\0', sizeof record.szFolder) == nullptr || !list.Insert(&record, &nPosition))
            return false;
    }
    return true;
}

// Reads, checks and lists the records of an open configuration file.
bool ReadRecords(int nFd, CLinkList& list)
{
    tagUPDATECONFIG_HEADER header;
    if (fdio::ReadFull(nFd, &header, sizeof header) != static_cast<ssize_t>(sizeof header))
        return false;
    uint32_t nRecords = CheckedRecordCount(nFd, header);
    size_t nBytes = static_cast<size_t>(nRecords) * UPDTCONF_RECORD_SIZE;
    unsigned char* pbyRecords = nRecords != 0 ? new (std::nothrow) unsigned char[nBytes] : nullptr;
    if (pbyRecords == nullptr)
        return false;
    uint32_t dwCrc = 0;
    bool bOk = fdio::ReadFull(nFd, pbyRecords, nBytes) == static_cast<ssize_t>(nBytes) &&
               RecordsChecksum(pbyRecords, nBytes, &dwCrc) && dwCrc == header.dwChecksum &&
               InsertRecords(pbyRecords, nRecords, list);
    delete[] pbyRecords;
    return bOk;
}

// Number of records of the list, stopping once it exceeds the most a file holds.
size_t CountRecords(const tagUPDATECONFIG_INFO* pHead)
{
    size_t n = 0;
    for (const tagUPDATECONFIG_INFO* p = pHead; p != nullptr && n <= UPDTCONF_MAX_RECORDS; p = p->pNext)
        ++n;
    return n;
}

// The whole stored file of the records into pbyOut (room for 12 + 540 * nRecords bytes).
bool BuildFileBytes(const tagUPDATECONFIG_INFO* pHead, size_t nRecords, unsigned char* pbyOut)
{
    unsigned char* pbyRecords = pbyOut + UPDTCONF_HEADER_SIZE;
    size_t i = 0;
    for (const tagUPDATECONFIG_INFO* p = pHead; p != nullptr && i < nRecords; p = p->pNext, ++i) {
        unsigned char* pbyStored = pbyRecords + i * UPDTCONF_RECORD_SIZE;
        memcpy(pbyStored, p, UPDTCONF_RECORD_SIZE);
        UpdConfnEncrypt(pbyStored, UPDTCONF_RECORD_SIZE);
    }
    tagUPDATECONFIG_HEADER header;
    memcpy(header.szSignature, UPDTCONF_SIGNATURE, sizeof header.szSignature);
    header.nRecords = static_cast<uint32_t>(nRecords);
    if (!RecordsChecksum(pbyRecords, nRecords * UPDTCONF_RECORD_SIZE, &header.dwChecksum))
        return false;
    memcpy(pbyOut, &header, sizeof header);
    return true;
}

// Flushes the folder that holds the path, so a rename in it survives a power loss.
bool SyncParentFolder(const char* pszPath)
{
    char szFolder[kPathSize];
    const char* pszSlash = strrchr(pszPath, '/');
    size_t nLen = pszSlash == nullptr ? 0 : static_cast<size_t>(pszSlash - pszPath);
    if (pszSlash == nullptr)
        snprintf(szFolder, sizeof szFolder, ".");
    else
        snprintf(szFolder, sizeof szFolder, "%.*s", static_cast<int>(nLen == 0 ? 1 : nLen), pszPath);
    return SyncFolder(szFolder);
}

// True for a letter or digit, the characters mkstemp puts in place of the pattern's "X"s.
bool IsTempNameChar(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// True when pszName is a temporary copy's name of the file named pszBase: the name, "." and six
// letters or digits.
bool IsTempNameOf(const char* pszName, const char* pszBase)
{
    size_t nBase = strlen(pszBase);
    const size_t nRandom = sizeof(kTempSuffix) - 2; // the "X"s after the "."
    if (strncmp(pszName, pszBase, nBase) != 0 || pszName[nBase] != '.' || strlen(pszName) != nBase + 1 + nRandom)
        return false;
    for (const char* p = pszName + nBase + 1; *p != '\0'; ++p) {
        if (!IsTempNameChar(*p))
            return false;
    }
    return true;
}

// Splits the path into its folder ("." for a bare name) and its last name; false when it does not fit.
bool SplitPath(const char* pszPath, char (&szFolder)[kPathSize], const char** ppszName)
{
    const char* pszSlash = strrchr(pszPath, '/');
    *ppszName = pszSlash == nullptr ? pszPath : pszSlash + 1;
    int nFolder = pszSlash == nullptr ? 1 : static_cast<int>(pszSlash == pszPath ? 1 : pszSlash - pszPath);
    int n = snprintf(szFolder, sizeof szFolder, "%.*s", nFolder, pszSlash == nullptr ? "." : pszPath);
    return n > 0 && n < static_cast<int>(sizeof szFolder);
}

// Writes the bytes to a new temporary file beside the path, flushes it and renames it over the path.
bool ReplaceFile(const char* pszPath, const unsigned char* pbyBytes, size_t nLen)
{
    RemoveUpdateConfigLeftovers(pszPath);
    char szTemp[kPathSize];
    int n = snprintf(szTemp, sizeof szTemp, "%s%s", pszPath, kTempSuffix);
    if (n < 0 || n >= static_cast<int>(sizeof szTemp))
        return false;
    int nFd = mkostemp(szTemp, O_CLOEXEC);
    if (nFd < 0)
        return false;
    bool bWritten = fchmod(nFd, UPDATE_MODE_PRIVATE) == 0 && fdio::WriteAll(nFd, pbyBytes, nLen) && fsync(nFd) == 0;
    bWritten = close(nFd) == 0 && bWritten;
    if (!bWritten || rename(szTemp, pszPath) != 0) {
        unlink(szTemp);
        return false;
    }
    return SyncParentFolder(pszPath);
}

} // namespace

CNorvikUpdateType::CNorvikUpdateType()
    : m_bPatchVersion(0), m_bSelected(0), m_bHasIndex(0), m_bIndexValid(0), m_nUpdateId(0), m_nUpdateType(0),
      m_nDefFiles(0), m_ppDefFiles(nullptr), m_nDefFileType(0), m_nIndexFileType(0), m_bConnectionCheck(0)
{
    m_szStampName[0] = m_szIndexName[0] = m_szUrl[0] = m_szFolder[0] = '\0';
}

CNorvikUpdateType::~CNorvikUpdateType() { ReleaseDefFiles(); }

void CNorvikUpdateType::SetData(unsigned int nUpdateId, unsigned int nUpdateType, const char* pszFolder,
                                int bConnectionCheck, int bPatchVersion)
{
    m_nUpdateId = nUpdateId;
    snprintf(m_szStampName, sizeof m_szStampName, "%08x_%s", nUpdateId, INDEX_STAMP_SUFFIX);
    snprintf(m_szIndexName, sizeof m_szIndexName, "%08x_%s", nUpdateId, INDEX_DAT_SUFFIX);
    SetCommon(pszFolder, nUpdateType, bConnectionCheck, bPatchVersion);
    if (nUpdateType == UPDATE_TYPE_INCREMENTAL || nUpdateType == UPDATE_TYPE_INDEXED) {
        m_nIndexFileType = nUpdateType == UPDATE_TYPE_INCREMENTAL ? INDEX_FILE_TYPE_DBDF : INDEX_FILE_TYPE_DCDF;
        m_nDefFileType = DEF_FILE_TYPE_STANDARD;
    } else if (nUpdateType == UPDATE_TYPE_INDEXED_EX) {
        m_nIndexFileType = INDEX_FILE_TYPE_DDDF;
        m_nDefFileType = DEF_FILE_TYPE_EXTENDED;
    }
    m_bHasIndex = 1;
}

void CNorvikUpdateType::SetCommon(const char* pszFolder, unsigned int nUpdateType, int bConnectionCheck,
                                  int bPatchVersion)
{
    SetFolder(pszFolder);
    m_nUpdateType = nUpdateType;
    m_bConnectionCheck = bConnectionCheck;
    m_bPatchVersion = bPatchVersion;
}

unsigned int CNorvikUpdateType::GetUpdateId() { return m_nUpdateId; }

unsigned int CNorvikUpdateType::GetUpdateType() { return m_nUpdateType; }

unsigned int CNorvikUpdateType::GetIndexDatFileType() { return m_nIndexFileType; }

unsigned int CNorvikUpdateType::GetDefinitionFileType() { return m_nDefFileType; }

void CNorvikUpdateType::SetFolder(const char* pszFolder)
{
    m_szFolder[0] = '\0';
    if (pszFolder == nullptr || !UpdateFolderFits(pszFolder))
        return;
    StoreText(m_szFolder, pszFolder[0] == '/' ? pszFolder + 1 : pszFolder);
}

void CNorvikUpdateType::SetUrl(const char* pszUrl, int nMode)
{
    m_szUrl[0] = '\0';
    if (pszUrl == nullptr || !StoreText(m_szUrl, pszUrl))
        return;
    size_t nLen = strlen(m_szUrl);
    bool bSlash = nLen > 0 && m_szUrl[nLen - 1] == '/';
    if (nMode != 0) {
        if (bSlash)
            m_szUrl[nLen - 1] = '\0';
        return;
    }
    char szJoined[UPDTYPE_TEXT_SIZE];
    int n = snprintf(szJoined, sizeof szJoined, "%s%s%s", m_szUrl, bSlash ? "" : "/", m_szFolder);
    if (n < 0 || n >= static_cast<int>(sizeof szJoined))
        m_szUrl[0] = '\0';
    else
        memcpy(m_szUrl, szJoined, static_cast<size_t>(n) + 1);
}

const char* CNorvikUpdateType::GetUrl() { return m_szUrl; }

const char* CNorvikUpdateType::GetFolder() { return m_szFolder; }

int CNorvikUpdateType::UseForConnectionCheck() { return m_bConnectionCheck; }

int CNorvikUpdateType::UseForPatchVersion() { return m_bPatchVersion; }

int CNorvikUpdateType::AddDefinitionFileNameEntry(const char* pszFileName, const tagINDEX_ENTRY*,
                                                  const tagVTVERINFO* pVerInfo)
{
    if (pszFileName == nullptr)
        return 0;
    return AppendDefFile(new (std::nothrow) CDefFile(m_nUpdateId, pVerInfo), pszFileName);
}

int CNorvikUpdateType::AppendDefFile(CDefFile* pDefFile, const char* pszFileName)
{
    if (pDefFile == nullptr)
        return 0;
    CDefFile** ppGrown = pDefFile->SetDefFilePath(pszFileName) ? new (std::nothrow) CDefFile*[m_nDefFiles + 1] : nullptr;
    if (ppGrown == nullptr) {
        delete pDefFile;
        return 0;
    }
    for (uint32_t i = 0; i < m_nDefFiles; ++i)
        ppGrown[i] = m_ppDefFiles[i];
    ppGrown[m_nDefFiles] = pDefFile;
    delete[] m_ppDefFiles;
    m_ppDefFiles = ppGrown;
    ++m_nDefFiles;
    return 1;
}

unsigned int CNorvikUpdateType::GetDefinitionFileCount() { return m_nDefFiles; }

CDefFile* CNorvikUpdateType::GetDefFileObject(unsigned int nIndex)
{
    return nIndex < m_nDefFiles ? m_ppDefFiles[nIndex] : nullptr;
}

void CNorvikUpdateType::ReleaseDefFiles()
{
    for (uint32_t i = 0; i < m_nDefFiles; ++i)
        delete m_ppDefFiles[i];
    delete[] m_ppDefFiles;
    m_ppDefFiles = nullptr;
    m_nDefFiles = 0;
}

CNorvkOutbreakUpdateType::CNorvkOutbreakUpdateType() {}

CNorvkOutbreakUpdateType::~CNorvkOutbreakUpdateType() { ReleaseDefFiles(); }

void CNorvkOutbreakUpdateType::SetData(unsigned int, unsigned int nUpdateType, const char* pszFolder,
                                       int bConnectionCheck, int bPatchVersion)
{
    m_nUpdateId = 0;
    snprintf(m_szStampName, sizeof m_szStampName, "%s", UPDTYPE_OUTBREAK_STAMP_NAME);
    m_szIndexName[0] = '\0';
    SetCommon(pszFolder, nUpdateType, bConnectionCheck, bPatchVersion);
    m_nIndexFileType = 0;
    m_nDefFileType = DEF_FILE_TYPE_OUTBREAK;
    m_bHasIndex = 0;
}

int CNorvkOutbreakUpdateType::AddDefinitionFileNameEntry(const char* pszFileName, const tagINDEX_ENTRY*,
                                                         const tagVTVERINFO* pVerInfo)
{
    if (pszFileName == nullptr)
        return 0;
    return AppendDefFile(new (std::nothrow) CNewLatestINXDefFile(m_nUpdateId, pVerInfo), pszFileName);
}

bool UpdateFolderFits(const char* pszFolder, size_t nSize)
{
    if (pszFolder == nullptr)
        return false;
    size_t nLen = strnlen(pszFolder, nSize);
    if (nLen == nSize)
        return false;
    size_t nStored = nLen > 0 && pszFolder[0] == '/' ? nLen - 1 : nLen;
    return nStored < static_cast<size_t>(UPDTYPE_TEXT_SIZE);
}

unsigned char ReadUpdateConfigData(const char* pszPath, tagUPDATECONFIG_INFO** ppHead)
{
    if (pszPath == nullptr || ppHead == nullptr)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return 0;
    CLinkList list;
    bool bRead = ReadRecords(nFd, list);
    bRead = close(nFd) == 0 && bRead;
    if (!bRead) {
        list.FreeList();
        return 0;
    }
    *ppHead = list.GetHead();
    return 1;
}

int WriteUpdateConfigData(const char* pszPath, tagUPDATECONFIG_INFO* pHead)
{
    size_t nRecords = CountRecords(pHead);
    if (pszPath == nullptr || nRecords == 0 || nRecords > UPDTCONF_MAX_RECORDS)
        return 0;
    size_t nLen = UPDTCONF_HEADER_SIZE + nRecords * UPDTCONF_RECORD_SIZE;
    unsigned char* pbyBytes = new (std::nothrow) unsigned char[kMaxFileBytes];
    if (pbyBytes == nullptr)
        return 0;
    bool bWritten = BuildFileBytes(pHead, nRecords, pbyBytes) && ReplaceFile(pszPath, pbyBytes, nLen);
    delete[] pbyBytes;
    return bWritten ? 1 : 0;
}

void RemoveUpdateConfigLeftovers(const char* pszPath)
{
    char szFolder[kPathSize];
    const char* pszName = nullptr;
    if (pszPath == nullptr || !SplitPath(pszPath, szFolder, &pszName) || *pszName == '\0')
        return;
    int nFd = open(szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = nFd >= 0 ? fdopendir(nFd) : nullptr;
    if (pDir == nullptr) {
        if (nFd >= 0)
            (void)close(nFd);
        return;
    }
    // unlinkat without AT_REMOVEDIR leaves a folder of that name alone; a link goes, not its target.
    for (dirent* pEntry = readdir(pDir); pEntry != nullptr; pEntry = readdir(pDir)) {
        if (IsTempNameOf(pEntry->d_name, pszName))
            (void)unlinkat(nFd, pEntry->d_name, 0);
    }
    (void)closedir(pDir);
}

int DeleteRecord(tagUPDATECONFIG_INFO** ppHead, int nPosition)
{
    if (ppHead == nullptr)
        return 0;
    for (tagUPDATECONFIG_INFO** ppLink = ppHead; *ppLink != nullptr; ppLink = &(*ppLink)->pNext) {
        tagUPDATECONFIG_INFO* pRecord = *ppLink;
        if (pRecord->nIndex == nPosition) {
            *ppLink = pRecord->pNext;
            delete pRecord;
            return 1;
        }
    }
    return 0;
}

int FreeUpdateConfigDataList(tagUPDATECONFIG_INFO** ppHead)
{
    if (ppHead == nullptr || *ppHead == nullptr)
        return 0;
    for (tagUPDATECONFIG_INFO* p = *ppHead; p != nullptr;) {
        tagUPDATECONFIG_INFO* pNext = p->pNext;
        delete p;
        p = pNext;
    }
    return 1;
}

int UpdConfnEncrypt(unsigned char* pbyBuffer, int nLength)
{
    if (pbyBuffer == nullptr || nLength <= 0)
        return 0;
    for (int i = 0; i < nLength; ++i)
        pbyBuffer[i] = static_cast<unsigned char>((pbyBuffer[i] << 4) | (pbyBuffer[i] >> 4));
    return nLength;
}

int UpdConfnDecrypt(unsigned char* pbyBuffer, int nLength) { return UpdConfnEncrypt(pbyBuffer, nLength); }
