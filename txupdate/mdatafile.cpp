// The scheme shared by "bkmdata.dat" and "rbmdata.dat": positioned reads and writes, scrambled records,
// the records checksum in the header and the stored record count in the block after it.
#include "mdatafile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc32.h"
#include "fdio.h"
#include "global.h"
#include "update_config.h"
#include "vtencdec.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the metadata files are little-endian");

// Largest header, block or record of either format.
constexpr size_t MDATA_MAX_PART = 512;
// Size of the name field of both record formats.
constexpr size_t MDATA_NAME_SIZE = 260;
// Bytes of the record area read at once by the validation pass (rounded down to whole records).
constexpr size_t MDATA_SCAN_SIZE = 64 * 1024;

void TmToDiskTime(const tm& stTm, tagTXUPD_BROKENDOWN_TIME* pOut)
{
    memset(pOut, 0, sizeof(*pOut));
    pOut->nSec = stTm.tm_sec;
    pOut->nMin = stTm.tm_min;
    pOut->nHour = stTm.tm_hour;
    pOut->nMday = stTm.tm_mday;
    pOut->nMon = stTm.tm_mon;
    pOut->nYear = stTm.tm_year;
    pOut->nWday = stTm.tm_wday;
    pOut->nYday = stTm.tm_yday;
    pOut->nIsDst = stTm.tm_isdst;
    pOut->llGmtOff = stTm.tm_gmtoff;
}

void ZeroDiskTimeReserved(tagTXUPD_BROKENDOWN_TIME* pTime)
{
    pTime->nReserved1 = 0;
    memset(pTime->byReserved2, 0, sizeof(pTime->byReserved2));
}

void DiskTimeToTm(const tagTXUPD_BROKENDOWN_TIME& stTime, tm* pOut)
{
    memset(pOut, 0, sizeof(*pOut));
    pOut->tm_sec = stTime.nSec;
    pOut->tm_min = stTime.nMin;
    pOut->tm_hour = stTime.nHour;
    pOut->tm_mday = stTime.nMday;
    pOut->tm_mon = stTime.nMon;
    pOut->tm_year = stTime.nYear;
    pOut->tm_wday = stTime.nWday;
    pOut->tm_yday = stTime.nYday;
    pOut->tm_isdst = stTime.nIsDst;
    pOut->tm_gmtoff = stTime.llGmtOff;
}

bool IsSameDiskTime(const tagTXUPD_BROKENDOWN_TIME& stFirst, const tagTXUPD_BROKENDOWN_TIME& stSecond)
{
    return stFirst.nSec == stSecond.nSec && stFirst.nMin == stSecond.nMin && stFirst.nHour == stSecond.nHour &&
           stFirst.nMday == stSecond.nMday && stFirst.nMon == stSecond.nMon && stFirst.nYear == stSecond.nYear &&
           stFirst.nWday == stSecond.nWday && stFirst.nYday == stSecond.nYday &&
           stFirst.nIsDst == stSecond.nIsDst && stFirst.llGmtOff == stSecond.llGmtOff;
}

bool IsValidRecordName(const char* pszName, size_t nFieldSize)
{
    if (pszName == nullptr)
        return false;
    size_t nLen = strnlen(pszName, nFieldSize);
    if (nLen == 0 || nLen == nFieldSize || memchr(pszName, '/', nLen) != nullptr)
        return false;
    return strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0;
}

// True when all nSize bytes were read at nOffset.
static bool ReadExactAt(int nFd, off_t nOffset, void* pBuffer, size_t nSize)
{
    return fdio::ReadFullAt(nFd, nOffset, pBuffer, nSize) == static_cast<ssize_t>(nSize);
}

// Offset of record dwIndex.
static off_t RecordOffset(const tagMDATA_LAYOUT& stLayout, unsigned int dwIndex)
{
    return static_cast<off_t>(stLayout.dwRecordsOffset) + static_cast<off_t>(dwIndex) * stLayout.dwRecordSize;
}

// ---- Name index ----

std::string FoldedName(const char* pszName)
{
    std::string strFolded(pszName);
    for (char& ch : strFolded)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return strFolded;
}

void CMDataIndex::Reset() noexcept
{
    m_bOn = false;
    m_dwChecksum = 0;
    m_vecNames.clear();
    m_mapFirst.clear();
}

void CMDataIndex::StartEmpty() noexcept
{
    Reset();
    m_bOn = true;
}

void CMDataIndex::AddName(const char* pszField, size_t nFieldSize) noexcept
{
    if (!m_bOn)
        return;
    try {
        unsigned int dwIndex = Count();
        m_vecNames.push_back(IsValidRecordName(pszField, nFieldSize) ? FoldedName(pszField) : std::string());
        if (!m_vecNames.back().empty())
            m_mapFirst.emplace(m_vecNames.back(), dwIndex); // keeps an earlier record of the name
    } catch (...) {
        Reset();
    }
}

void CMDataIndex::RebuildFirst()
{
    m_mapFirst.clear();
    for (unsigned int i = 0; i < Count(); ++i)
        if (!m_vecNames[i].empty())
            m_mapFirst.emplace(m_vecNames[i], i);
}

void CMDataIndex::Store(unsigned int dwIndex, const char* pszName, unsigned int dwChecksum) noexcept
{
    if (!m_bOn || dwIndex > Count())
        return Reset();
    m_dwChecksum = dwChecksum;
    if (dwIndex == Count())
        return AddName(pszName, MDATA_NAME_SIZE);
    try {
        std::string strFolded = FoldedName(pszName);
        if (strFolded == m_vecNames[dwIndex])
            return;
        m_vecNames[dwIndex].swap(strFolded);
        RebuildFirst(); // a renamed record: another one may now be the first of either name
    } catch (...) {
        Reset();
    }
}

int CMDataIndex::FindFirst(const char* pszName, unsigned int* pdwIndex) noexcept
{
    if (!m_bOn)
        return -1;
    try {
        auto it = m_mapFirst.find(FoldedName(pszName));
        if (it == m_mapFirst.end())
            return 0;
        *pdwIndex = it->second;
        return 1;
    } catch (...) {
        Reset();
        return -1;
    }
}

// ---- Validation ----

// Reads the record area to its end in pieces of whole records: the CRC-32 of every byte into *pdwCrc
// and, with pIndex, every whole record's name (a file ending inside a record turns it off).
static bool ScanRecordArea(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, unsigned int* pdwCrc)
{
    unsigned char abyPiece[MDATA_SCAN_SIZE];
    const size_t nPiece = MDATA_SCAN_SIZE / stLayout.dwRecordSize * stLayout.dwRecordSize;
    unsigned int dwCrc = 0;
    for (off_t nOffset = stLayout.dwRecordsOffset;; nOffset += static_cast<off_t>(nPiece)) {
        ssize_t nRead = fdio::ReadFullAt(nFd, nOffset, abyPiece, nPiece);
        if (nRead < 0)
            return false;
        dwCrc = ExtendCrc32(dwCrc, abyPiece, static_cast<size_t>(nRead));
        for (size_t nAt = 0; pIndex != nullptr && nAt + stLayout.dwRecordSize <= static_cast<size_t>(nRead);
             nAt += stLayout.dwRecordSize) {
            char szName[MDATA_NAME_SIZE];
            DecryptBuffer(abyPiece + nAt + stLayout.dwNameOffset, reinterpret_cast<unsigned char*>(szName),
                          MDATA_NAME_SIZE, UPDATE_METADATA_KEY_BYTE);
            pIndex->AddName(szName, sizeof(szName));
        }
        if (pIndex != nullptr && nRead % stLayout.dwRecordSize != 0)
            pIndex->Reset();
        if (static_cast<size_t>(nRead) < nPiece)
            break;
    }
    *pdwCrc = dwCrc;
    return true;
}

// CheckMDataFile without the index bookkeeping around it.
static MDataCheck CheckMDataContent(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex)
{
    unsigned char abyHeader[MDATA_MAX_PART];
    ssize_t nRead = fdio::ReadFullAt(nFd, 0, abyHeader, stLayout.dwHeaderSize);
    struct stat st;
    if (nRead < 0 || fstat(nFd, &st) != 0)
        return MDataCheck::IoError;
    if (nRead < static_cast<ssize_t>(stLayout.dwHeaderSize) || memcmp(abyHeader, stLayout.pszMagic, 6) != 0)
        return MDataCheck::Damaged;
    // A file cut before the end of its block (a stop while it was created) would pass the checksum of
    // its empty record area, yet its count, status and flags could never be read or written.
    if (st.st_size < static_cast<off_t>(stLayout.dwRecordsOffset))
        return MDataCheck::Damaged;
    unsigned int dwComputed = 0;
    if (!ScanRecordArea(nFd, stLayout, pIndex, &dwComputed))
        return MDataCheck::IoError;
    uint32_t dwStored = 0;
    memcpy(&dwStored, abyHeader + MDATA_CHECKSUM_OFFSET, sizeof(dwStored));
    if (pIndex != nullptr)
        pIndex->SetChecksum(dwComputed);
    return dwStored == dwComputed ? MDataCheck::Valid : MDataCheck::Damaged;
}

MDataCheck CheckMDataFile(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex)
{
    if (pIndex != nullptr)
        pIndex->StartEmpty();
    MDataCheck eCheck = CheckMDataContent(nFd, stLayout, pIndex);
    if (eCheck != MDataCheck::Valid && pIndex != nullptr)
        pIndex->Reset();
    return eCheck;
}

// Opens an existing file and checks it; a damaged one is deleted.
static int OpenExistingMDataFile(const char* pszPath, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex)
{
    int nFd = open(pszPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    struct stat st;
    MDataCheck eCheck = MDataCheck::IoError;
    if (fstat(nFd, &st) == 0 && S_ISREG(st.st_mode))
        eCheck = CheckMDataFile(nFd, stLayout, pIndex);
    if (eCheck == MDataCheck::Valid && lseek(nFd, 0, SEEK_END) >= 0)
        return nFd;
    pIndex->Reset();
    close(nFd);
    if (eCheck == MDataCheck::Damaged)
        unlink(pszPath);
    return -1;
}

// Creates a new file holding the header and the block; nothing stays behind on failure.
static int CreateMDataFile(const char* pszPath, const tagMDATA_LAYOUT& stLayout, const void* pHeader,
                           const void* pBlock, CMDataIndex* pIndex)
{
    int nFd = open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, UPDATE_MODE_PRIVATE);
    if (nFd < 0)
        return -1;
    if (fdio::WriteAllAt(nFd, 0, pHeader, stLayout.dwHeaderSize) &&
        fdio::WriteAllAt(nFd, stLayout.dwBlockOffset, pBlock, stLayout.dwBlockSize) && lseek(nFd, 0, SEEK_END) >= 0) {
        pIndex->StartEmpty(); // the new header's checksum 0 is that of the empty record area
        return nFd;
    }
    close(nFd);
    unlink(pszPath);
    return -1;
}

int OpenMDataFile(const char* pszPath, const tagMDATA_LAYOUT& stLayout, const void* pNewHeader,
                  const void* pNewBlock, CMDataIndex* pIndex)
{
    if (pIndex != nullptr)
        pIndex->Reset();
    if (pszPath == nullptr || pNewHeader == nullptr || pNewBlock == nullptr || pIndex == nullptr)
        return -1;
    struct stat st;
    if (lstat(pszPath, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return -1; // a link, folder or device in its place is neither used nor deleted
        return OpenExistingMDataFile(pszPath, stLayout, pIndex);
    }
    if (errno != ENOENT)
        return -1;
    return CreateMDataFile(pszPath, stLayout, pNewHeader, pNewBlock, pIndex);
}

unsigned int GetMDataRecordCount(int nFd, const tagMDATA_LAYOUT& stLayout)
{
    struct stat st;
    if (nFd < 0 || fstat(nFd, &st) != 0 || st.st_size < static_cast<off_t>(stLayout.dwRecordsOffset))
        return 0;
    uint64_t qwCount = static_cast<uint64_t>(st.st_size - stLayout.dwRecordsOffset) / stLayout.dwRecordSize;
    return qwCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(qwCount);
}

// Reads and descrambles one record at nOffset; false on a short read.
static bool ReadPlainRecord(int nFd, const tagMDATA_LAYOUT& stLayout, off_t nOffset, unsigned char* pbyPlain)
{
    unsigned char abyStored[MDATA_MAX_PART];
    if (!ReadExactAt(nFd, nOffset, abyStored, stLayout.dwRecordSize))
        return false;
    DecryptBuffer(abyStored, pbyPlain, stLayout.dwRecordSize, UPDATE_METADATA_KEY_BYTE);
    return true;
}

bool ReadMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, unsigned int dwIndex, void* pRecord)
{
    if (nFd < 0 || pRecord == nullptr)
        return false;
    unsigned char abyPlain[MDATA_MAX_PART];
    if (!ReadPlainRecord(nFd, stLayout, RecordOffset(stLayout, dwIndex), abyPlain) ||
        !IsValidRecordName(reinterpret_cast<const char*>(abyPlain + stLayout.dwNameOffset), MDATA_NAME_SIZE))
        return false;
    memcpy(pRecord, abyPlain, stLayout.dwRecordSize);
    return true;
}

bool ReadMDataBlock(int nFd, const tagMDATA_LAYOUT& stLayout, void* pBlock)
{
    return nFd >= 0 && pBlock != nullptr && ReadExactAt(nFd, stLayout.dwBlockOffset, pBlock, stLayout.dwBlockSize);
}

bool WriteMDataBlock(int nFd, const tagMDATA_LAYOUT& stLayout, void* pBlock)
{
    if (nFd < 0 || pBlock == nullptr)
        return false;
    if (stLayout.pfnCleanBlock != nullptr)
        stLayout.pfnCleanBlock(pBlock);
    return fdio::WriteAllAt(nFd, stLayout.dwBlockOffset, pBlock, stLayout.dwBlockSize);
}

// Outcome of a name search.
enum class MDataSearch {
    Found,    // a record of that name is among the stored record count's records
    Missing,  // none is (the walk may have stopped at the end of the file)
    IoError   // the block or a record could not be read
};

// Walks the first dwStoredCount records for pszName, letter case ignored; the index in *pdwIndex.
static MDataSearch WalkMDataRecords(int nFd, const tagMDATA_LAYOUT& stLayout, uint32_t dwStoredCount,
                                    const char* pszName, unsigned int* pdwIndex)
{
    unsigned char abyStored[MDATA_MAX_PART];
    unsigned char abyPlain[MDATA_MAX_PART];
    for (uint32_t i = 0; i < dwStoredCount; ++i) {
        ssize_t nRead = fdio::ReadFullAt(nFd, RecordOffset(stLayout, i), abyStored, stLayout.dwRecordSize);
        if (nRead < 0)
            return MDataSearch::IoError;
        if (nRead < static_cast<ssize_t>(stLayout.dwRecordSize))
            return MDataSearch::Missing; // the count runs past the end of the file
        DecryptBuffer(abyStored, abyPlain, stLayout.dwRecordSize, UPDATE_METADATA_KEY_BYTE);
        const char* pszStored = reinterpret_cast<const char*>(abyPlain + stLayout.dwNameOffset);
        if (IsValidRecordName(pszStored, MDATA_NAME_SIZE) && stricmp(pszStored, pszName) == 0) {
            *pdwIndex = i;
            return MDataSearch::Found;
        }
    }
    return MDataSearch::Missing;
}

// True when the file still ends where the index's last record ends and still carries the index's
// records checksum (another object that rewrote a record in place changed it).
static bool IndexCoversFile(int nFd, const tagMDATA_LAYOUT& stLayout, const CMDataIndex& stIndex)
{
    struct stat st;
    uint32_t dwStored = 0;
    return fstat(nFd, &st) == 0 && st.st_size == RecordOffset(stLayout, stIndex.Count()) &&
           ReadExactAt(nFd, MDATA_CHECKSUM_OFFSET, &dwStored, sizeof(dwStored)) && dwStored == stIndex.Checksum();
}

// Searches the stored record count's records for pszName, letter case ignored: through the index when
// it is on (its records are all whole, so the walk would reach each one below the count), else by
// walking the file.
static MDataSearch SearchMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex,
                                     const char* pszName, unsigned int* pdwIndex)
{
    unsigned char abyBlock[MDATA_MAX_PART];
    if (!ReadMDataBlock(nFd, stLayout, abyBlock))
        return MDataSearch::IoError;
    uint32_t dwStoredCount = 0;
    memcpy(&dwStoredCount, abyBlock, sizeof(dwStoredCount));
    if (pIndex != nullptr && pIndex->IsOn() && !IndexCoversFile(nFd, stLayout, *pIndex))
        pIndex->Reset(); // the file changed behind the object's back: read it as it is
    unsigned int dwFirst = 0;
    int nIndexed = pIndex != nullptr ? pIndex->FindFirst(pszName, &dwFirst) : -1;
    if (nIndexed < 0)
        return WalkMDataRecords(nFd, stLayout, dwStoredCount, pszName, pdwIndex);
    if (nIndexed == 0 || dwFirst >= dwStoredCount)
        return MDataSearch::Missing;
    *pdwIndex = dwFirst;
    return MDataSearch::Found;
}

bool FindMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, const char* pszName,
                     unsigned int* pdwIndex)
{
    if (nFd < 0 || pszName == nullptr || pdwIndex == nullptr)
        return false;
    return SearchMDataRecord(nFd, stLayout, pIndex, pszName, pdwIndex) == MDataSearch::Found;
}

// Stores dwChecksum at offset 61 of the header.
static bool StoreRecordsChecksum(int nFd, const tagMDATA_LAYOUT& stLayout, unsigned int dwChecksum)
{
    unsigned char abyHeader[MDATA_MAX_PART];
    if (!ReadExactAt(nFd, 0, abyHeader, stLayout.dwHeaderSize))
        return false;
    uint32_t dwStored = dwChecksum;
    memcpy(abyHeader + MDATA_CHECKSUM_OFFSET, &dwStored, sizeof(dwStored));
    size_t nAfterChecksum = MDATA_CHECKSUM_OFFSET + sizeof(dwStored);
    memset(abyHeader + nAfterChecksum, 0, stLayout.dwHeaderSize - nAfterChecksum); // reserved
    return fdio::WriteAllAt(nFd, 0, abyHeader, stLayout.dwHeaderSize);
}

// Stores the records checksum after the record pbyStored was written at dwIndex: the index's checksum
// continued over an appended record when the index is on, else the CRC-32 of the whole record area.
// The index takes the record's name and the new checksum.
static bool UpdateRecordsChecksum(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex,
                                  const unsigned char* pbyStored, unsigned int dwIndex, const char* pszName)
{
    unsigned int dwChecksum = 0;
    bool bIndexed = pIndex != nullptr && pIndex->IsOn();
    if (bIndexed && dwIndex == TXUPD_APPEND_RECORD)
        dwChecksum = ExtendCrc32(pIndex->Checksum(), pbyStored, stLayout.dwRecordSize);
    else if (!CalculateCheckSumOfFile(nFd, static_cast<long>(stLayout.dwRecordsOffset), &dwChecksum))
        return false;
    if (!StoreRecordsChecksum(nFd, stLayout, dwChecksum))
        return false;
    if (bIndexed)
        pIndex->Store(dwIndex == TXUPD_APPEND_RECORD ? pIndex->Count() : dwIndex, pszName, dwChecksum);
    return true;
}

// Adds 1 to the stored record count of the block.
static bool IncrementStoredCount(int nFd, const tagMDATA_LAYOUT& stLayout)
{
    unsigned char abyBlock[MDATA_MAX_PART];
    if (!ReadMDataBlock(nFd, stLayout, abyBlock))
        return false;
    uint32_t dwStoredCount = 0;
    memcpy(&dwStoredCount, abyBlock, sizeof(dwStoredCount));
    ++dwStoredCount;
    memcpy(abyBlock, &dwStoredCount, sizeof(dwStoredCount));
    return WriteMDataBlock(nFd, stLayout, abyBlock);
}

// Where a record goes: the end of the file when appending a new name, else the place of an existing
// record; -1 when it cannot go anywhere.
static off_t TargetOffset(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, const char* pszName,
                          unsigned int dwIndex)
{
    if (dwIndex > TXUPD_APPEND_RECORD)
        return -1;
    if (dwIndex != TXUPD_APPEND_RECORD)
        return dwIndex < GetMDataRecordCount(nFd, stLayout) ? RecordOffset(stLayout, dwIndex) : -1;
    unsigned int dwFound = 0;
    if (SearchMDataRecord(nFd, stLayout, pIndex, pszName, &dwFound) != MDataSearch::Missing)
        return -1; // names are unique; an unreadable file is not searched
    struct stat st;
    return fstat(nFd, &st) == 0 ? st.st_size : -1;
}

// The record as it is stored: a copy with the bytes after the name's terminator and the time's
// reserved bytes zeroed, then scrambled.
static void BuildStoredRecord(const tagMDATA_LAYOUT& stLayout, const unsigned char* pbyPlain, unsigned char* pbyStored)
{
    unsigned char abyClean[MDATA_MAX_PART];
    memcpy(abyClean, pbyPlain, stLayout.dwRecordSize);
    char* pszName = reinterpret_cast<char*>(abyClean + stLayout.dwNameOffset);
    size_t nNameLen = strnlen(pszName, MDATA_NAME_SIZE);
    memset(pszName + nNameLen, 0, MDATA_NAME_SIZE - nNameLen);
    tagTXUPD_BROKENDOWN_TIME stTime;
    memcpy(&stTime, abyClean + stLayout.dwTimeOffset, sizeof(stTime));
    ZeroDiskTimeReserved(&stTime);
    memcpy(abyClean + stLayout.dwTimeOffset, &stTime, sizeof(stTime));
    EncryptBuffer(abyClean, pbyStored, stLayout.dwRecordSize, UPDATE_METADATA_KEY_BYTE);
}


bool WriteMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, const void* pRecord,
                      unsigned int dwIndex)
{
    if (nFd < 0 || pRecord == nullptr)
        return false;
    const unsigned char* pbyPlain = static_cast<const unsigned char*>(pRecord);
    const char* pszName = reinterpret_cast<const char*>(pbyPlain + stLayout.dwNameOffset);
    if (!IsValidRecordName(pszName, MDATA_NAME_SIZE))
        return false;
    if (pIndex != nullptr && pIndex->IsOn() && !IndexCoversFile(nFd, stLayout, *pIndex))
        pIndex->Reset(); // the file changed behind the object's back: read it as it is
    off_t nOffset = TargetOffset(nFd, stLayout, pIndex, pszName, dwIndex);
    if (nOffset < 0)
        return false;
    unsigned char abyStored[MDATA_MAX_PART];
    BuildStoredRecord(stLayout, pbyPlain, abyStored);
    if (!fdio::WriteAllAt(nFd, nOffset, abyStored, stLayout.dwRecordSize) ||
        !UpdateRecordsChecksum(nFd, stLayout, pIndex, abyStored, dwIndex, pszName)) {
        if (pIndex != nullptr)
            pIndex->Reset(); // the stored checksum may no longer be that of the records
        return false;
    }
    return dwIndex != TXUPD_APPEND_RECORD || IncrementStoredCount(nFd, stLayout);
}

bool SyncMDataFile(int nFd)
{
    return nFd >= 0 && fsync(nFd) == 0;
}

void CloseMDataFile(int& nFd)
{
    if (nFd >= 0)
        close(nFd);
    nFd = -1;
}
