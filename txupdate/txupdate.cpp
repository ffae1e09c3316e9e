// The feature switch of the transactional update, and the exported operations on the backup folders
// and on the rollback metadata file's existence and status.
#include "txupdate.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backupahead.h"
#include "bkmdata.h"
#include "fileop.h"
#include "global.h"
#include "inifun.h"
#include "pathjoin.h"
#include "rbmdata.h"
#include "update_config.h"

// Reads the switch value from "section.ini"; false when it is missing or empty.
static bool ReadSwitchValue(char* pszValue, size_t nSize)
{
    char szInstall[TXUPD_PATH_SIZE];
    char szIniPath[TXUPD_PATH_SIZE];
    if (!GetVantrelPath(szInstall, sizeof(szInstall)) ||
        !JoinPath(szIniPath, sizeof(szIniPath), szInstall, TXUPD_SWITCH_FILE))
        return false;
    int nLen = IniGetPrivateProfileString(TXUPD_SWITCH_SECTION, TXUPD_SWITCH_KEY, "1", pszValue,
                                          static_cast<int>(nSize), szIniPath);
    return nLen > 0;
}

bool IsFeatureOFF()
{
    char szValue[TXUPD_PATH_SIZE] = "";
    if (!ReadSwitchValue(szValue, sizeof(szValue)))
        return false;
    szValue[sizeof(szValue) - 1] = '\0';
    char* pszEnd = nullptr;
    long nValue = strtol(szValue, &pszEnd, 10);
    if (pszEnd == szValue)
        return false; // no number: the switch stays on
    return nValue == 0;
}

extern "C" bool TxUpdIsFeatureOFF(void)
{
    return IsFeatureOFF();
}

// ---- Exported operations on the backup ----

// Stores dwCode as the operation's error code and yields false.
static bool FailWith(unsigned int* pdwError, unsigned int dwCode)
{
    *pdwError = dwCode;
    return false;
}

// True when the check can be made and says the file does not lie directly in the install folder.
static bool IsOutsideInstallFolder(const char* pszPath)
{
    unsigned char byExcluded = 0;
    return IsExcludedPath(pszPath, &byExcluded) && byExcluded == 1;
}

// What lstat finds at a path.
enum class PathKind {
    Missing, // nothing is there
    Folder,  // a folder (not a link to one)
    Other    // a file, a link, or a path that cannot be examined
};

static PathKind GetPathKind(const char* pszPath)
{
    struct stat st;
    if (lstat(pszPath, &st) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

// Makes the verified copy of pszPath at pszCopy and hands out its digest, or takes the copy made ahead
// of the walk for it.
static bool MakeBackupCopy(const char* pszPath, const char* pszCopy, unsigned char* pbyDigest)
{
    CBackupAhead* pAhead = CBackupAhead::Current();
    CBackupAhead::Outcome eAhead =
        pAhead != nullptr ? pAhead->Take(pszPath, pszCopy, pbyDigest) : CBackupAhead::Outcome::NotAhead;
    if (eAhead != CBackupAhead::Outcome::NotAhead)
        return eAhead == CBackupAhead::Outcome::Copied;
    return CopyAndVerifyFile(pszPath, pszCopy, nullptr, pbyDigest);
}

// Fills the record of the installed file at pszPath and makes its verified copy at pszCopy: 0, or
// the error code. A missing file gets flag 2 and no copy.
static unsigned int FillBackupRecord(const char* pszPath, const char* pszCopy, tagTXUPD_BKUPMDATA_FILEINFO* pRecord)
{
    struct stat st;
    if (lstat(pszPath, &st) != 0) {
        if (errno != ENOENT)
            return TXUPD_ERR_BACKUP_COPY;
        pRecord->dwFlags = TXUPD_BKUP_FLAG_NOT_EXISTED;
        return 0;
    }
    unsigned char abyCopyDigest[16]; // the copy's digest as verified: not computed a third time
    if (!MakeBackupCopy(pszPath, pszCopy, abyCopyDigest))
        return TXUPD_ERR_BACKUP_COPY;
    tm stModified;
    if (!GetFileLastModifiedTime(pszPath, &stModified))
        return TXUPD_ERR_BACKUP_FILE_TIME;
    TmToDiskTime(stModified, &pRecord->stModifiedTime);
    return GetVerifiedBkupFileInfo(pszCopy, abyCopyDigest, pRecord) ? 0 : TXUPD_ERR_BACKUP_COPY_INFO;
}

// Backs up the installed file at pszPath into the backup of folder kind byKind whose metadata file is
// open in bkFile: 0, or the error code.
static unsigned int BackupFile(CBkupMDataFile& bkFile, unsigned char byKind, const char* pszPath)
{
    const char* pszSlash = strrchr(pszPath, '/');
    if (pszSlash == nullptr)
        return TXUPD_ERR_PATH_NO_SLASH;
    const char* pszName = pszSlash + 1;
    unsigned int dwFound = 0;
    if (!IsValidRecordName(pszName, sizeof(tagTXUPD_BKUPMDATA_FILEINFO::szFileName)) ||
        bkFile.IsEntryPresent(pszName, &dwFound))
        return TXUPD_ERR_RECORD_WRITE; // no record can be stored; the first copy stays as it is
    char szFolder[TXUPD_PATH_SIZE];
    char szCopy[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), byKind, 1))
        return TXUPD_ERR_FOLDER_PATH;
    if (!JoinPath(szCopy, sizeof(szCopy), szFolder, pszName))
        return TXUPD_ERR_BACKUP_COPY;
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    unsigned int dwCode = FillBackupRecord(pszPath, szCopy, &stRecord);
    if (dwCode != 0)
        return dwCode;
    memcpy(stRecord.szFileName, pszName, strlen(pszName) + 1);
    return bkFile.Write(&stRecord, TXUPD_APPEND_RECORD) ? 0 : TXUPD_ERR_RECORD_WRITE;
}

extern "C" bool TxUpdAddToBackup(CBkupMDataFile* pObject, const char* pszFilePath, unsigned int* pdwError)
{
    if (pdwError == nullptr || pszFilePath == nullptr)
        return false;
    if (pObject == nullptr && IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    if (IsOutsideInstallFolder(pszFilePath))
        return FailWith(pdwError, TXUPD_ERR_NOT_IN_INSTALL_FOLDER);
    CBkupMDataFile ownFile; // used when no object is given, closed on every return
    unsigned char byKind = TXUPD_FOLDER_TMPBACKUP;
    if (pObject == nullptr) {
        if (!ownFile.Open(TXUPD_FOLDER_BACKUP))
            return FailWith(pdwError, TXUPD_ERR_BKMDATA_OPEN);
        pObject = &ownFile;
        byKind = TXUPD_FOLDER_BACKUP;
    }
    unsigned int dwCode = BackupFile(*pObject, byKind, pszFilePath);
    return dwCode == 0 || FailWith(pdwError, dwCode);
}

// Deletes a backup copy if it is there and is not a folder; a link goes itself.
static void DeleteBackupCopy(const char* pszFolder, const char* pszName)
{
    char szCopy[TXUPD_PATH_SIZE];
    if (JoinPath(szCopy, sizeof(szCopy), pszFolder, pszName) && GetPathKind(szCopy) == PathKind::Other)
        unlink(szCopy);
}

// Marks the record named pszName in the committed backup as removed and deletes its copy: 0 or the code.
static unsigned int RemoveBackupRecord(const char* pszName)
{
    char szFolder[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_BACKUP, 1))
        return TXUPD_ERR_FOLDER_PATH;
    CBkupMDataFile bkFile;
    if (!bkFile.Open(TXUPD_FOLDER_BACKUP))
        return TXUPD_ERR_BKMDATA_OPEN;
    unsigned int dwIndex = 0;
    if (!bkFile.IsEntryPresent(pszName, &dwIndex))
        return TXUPD_ERR_NOT_IN_BACKUP;
    tagTXUPD_BKUPMDATA_FILEINFO stRecord;
    if (!bkFile.Read(dwIndex, &stRecord))
        return TXUPD_ERR_RECORD_READ;
    stRecord.dwFlags |= TXUPD_BKUP_FLAG_REMOVED;
    if (!bkFile.Write(&stRecord, dwIndex))
        return TXUPD_ERR_RECORD_WRITE;
    DeleteBackupCopy(szFolder, stRecord.szFileName); // the stored name, not the caller's spelling
    return 0;
}

extern "C" bool TxUpdRemoveFromBackup(const char* pszFileName, unsigned int* pdwError)
{
    if (pdwError == nullptr || pszFileName == nullptr)
        return false;
    if (IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    unsigned int dwCode = RemoveBackupRecord(pszFileName);
    return dwCode == 0 || FailWith(pdwError, dwCode);
}

// The folders a commit works on.
struct tagCOMMIT_PATHS {
    char szTransaction[TXUPD_PATH_SIZE]; // "txbkup"
    char szDelete[TXUPD_PATH_SIZE];      // "txbkup/delbkup", the previous backup during the commit
    char szBackup[TXUPD_PATH_SIZE];      // "txbkup/bkup", the committed backup
    char szNew[TXUPD_PATH_SIZE];         // "txbkup/tmpbkup", the backup being committed
};

static bool FormCommitPaths(tagCOMMIT_PATHS* pPaths)
{
    const char* pszT = pPaths->szTransaction;
    return GetFolderPath(pPaths->szTransaction, TXUPD_PATH_SIZE, TXUPD_FOLDER_TRANSACTION, 1) &&
           JoinPath(pPaths->szDelete, TXUPD_PATH_SIZE, pszT, TXUPD_DELBACKUP_DIR) &&
           JoinPath(pPaths->szBackup, TXUPD_PATH_SIZE, pszT, TXUPD_BACKUP_DIR) &&
           JoinPath(pPaths->szNew, TXUPD_PATH_SIZE, pszT, TXUPD_TMPBACKUP_DIR);
}

// Flushes the new backup's metadata file and folder, so that the moves never publish unwritten records.
static bool SyncNewBackup(const char* pszNew)
{
    char szMetadata[TXUPD_PATH_SIZE];
    return JoinPath(szMetadata, sizeof(szMetadata), pszNew, TXUPD_BKMDATA_FILE) && SyncPath(szMetadata) &&
           SyncPath(pszNew);
}

// Moves a backup folder with MoveFile (which leaves it UPDATE_MODE_FILE) and gives whichever path then
// holds it back its folder bits.
static bool MoveBackupFolder(const char* pszFrom, const char* pszTo)
{
    bool bMoved = MoveFile(pszFrom, pszTo) == 1;
    const char* pszHolder = bMoved ? pszTo : pszFrom;
    if (GetPathKind(pszHolder) == PathKind::Folder)
        chmod(pszHolder, UPDATE_MODE_FOLDER);
    return bMoved;
}

// "bkup" to "delbkup" (when there is one), then "tmpbkup" to "bkup"; the previous backup goes back
// when the new one cannot take its place.
static bool SwapBackupFolders(const tagCOMMIT_PATHS& stPaths)
{
    PathKind eBackup = GetPathKind(stPaths.szBackup);
    if (eBackup == PathKind::Other || GetPathKind(stPaths.szNew) != PathKind::Folder)
        return false; // a link or file in their place is not moved
    if (eBackup == PathKind::Folder && !MoveBackupFolder(stPaths.szBackup, stPaths.szDelete))
        return false;
    if (MoveBackupFolder(stPaths.szNew, stPaths.szBackup))
        return true;
    if (eBackup == PathKind::Folder)
        MoveBackupFolder(stPaths.szDelete, stPaths.szBackup);
    return false;
}

extern "C" bool TxUpdCommitBackup(unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return false;
    if (IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    tagCOMMIT_PATHS stPaths;
    if (!FormCommitPaths(&stPaths))
        return FailWith(pdwError, TXUPD_ERR_FOLDER_PATH);
    if (!TxUpdRemoveDirectory(stPaths.szDelete))
        return FailWith(pdwError, TXUPD_ERR_FOLDER_REMOVE);
    if (GetPathKind(stPaths.szNew) != PathKind::Folder || !SyncNewBackup(stPaths.szNew) ||
        !SwapBackupFolders(stPaths) || !SyncPath(stPaths.szTransaction))
        return FailWith(pdwError, TXUPD_ERR_COMMIT_MOVE);
    if (!TxUpdRemoveDirectory(stPaths.szDelete))
        return FailWith(pdwError, TXUPD_ERR_FOLDER_REMOVE);
    return true;
}

extern "C" bool TxUpdDeleteBackup(unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return false;
    if (IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    char szFolder[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_BACKUP, 1))
        return FailWith(pdwError, TXUPD_ERR_FOLDER_PATH);
    return TxUpdRemoveDirectory(szFolder) || FailWith(pdwError, TXUPD_ERR_FOLDER_REMOVE);
}

// Empties "tmpbkup" and opens a new "bkmdata.dat" in it on pFile: 0 or the error code.
static unsigned int StartNewBackup(CBkupMDataFile* pFile)
{
    char szFolder[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TMPBACKUP, 0))
        return TXUPD_ERR_FOLDER_PATH;
    if (!TxUpdRemoveDirectory(szFolder))
        return TXUPD_ERR_FOLDER_REMOVE;
    return pFile->Open(TXUPD_FOLDER_TMPBACKUP) ? 0 : TXUPD_ERR_BKMDATA_OPEN;
}

extern "C" CBkupMDataFile* TxUpdCreateBkMdataObject(unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return nullptr;
    if (IsFeatureOFF()) {
        *pdwError = TXUPD_ERR_FEATURE_OFF;
        return nullptr;
    }
    CBkupMDataFile* pFile = new (std::nothrow) CBkupMDataFile;
    if (pFile == nullptr) {
        *pdwError = TXUPD_ERR_OBJECT_CREATE;
        return nullptr;
    }
    unsigned int dwCode = StartNewBackup(pFile);
    if (dwCode == 0)
        return pFile;
    delete pFile;
    *pdwError = dwCode;
    return nullptr;
}

extern "C" void TxUpdDeleteBkMdataObject(CBkupMDataFile* pObject)
{
    if (pObject == nullptr)
        return;
    pObject->Close();
    delete pObject;
}

// ---- Exported operations on the rollback metadata file ----

extern "C" bool TxUpdMarkUpdateStatus(int nStatus, unsigned int* pdwError)
{
    if (pdwError == nullptr || (nStatus != TXUPD_STATUS_UNDER_WAY && nStatus != TXUPD_STATUS_DONE))
        return false;
    if (IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    // "Done" on disk must mean that the installed files' names are on disk too, whoever replaced them.
    if (nStatus == TXUPD_STATUS_DONE && !SyncInstallFolder())
        return FailWith(pdwError, TXUPD_ERR_RBMDATA_WRITE);
    CRollBkMDataFile rbFile;
    if (!rbFile.Open())
        return FailWith(pdwError, TXUPD_ERR_RBMDATA_OPEN);
    if (!rbFile.WriteUpdateStatus(static_cast<unsigned char>(nStatus)) || !rbFile.Flush())
        return FailWith(pdwError, TXUPD_ERR_RBMDATA_WRITE); // the mark must be on disk before files change
    return true;
}

extern "C" bool TxUpdDeleteRollBackDB(unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return false;
    if (IsFeatureOFF())
        return FailWith(pdwError, TXUPD_ERR_FEATURE_OFF);
    char szFolder[TXUPD_PATH_SIZE];
    char szPath[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TRANSACTION, 1) ||
        !JoinPath(szPath, sizeof(szPath), szFolder, TXUPD_RBMDATA_FILE))
        return FailWith(pdwError, TXUPD_ERR_FOLDER_PATH);
    struct stat st;
    if (lstat(szPath, &st) != 0 && errno == ENOENT)
        return false; // nothing to delete; no code
    return unlink(szPath) == 0 || FailWith(pdwError, TXUPD_ERR_RBMDATA_DELETE);
}
