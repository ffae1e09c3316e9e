// CBkupMDataFile: "bkmdata.dat" of a backup folder.
#include "bkmdata.h"

#include <string.h>
#include <time.h>

#include "installfolder.h"
#include "pathjoin.h"

// Zeroes what the info block reserves: flag bits other than bit 0, the reserved word, the time's
// reserved fields.
static void CleanInfoBlock(void* pBlock)
{
    tagTXUPD_BKMDATA_INFO* pInfo = static_cast<tagTXUPD_BKMDATA_INFO*>(pBlock);
    pInfo->dwFlags &= TXUPD_BKUP_DAMAGED;
    pInfo->dwReserved = 0;
    ZeroDiskTimeReserved(&pInfo->stCreated);
}

// Layout of "bkmdata.dat".
static const tagMDATA_LAYOUT g_stBkLayout = {
    "VTBKUP",
    sizeof(tagTXUPD_BKMDATA_HEADER),
    BKMDATA_INFO_OFFSET,
    sizeof(tagTXUPD_BKMDATA_INFO),
    BKMDATA_RECORDS_OFFSET,
    sizeof(tagTXUPD_BKUPMDATA_FILEINFO),
    offsetof(tagTXUPD_BKUPMDATA_FILEINFO, szFileName),
    offsetof(tagTXUPD_BKUPMDATA_FILEINFO, stModifiedTime),
    CleanInfoBlock,
};
static_assert(sizeof(tagTXUPD_BKMDATA_HEADER) == BKMDATA_INFO_OFFSET &&
              BKMDATA_INFO_OFFSET + sizeof(tagTXUPD_BKMDATA_INFO) == BKMDATA_RECORDS_OFFSET, "bkmdata layout");

CBkupMDataFile::CBkupMDataFile() : m_nFd(-1), m_index() {}

CBkupMDataFile::~CBkupMDataFile()
{
    Close();
}

// The header and info block of a new, empty file (records checksum 0, creation time in UTC).
static void BuildNewFile(tagTXUPD_BKMDATA_HEADER* pHeader, tagTXUPD_BKMDATA_INFO* pInfo)
{
    memset(pHeader, 0, sizeof(*pHeader));
    memcpy(pHeader->achMagic, g_stBkLayout.pszMagic, sizeof(pHeader->achMagic));
    pHeader->byFormat1 = 1;
    memcpy(pHeader->szMaker, MDATA_MAKER_TEXT, strlen(MDATA_MAKER_TEXT));
    memset(pInfo, 0, sizeof(*pInfo));
    time_t tNow = time(nullptr);
    tm stNow;
    if (gmtime_r(&tNow, &stNow) != nullptr)
        TmToDiskTime(stNow, &pInfo->stCreated);
}

bool CBkupMDataFile::Open(unsigned char byKind)
{
    Close();
    char szFolder[TXUPD_PATH_SIZE];
    char szPath[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), byKind, 1) ||
        !JoinPath(szPath, sizeof(szPath), szFolder, TXUPD_BKMDATA_FILE))
        return false;
    tagTXUPD_BKMDATA_HEADER stHeader;
    tagTXUPD_BKMDATA_INFO stInfo;
    BuildNewFile(&stHeader, &stInfo);
    m_nFd = OpenMDataFile(szPath, g_stBkLayout, &stHeader, &stInfo, &m_index);
    return m_nFd >= 0;
}

bool CBkupMDataFile::IsValidFile()
{
    return m_nFd >= 0 && CheckMDataFile(m_nFd, g_stBkLayout) == MDataCheck::Valid;
}

unsigned int CBkupMDataFile::GetRecordCount()
{
    return GetMDataRecordCount(m_nFd, g_stBkLayout);
}

bool CBkupMDataFile::Read(unsigned int dwIndex, tagTXUPD_BKUPMDATA_FILEINFO* pRecord)
{
    return ReadMDataRecord(m_nFd, g_stBkLayout, dwIndex, pRecord);
}

bool CBkupMDataFile::Write(const tagTXUPD_BKUPMDATA_FILEINFO* pRecord, unsigned int dwIndex)
{
    return WriteMDataRecord(m_nFd, g_stBkLayout, &m_index, pRecord, dwIndex);
}

bool CBkupMDataFile::IsEntryPresent(const char* pszName, unsigned int* pdwIndex)
{
    return FindMDataRecord(m_nFd, g_stBkLayout, &m_index, pszName, pdwIndex);
}

bool CBkupMDataFile::IsBackupCorrupt(unsigned char* pbyCorrupt)
{
    tagTXUPD_BKMDATA_INFO stInfo;
    if (pbyCorrupt == nullptr || !ReadMDataBlock(m_nFd, g_stBkLayout, &stInfo))
        return false;
    *pbyCorrupt = (stInfo.dwFlags & TXUPD_BKUP_DAMAGED) ? 1 : 0;
    return true;
}

bool CBkupMDataFile::SetBackupAsCorrupt()
{
    tagTXUPD_BKMDATA_INFO stInfo;
    if (!ReadMDataBlock(m_nFd, g_stBkLayout, &stInfo))
        return false;
    stInfo.dwFlags |= TXUPD_BKUP_DAMAGED;
    return WriteMDataBlock(m_nFd, g_stBkLayout, &stInfo);
}

bool CBkupMDataFile::Flush()
{
    return SyncMDataFile(m_nFd);
}

void CBkupMDataFile::Close()
{
    CloseMDataFile(m_nFd);
    m_index.Reset();
}
