// CTxUpdMgr: the table of the transactional operations and the recording of the apply pipeline's lists.
#include "txupdmgr.h"

#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "backupahead.h"
#include "fileop.h"
#include "flushbatch.h"
#include "installfolder.h"
#include "mdatafile.h"
#include "rbmdata.h"

// True when a destination field holds a terminated, non-empty path.
static bool HasUsablePath(const tagTXUPD_FILE_COPY_DATA& stElement)
{
    size_t nLen = strnlen(stElement.szDestinationPath, sizeof(stElement.szDestinationPath));
    return nLen > 0 && nLen < sizeof(stElement.szDestinationPath);
}

int CTxUpdMgr::InitTxUpdate(const char* pszInstallFolder)
{
    if (pszInstallFolder == nullptr)
        return 0;
    m_pfnTxUpdRollback = TxUpdRollback;
    m_pfnTxUpdAddToBackup = TxUpdAddToBackup;
    m_pfnTxUpdDeleteBackup = TxUpdDeleteBackup;
    m_pfnTxUpdCommitBackup = TxUpdCommitBackup;
    m_pfnTxUpdIsFeatureOFF = TxUpdIsFeatureOFF;
    m_pfnTxUpdRemoveFromBackup = TxUpdRemoveFromBackup;
    m_pfnTxUpdMarkUpdateStatus = TxUpdMarkUpdateStatus;
    m_pfnTxUpdUpdateRollBackDB = TxUpdUpdateRollBackDB;
    m_pfnTxUpdDeleteRollBackDB = TxUpdDeleteRollBackDB;
    m_pfnTxUpdCreateBkMdataObject = TxUpdCreateBkMdataObject;
    m_pfnTxUpdDeleteBkMdataObject = TxUpdDeleteBkMdataObject;
    m_pfnTxUpdCreateRBMdataObject = TxUpdCreateRBMdataObject;
    m_pfnTxUpdDeleteRBMdataObject = TxUpdDeleteRBMdataObject;
    m_pfnTxUpdSetVantrelPath = TxUpdSetVantrelPath;
    return m_pfnTxUpdSetVantrelPath(pszInstallFolder) ? 1 : 0;
}

void CTxUpdMgr::DeInitTxUpdate() {}

bool CTxUpdMgr::IsBound() const
{
    return m_pfnTxUpdIsFeatureOFF != nullptr && m_pfnTxUpdAddToBackup != nullptr &&
           m_pfnTxUpdCreateBkMdataObject != nullptr && m_pfnTxUpdDeleteBkMdataObject != nullptr &&
           m_pfnTxUpdUpdateRollBackDB != nullptr && m_pfnTxUpdDeleteRollBackDB != nullptr &&
           m_pfnTxUpdCreateRBMdataObject != nullptr && m_pfnTxUpdDeleteRBMdataObject != nullptr;
}

// Passes each element to the operation; an element outside the install folder (code 104) is skipped,
// any other refusal or an unusable path ends the list with false.
template <class Operation>
static bool ForEachElement(const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList, Operation operation)
{
    for (const tagTXUPD_FILE_COPY_DATA& stElement : vecList) {
        unsigned int dwError = 0;
        if (!HasUsablePath(stElement))
            return false;
        if (!operation(stElement, &dwError) && dwError != TXUPD_ERR_NOT_IN_INSTALL_FOLDER)
            return false;
    }
    return true;
}

bool CTxUpdMgr::BackUpList(CBkupMDataFile* pObject, const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList,
                           size_t nFirstPosition)
{
    CBackupAhead* pAhead = CBackupAhead::Current();
    size_t nPosition = nFirstPosition;
    return ForEachElement(vecList, [&](const tagTXUPD_FILE_COPY_DATA& stElement, unsigned int* pdwError) {
        if (pAhead != nullptr)
            pAhead->Reach(nPosition++);
        return m_pfnTxUpdAddToBackup(pObject, stElement.szDestinationPath, pdwError);
    });
}

// Smallest new file whose installed file is copied ahead: below it, handing a copy to another thread
// costs more than the copy, and copies into one folder wait on each other's entries anyway.
constexpr uint32_t kMinCopyAheadSize = 64 * 1024;

// The path of the element when its copy is worth making ahead (the new file, and so most likely the one
// it replaces, is large) and can be: a file directly in the install folder whose name can be recorded
// and was not listed before (in any letter case); else an empty text.
static std::string PathToCopyAhead(const tagTXUPD_FILE_COPY_DATA& stElement, std::set<std::string>& setNames)
{
    unsigned char byExcluded = 1;
    if (!HasUsablePath(stElement) || !IsExcludedPath(stElement.szDestinationPath, &byExcluded) || byExcluded != 0)
        return std::string();
    const char* pszSlash = strrchr(stElement.szDestinationPath, '/');
    if (pszSlash == nullptr)
        return std::string();
    const char* pszName = pszSlash + 1;
    // Every name counts, small files' too: a later element of a name met before is refused by the walk.
    bool bFirst = setNames.insert(FoldedName(pszName)).second;
    if (!bFirst || stElement.dwSize < kMinCopyAheadSize ||
        !IsValidRecordName(pszName, sizeof(tagTXUPD_BKUPMDATA_FILEINFO::szFileName)))
        return std::string();
    return stElement.szDestinationPath;
}

// Starts copying ahead the files of both lists into the backup being built; null when that cannot be
// done (the walk then makes every copy itself).
static std::unique_ptr<CBackupAhead> StartCopyingAhead(const std::vector<tagTXUPD_FILE_COPY_DATA>& vecFirst,
                                                       const std::vector<tagTXUPD_FILE_COPY_DATA>& vecSecond,
                                                       CFlushBatch* pBatch)
{
    char szFolder[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TMPBACKUP, 0))
        return nullptr;
    try {
        std::vector<std::string> vecPaths;
        std::set<std::string> setNames;
        bool bAny = false;
        for (const std::vector<tagTXUPD_FILE_COPY_DATA>* pList : {&vecFirst, &vecSecond})
            for (const tagTXUPD_FILE_COPY_DATA& stElement : *pList) {
                vecPaths.push_back(PathToCopyAhead(stElement, setNames));
                bAny = bAny || !vecPaths.back().empty();
            }
        return bAny ? std::unique_ptr<CBackupAhead>(new CBackupAhead(vecPaths, szFolder, pBatch)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int CTxUpdMgr::AddToBackUpDB(std::vector<tagTXUPD_FILE_COPY_DATA>& vecFirst,
                             std::vector<tagTXUPD_FILE_COPY_DATA>& vecSecond)
{
    if (!IsBound())
        return 0;
    if (m_pfnTxUpdIsFeatureOFF())
        return 1;
    unsigned int dwError = 0;
    CBkupMDataFile* pObject = m_pfnTxUpdCreateBkMdataObject(&dwError);
    if (pObject == nullptr)
        return 0;
    // The backup copies are flushed together; all are on disk before the commit can follow.
    CFlushBatch flushes;
    bool bDone = false;
    {
        // Only the library's own recording takes copies made ahead.
        std::unique_ptr<CBackupAhead> pAhead;
        if (m_pfnTxUpdAddToBackup == TxUpdAddToBackup)
            pAhead = StartCopyingAhead(vecFirst, vecSecond, &flushes);
        bDone = BackUpList(pObject, vecFirst, 0) && BackUpList(pObject, vecSecond, vecFirst.size());
    } // the copies ahead end before their flushes are awaited
    bDone = flushes.Finish() && bDone;
    m_pfnTxUpdDeleteBkMdataObject(pObject);
    return bDone ? 1 : 0;
}

bool CTxUpdMgr::RecordList(CRollBkMDataFile* pObject, const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList)
{
    return ForEachElement(vecList, [&](const tagTXUPD_FILE_COPY_DATA& stElement, unsigned int* pdwError) {
        return m_pfnTxUpdUpdateRollBackDB(pObject, stElement.szDestinationPath, stElement.dwSize, stElement.byDigest,
                                          pdwError);
    });
}

int CTxUpdMgr::AddToRollBackDB(std::vector<tagTXUPD_FILE_COPY_DATA>& vecFirst,
                               std::vector<tagTXUPD_FILE_COPY_DATA>& vecSecond)
{
    if (!IsBound())
        return 0;
    if (m_pfnTxUpdIsFeatureOFF())
        return 1;
    // The installed files' entries must be on disk before the status 1 mark goes with the old record.
    if (!SyncInstallFolder())
        return 0;
    unsigned int dwError = 0;
    if (!m_pfnTxUpdDeleteRollBackDB(&dwError))
        return 0;
    CRollBkMDataFile* pObject = m_pfnTxUpdCreateRBMdataObject(&dwError);
    if (pObject == nullptr)
        return 0;
    // The new record must survive a power loss before the pipeline marks the update done.
    bool bDone = RecordList(pObject, vecFirst) && RecordList(pObject, vecSecond) && pObject->Flush();
    m_pfnTxUpdDeleteRBMdataObject(pObject);
    return bDone ? 1 : 0;
}
