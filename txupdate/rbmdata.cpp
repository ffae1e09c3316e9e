// CRollBkMDataFile: "rbmdata.dat" of the transaction folder.
#include "rbmdata.h"

#include <string.h>

#include "fileop.h"
#include "installfolder.h"
#include "pathjoin.h"

// Zeroes the reserved bytes of the status block.
static void CleanStatusBlock(void* pBlock)
{
    tagTXUPD_RBMDATA_STATUS* pStatus = static_cast<tagTXUPD_RBMDATA_STATUS*>(pBlock);
    memset(pStatus->byReserved, 0, sizeof(pStatus->byReserved));
}

// Layout of "rbmdata.dat".
static const tagMDATA_LAYOUT g_stRbLayout = {
    "VTRBUP",
    sizeof(tagTXUPD_RBMDATA_HEADER),
    RBMDATA_STATUS_OFFSET,
    sizeof(tagTXUPD_RBMDATA_STATUS),
    RBMDATA_RECORDS_OFFSET,
    sizeof(tagTXUPD_RBMDATA_FILEINFO),
    offsetof(tagTXUPD_RBMDATA_FILEINFO, szFileName),
    offsetof(tagTXUPD_RBMDATA_FILEINFO, stModifiedTime),
    CleanStatusBlock,
};
static_assert(sizeof(tagTXUPD_RBMDATA_HEADER) == RBMDATA_STATUS_OFFSET &&
              RBMDATA_STATUS_OFFSET + sizeof(tagTXUPD_RBMDATA_STATUS) == RBMDATA_RECORDS_OFFSET, "rbmdata layout");

CRollBkMDataFile::CRollBkMDataFile() : m_nFd(-1), m_index() {}

CRollBkMDataFile::~CRollBkMDataFile()
{
    Close();
}

bool CRollBkMDataFile::Open()
{
    Close();
    char szFolder[TXUPD_PATH_SIZE];
    char szPath[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TRANSACTION, 1) ||
        !JoinPath(szPath, sizeof(szPath), szFolder, TXUPD_RBMDATA_FILE))
        return false;
    tagTXUPD_RBMDATA_HEADER stHeader;
    memset(&stHeader, 0, sizeof(stHeader));
    memcpy(stHeader.achMagic, g_stRbLayout.pszMagic, sizeof(stHeader.achMagic));
    stHeader.byFormat1 = 1;
    memcpy(stHeader.szMaker, MDATA_MAKER_TEXT, strlen(MDATA_MAKER_TEXT));
    tagTXUPD_RBMDATA_STATUS stStatus;
    memset(&stStatus, 0, sizeof(stStatus));
    m_nFd = OpenMDataFile(szPath, g_stRbLayout, &stHeader, &stStatus, &m_index);
    return m_nFd >= 0;
}

bool CRollBkMDataFile::IsValidFile()
{
    return m_nFd >= 0 && CheckMDataFile(m_nFd, g_stRbLayout) == MDataCheck::Valid;
}

unsigned int CRollBkMDataFile::GetRecordCount()
{
    return GetMDataRecordCount(m_nFd, g_stRbLayout);
}

bool CRollBkMDataFile::Read(unsigned int dwIndex, tagTXUPD_RBMDATA_FILEINFO* pRecord)
{
    return ReadMDataRecord(m_nFd, g_stRbLayout, dwIndex, pRecord);
}

bool CRollBkMDataFile::Write(const tagTXUPD_RBMDATA_FILEINFO* pRecord, unsigned int dwIndex)
{
    return WriteMDataRecord(m_nFd, g_stRbLayout, &m_index, pRecord, dwIndex);
}

bool CRollBkMDataFile::IsEntryPresent(const char* pszName, unsigned int* pdwIndex)
{
    return FindMDataRecord(m_nFd, g_stRbLayout, &m_index, pszName, pdwIndex);
}

bool CRollBkMDataFile::ReadRollbackCount(unsigned int* pdwCount)
{
    tagTXUPD_RBMDATA_STATUS stStatus;
    if (pdwCount == nullptr || !ReadMDataBlock(m_nFd, g_stRbLayout, &stStatus))
        return false;
    *pdwCount = stStatus.dwRollbackCount;
    return true;
}

bool CRollBkMDataFile::WriteRollbackCount(unsigned int dwCount)
{
    tagTXUPD_RBMDATA_STATUS stStatus;
    if (!ReadMDataBlock(m_nFd, g_stRbLayout, &stStatus))
        return false;
    stStatus.dwRollbackCount = dwCount;
    return WriteMDataBlock(m_nFd, g_stRbLayout, &stStatus);
}

bool CRollBkMDataFile::ReadUpdateStatus(unsigned char* pbyStatus)
{
    tagTXUPD_RBMDATA_STATUS stStatus;
    if (pbyStatus == nullptr || !ReadMDataBlock(m_nFd, g_stRbLayout, &stStatus))
        return false;
    *pbyStatus = stStatus.byUpdateStatus;
    return true;
}

bool CRollBkMDataFile::WriteUpdateStatus(unsigned char byStatus)
{
    if (byStatus != TXUPD_STATUS_UNDER_WAY && byStatus != TXUPD_STATUS_DONE)
        return false;
    tagTXUPD_RBMDATA_STATUS stStatus;
    if (!ReadMDataBlock(m_nFd, g_stRbLayout, &stStatus))
        return false;
    stStatus.byUpdateStatus = byStatus;
    return WriteMDataBlock(m_nFd, g_stRbLayout, &stStatus);
}

bool CRollBkMDataFile::Flush()
{
    char szFolder[TXUPD_PATH_SIZE];
    if (!SyncMDataFile(m_nFd))
        return false;
    return GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TRANSACTION, 0) && SyncFolder(szFolder);
}

void CRollBkMDataFile::Close()
{
    CloseMDataFile(m_nFd);
    m_index.Reset();
}
