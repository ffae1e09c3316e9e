// CRollback and TxUpdRollback: whether a rollback is due, and putting the committed backup back in place
// of the installed files through verified temporary copies.
#include "rollback.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "concurrent.h"
#include "fdio.h"
#include "fileop.h"
#include "global.h"
#include "md5lib.h"
#include "rbmdata.h"
#include "pathjoin.h"
#include "txupdate.h"
#include "uniquefn.h"
#include "update_config.h"

// Recorded files checked together by the altered-file check: enough to keep a few threads reading,
// few enough that a change near the start stops it soon.
constexpr unsigned int ROLLBACK_CHECK_CHUNK = 64;
// Pause between two attempts to put one file in place, in microseconds.
constexpr useconds_t PLACE_PAUSE_US = 500000;
// Pauses spent waiting for a target to become removable before it is overwritten in place.
constexpr int PLACE_MAX_WAITS = 5;
// Failed attempts after which one file is given up.
constexpr int PLACE_MAX_FAILURES = 5;
// Name parts of the temporary copies in the install folder: "vtupd" + six hex digits + ".tmp".
constexpr const char* TEMP_PREFIX = "vtupd";
constexpr const char* TEMP_EXTENSION = "tmp";

// ---- List of pending restorations ----

tagTXUPD_FILE_COPY_DATA_RECORDLIST* AddNewNode(tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppHead)
{
    if (ppHead == nullptr)
        return nullptr;
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = new (std::nothrow) tagTXUPD_FILE_COPY_DATA_RECORDLIST;
    if (pNode == nullptr)
        return nullptr;
    memset(pNode, 0, sizeof(*pNode));
    tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppTail = ppHead;
    while (*ppTail != nullptr)
        ppTail = &(*ppTail)->pNext;
    *ppTail = pNode;
    return pNode;
}

void DeleteLinkedList(tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppHead)
{
    if (ppHead == nullptr)
        return;
    while (*ppHead != nullptr) {
        tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNext = (*ppHead)->pNext;
        delete *ppHead;
        *ppHead = pNext;
    }
}

// ---- File helpers ----

// True when anything (a link included) exists at the path.
static bool PathExists(const char* pszPath)
{
    struct stat st;
    return lstat(pszPath, &st) == 0;
}

bool DeleteOwnFile(const char* pszPath)
{
    struct stat st;
    if (pszPath == nullptr)
        return false;
    if (lstat(pszPath, &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode))
        chmod(pszPath, UPDATE_MODE_FILE); // only a regular file; a link is removed itself
    return unlink(pszPath) == 0 || !PathExists(pszPath);
}

// ---- CRollback ----

CRollback::CRollback() : m_pHead(nullptr) {}

CRollback::~CRollback()
{
    DeleteLinkedList(&m_pHead);
}

// Sets *pbChanged when the open file differs from the record in content or, with the same content,
// in size. One pass over the file. False when it cannot be read.
static bool DiffersFromRecord(int nFd, const tagTXUPD_RBMDATA_FILEINFO& stRecord, bool* pbChanged)
{
    struct stat st;
    unsigned char byDigest[16];
    CMd5 md5;
    if (fstat(nFd, &st) != 0 || st.st_size > INT_MAX || !DigestOfDescriptor(md5, nFd, byDigest))
        return false;
    *pbChanged = memcmp(byDigest, stRecord.byDigest, sizeof(byDigest)) != 0 ||
                 static_cast<unsigned int>(st.st_size) != stRecord.dwSize;
    return true;
}

// Sets *pbChanged when the installed file has its recorded modification time but another content or
// size. A file out of reach or with another time is not examined. False when it cannot be read.
static bool HasFileChanged(const char* pszInstall, const tagTXUPD_RBMDATA_FILEINFO& stRecord, bool* pbChanged)
{
    *pbChanged = false;
    char szPath[TXUPD_PATH_SIZE];
    tm stModified;
    if (!JoinPath(szPath, sizeof(szPath), pszInstall, stRecord.szFileName) ||
        !GetFileLastModifiedTime(szPath, &stModified))
        return true;
    tagTXUPD_BROKENDOWN_TIME stTime;
    TmToDiskTime(stModified, &stTime);
    if (!IsSameDiskTime(stTime, stRecord.stModifiedTime))
        return true;
    int nFd = fdio::OpenRegularForRead(szPath);
    if (nFd < 0)
        return false;
    bool bRead = DiffersFromRecord(nFd, stRecord, pbChanged);
    close(nFd);
    return bRead;
}

// Outcome of the check of one recorded file.
enum RecordCheck : unsigned char { CHECK_SAME, CHECK_CHANGED, CHECK_UNREADABLE };

// Checks the records on a few threads at once, each file read once; *pdwRead tells how many records
// were read before one could not be (then the rest of the chunk is not checked).
static void CheckRecordChunk(CRollBkMDataFile& rbFile, const char* pszInstall, unsigned int dwFirst,
                             unsigned int dwCount, std::vector<RecordCheck>& vecChecks, unsigned int* pdwRead)
{
    std::vector<tagTXUPD_RBMDATA_FILEINFO> vecRecords(dwCount);
    unsigned int dwRead = 0;
    while (dwRead < dwCount && rbFile.Read(dwFirst + dwRead, &vecRecords[dwRead]))
        ++dwRead;
    *pdwRead = dwRead;
    vecChecks.assign(dwRead, CHECK_SAME);
    (void)RunConcurrently(dwRead, ConcurrentDigestThreads(), [&](size_t i) {
        bool bChanged = false;
        bool bRead = HasFileChanged(pszInstall, vecRecords[i], &bChanged);
        vecChecks[i] = !bRead ? CHECK_UNREADABLE : bChanged ? CHECK_CHANGED : CHECK_SAME;
        return true;
    });
}

// Sets *pbyApplicable to 1 at the first recorded file that has changed since it was recorded; false
// at a record or file that cannot be read before that. The files are checked a chunk at a time.
static bool FindAlteredFile(CRollBkMDataFile& rbFile, unsigned char* pbyApplicable)
{
    char szInstall[TXUPD_PATH_SIZE];
    if (!GetVantrelPath(szInstall, sizeof(szInstall)))
        return false;
    unsigned int dwCount = rbFile.GetRecordCount();
    try {
        std::vector<RecordCheck> vecChecks;
        for (unsigned int dwFirst = 0; dwFirst < dwCount; dwFirst += ROLLBACK_CHECK_CHUNK) {
            unsigned int dwChunk = std::min(dwCount - dwFirst, ROLLBACK_CHECK_CHUNK);
            unsigned int dwRead = 0;
            CheckRecordChunk(rbFile, szInstall, dwFirst, dwChunk, vecChecks, &dwRead);
            auto itFirst = std::find_if(vecChecks.begin(), vecChecks.end(),
                                        [](RecordCheck eCheck) { return eCheck != CHECK_SAME; });
            if (itFirst != vecChecks.end()) {
                if (*itFirst == CHECK_CHANGED)
                    *pbyApplicable = 1;
                return *itFirst == CHECK_CHANGED;
            }
            if (dwRead < dwChunk)
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CRollback::IsRollbackApplicable(unsigned int dwMode, unsigned char* pbyApplicable)
{
    if (pbyApplicable == nullptr)
        return false;
    *pbyApplicable = 0;
    CRollBkMDataFile rbFile;
    if (!rbFile.Open())
        return false;
    if (dwMode & TXUPD_ROLLBACK_IF_INTERRUPTED) {
        unsigned char byStatus = 0;
        if (!rbFile.ReadUpdateStatus(&byStatus))
            return false;
        if (byStatus == TXUPD_STATUS_UNDER_WAY) {
            *pbyApplicable = 1;
            return true;
        }
    }
    if (dwMode & TXUPD_ROLLBACK_IF_ALTERED)
        return FindAlteredFile(rbFile, pbyApplicable);
    return true;
}

// Reads the rollback count of the current "rbmdata.dat"; codes 106 and 125.
static bool ReadCurrentRollbackCount(unsigned int* pdwCount, unsigned int* pdwError)
{
    CRollBkMDataFile rbFile;
    if (!rbFile.Open()) {
        *pdwError = TXUPD_ERR_RBMDATA_OPEN;
        return false;
    }
    if (!rbFile.ReadRollbackCount(pdwCount)) {
        *pdwError = TXUPD_ERR_ROLLBACK_COUNT_READ;
        return false;
    }
    return true;
}

bool CRollback::GetRollbkCount(unsigned int* pdwCount, unsigned int* pdwError)
{
    if (pdwCount == nullptr || pdwError == nullptr)
        return false;
    return ReadCurrentRollbackCount(pdwCount, pdwError);
}

// A "vtupd...tmp" name, letter case ignored, with anything between the prefix and the last ".".
static bool IsTempFileName(const char* pszName)
{
    if (strncasecmp(pszName, TEMP_PREFIX, strlen(TEMP_PREFIX)) != 0)
        return false;
    const char* pszDot = strrchr(pszName, '.');
    return pszDot != nullptr && strcasecmp(pszDot + 1, TEMP_EXTENSION) == 0;
}

// Deletes one entry of the install folder when it is a leftover temporary file (never a folder).
// False when its type cannot be read.
static bool DeleteIfTempFile(const char* pszInstall, const char* pszName)
{
    if (!IsTempFileName(pszName))
        return true;
    char szPath[TXUPD_PATH_SIZE];
    if (!JoinPath(szPath, sizeof(szPath), pszInstall, pszName))
        return true; // too long to be one of the library's names
    struct stat st;
    if (lstat(szPath, &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        DeleteOwnFile(szPath);
    return true;
}

bool CRollback::DeleteOrphanedTempFiles()
{
    char szInstall[TXUPD_PATH_SIZE];
    if (!GetVantrelPath(szInstall, sizeof(szInstall)))
        return false;
    DIR* pDir = opendir(szInstall);
    if (pDir == nullptr)
        return false;
    bool bDone = true;
    while (bDone) {
        errno = 0;
        dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr) {
            bDone = errno == 0; // a failed read is not the end of the listing
            break;
        }
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
            bDone = DeleteIfTempFile(szInstall, pEntry->d_name);
    }
    closedir(pDir);
    return bDone;
}

bool CRollback::PlaceTempCopy(const char* pszInstall, const char* pszBackup,
                              const tagTXUPD_BKUPMDATA_FILEINFO& stRecord)
{
    char szTarget[TXUPD_PATH_SIZE];
    char szSource[TXUPD_PATH_SIZE];
    char szTemp[TXUPD_PATH_SIZE];
    if (!JoinPath(szTarget, sizeof(szTarget), pszInstall, stRecord.szFileName) ||
        !JoinPath(szSource, sizeof(szSource), pszBackup, stRecord.szFileName))
        return false;
    if (GetFileType(szSource) != 1)
        return false; // a backup copy is a regular file, never a link
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = nullptr;
    if (!GetMyUniqueFileName(pszInstall, TEMP_PREFIX, TEMP_EXTENSION, szTemp, sizeof(szTemp)) ||
        !AddFileToList(szTarget, szTemp, &pNode))
        return false;
    pNode->dwSize = stRecord.dwSize;
    memcpy(pNode->byDigest, stRecord.byDigest, sizeof(pNode->byDigest));
    return TxUpdCopyAndVerifyFile(szSource, szTemp, stRecord.byDigest);
}

// Removes a file the rolled-back update added. A folder in its place is not the update's and stays.
static bool RemoveAddedFile(const char* pszInstall, const char* pszName)
{
    char szTarget[TXUPD_PATH_SIZE];
    struct stat st;
    if (!JoinPath(szTarget, sizeof(szTarget), pszInstall, pszName))
        return false;
    if (lstat(szTarget, &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) || DeleteOwnFile(szTarget);
}

// Deletes the installed files of the records that say the update added them.
static bool DeleteAddedFilesOf(const char* pszInstall, CBkupMDataFile& bkFile)
{
    unsigned int dwCount = bkFile.GetRecordCount();
    for (unsigned int i = 0; i < dwCount; ++i) {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        if (!bkFile.Read(i, &stRecord))
            return false;
        if ((stRecord.dwFlags & TXUPD_BKUP_FLAG_REMOVED) || !(stRecord.dwFlags & TXUPD_BKUP_FLAG_NOT_EXISTED))
            continue;
        if (!RemoveAddedFile(pszInstall, stRecord.szFileName))
            return false;
    }
    return true;
}

// Fetches the install folder and the committed backup folder (made if missing) and opens its metadata.
static bool OpenCommittedBackup(char* pszInstall, char* pszBackup, CBkupMDataFile& bkFile)
{
    return GetVantrelPath(pszInstall, TXUPD_PATH_SIZE) &&
           GetFolderPath(pszBackup, TXUPD_PATH_SIZE, TXUPD_FOLDER_BACKUP, 1) && bkFile.Open(TXUPD_FOLDER_BACKUP);
}

bool CRollback::CopyFilesAsTempToVTFolder()
{
    char szInstall[TXUPD_PATH_SIZE];
    char szBackup[TXUPD_PATH_SIZE];
    CBkupMDataFile bkFile;
    if (!OpenCommittedBackup(szInstall, szBackup, bkFile))
        return false;
    unsigned int dwCount = bkFile.GetRecordCount();
    for (unsigned int i = 0; i < dwCount; ++i) {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        if (!bkFile.Read(i, &stRecord))
            return false;
        if (stRecord.dwFlags & (TXUPD_BKUP_FLAG_REMOVED | TXUPD_BKUP_FLAG_NOT_EXISTED))
            continue;
        if (!PlaceTempCopy(szInstall, szBackup, stRecord))
            return false;
    }
    return true;
}

bool CRollback::DeleteAddedFiles()
{
    char szInstall[TXUPD_PATH_SIZE];
    char szBackup[TXUPD_PATH_SIZE];
    CBkupMDataFile bkFile;
    return OpenCommittedBackup(szInstall, szBackup, bkFile) && DeleteAddedFilesOf(szInstall, bkFile);
}

// Outcome of one attempt to put a node's copy in place.
enum class PlaceResult {
    Done,   // the target holds the backup content
    Wait,   // the target could not be cleared; a pause was spent waiting for it
    Failed  // the attempt failed
};

// Deletes the target or moves it aside; false when neither works.
static bool ClearTarget(const char* pszTarget)
{
    struct stat st;
    if (lstat(pszTarget, &st) == 0 && S_ISREG(st.st_mode))
        chmod(pszTarget, UPDATE_MODE_FILE);
    if (DeleteFile(pszTarget) == 1 && !PathExists(pszTarget))
        return true;
    return RenameFile(pszTarget);
}

// Overwrites the target with the copy where it stands and checks the result's digest.
static bool CopyInPlace(const tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode)
{
    unsigned char byDigest[16];
    return ReplaceWithFlushedCopy(pNode->szTempPath, pNode->szTargetPath) == 1 &&
           GetMD5(pNode->szTargetPath, byDigest) && memcmp(byDigest, pNode->byDigest, sizeof(byDigest)) == 0;
}

// One attempt: rename the copy over the target in one step; only where that fails, clear the target
// first (waiting for it up to PLACE_MAX_WAITS times, then overwriting it in place).
static PlaceResult TryPutInPlace(const tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode, int* pnWaits)
{
    if (!PathExists(pNode->szTempPath))
        return PlaceResult::Failed; // nothing to put in place: the target is left as it is
    if (rename(pNode->szTempPath, pNode->szTargetPath) == 0)
        return PlaceResult::Done;
    if (PathExists(pNode->szTargetPath) && !ClearTarget(pNode->szTargetPath)) {
        if (*pnWaits < PLACE_MAX_WAITS) {
            ++*pnWaits;
            return PlaceResult::Wait;
        }
        return CopyInPlace(pNode) ? PlaceResult::Done : PlaceResult::Failed;
    }
    if (rename(pNode->szTempPath, pNode->szTargetPath) == 0 || MoveFile(pNode->szTempPath, pNode->szTargetPath) == 1)
        return PlaceResult::Done;
    return PlaceResult::Failed;
}

bool CRollback::PutNodeInPlace(tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode)
{
    int nWaits = 0;
    int nFailures = 0;
    for (;;) {
        PlaceResult eResult = TryPutInPlace(pNode, &nWaits);
        if (eResult == PlaceResult::Done) {
            chmod(pNode->szTargetPath, InstalledFileMode(pNode->szTargetPath));
            return true;
        }
        if (eResult == PlaceResult::Failed && ++nFailures >= PLACE_MAX_FAILURES)
            return false;
        usleep(PLACE_PAUSE_US);
    }
}

bool CRollback::RenameTempFiles()
{
    bool bAllDone = true;
    for (tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (!PutNodeInPlace(pNode))
            bAllDone = false;
    }
    return bAllDone;
}

void CRollback::CleanTempFiles()
{
    for (tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->szTempPath[0] != '\0' && PathExists(pNode->szTempPath))
            DeleteOwnFile(pNode->szTempPath);
    }
}

// True when "rbmdata.dat" is still there (a deletion that did not happen must not leave the old record,
// and its status 1, in use).
static bool RollbackRecordExists()
{
    char szFolder[TXUPD_PATH_SIZE];
    char szPath[TXUPD_PATH_SIZE];
    return !GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TRANSACTION, 0) ||
           !JoinPath(szPath, sizeof(szPath), szFolder, TXUPD_RBMDATA_FILE) || PathExists(szPath);
}

// Records every restored file of the list in the open, new record file; the first failure's code stays.
static bool RecordRestoredFiles(CRollBkMDataFile& rbFile, const tagTXUPD_FILE_COPY_DATA_RECORDLIST* pHead,
                                unsigned int* pdwError)
{
    for (const tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (!TxUpdUpdateRollBackDB(&rbFile, pNode->szTargetPath, pNode->dwSize, pNode->byDigest, pdwError))
            return false;
    }
    return true;
}

bool CRollback::UpdateRollbkDB(unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return false;
    unsigned int dwCount = 0;
    if (!ReadCurrentRollbackCount(&dwCount, pdwError))
        return false;
    if (!TxUpdDeleteRollBackDB(pdwError) || RollbackRecordExists()) {
        *pdwError = TXUPD_ERR_RBMDATA_DELETE;
        return false;
    }
    CRollBkMDataFile rbFile;
    if (!rbFile.Open()) {
        *pdwError = TXUPD_ERR_RBMDATA_OPEN;
        return false;
    }
    if (!RecordRestoredFiles(rbFile, m_pHead, pdwError))
        return false;
    rbFile.WriteRollbackCount(dwCount + 1); // its result does not matter
    if (!rbFile.Flush()) {
        *pdwError = TXUPD_ERR_RBMDATA_WRITE;
        return false;
    }
    return true;
}

bool CRollback::AddFileToList(const char* pszTarget, const char* pszTemp, tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppNode)
{
    if (pszTarget == nullptr || pszTemp == nullptr || ppNode == nullptr)
        return false;
    size_t nTarget = strnlen(pszTarget, TXUPD_PATH_SIZE);
    size_t nTemp = strnlen(pszTemp, TXUPD_PATH_SIZE);
    if (nTarget >= TXUPD_PATH_SIZE || nTemp >= TXUPD_PATH_SIZE)
        return false;
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = AddNewNode(&m_pHead);
    if (pNode == nullptr)
        return false;
    memcpy(pNode->szTargetPath, pszTarget, nTarget + 1);
    memcpy(pNode->szTempPath, pszTemp, nTemp + 1);
    *ppNode = pNode;
    return true;
}

// ---- TxUpdRollback ----

// Refuses a backup that cannot be verified (119) or is damaged (118).
static bool CheckBackupUsable(unsigned int* pdwError)
{
    unsigned char byConsistent = 0;
    if (!IsBackupConsistent(&byConsistent)) {
        *pdwError = TXUPD_ERR_BACKUP_UNVERIFIED;
        return false;
    }
    if (byConsistent == 0) {
        *pdwError = TXUPD_ERR_BACKUP_DAMAGED;
        return false;
    }
    return true;
}

// After an interrupted update or rollback, temporary copies it left in the install folder go first.
static void RemoveLeftoversIfInterrupted(CRollback& rollback)
{
    unsigned char byInterrupted = 0;
    if (rollback.IsRollbackApplicable(TXUPD_ROLLBACK_IF_INTERRUPTED, &byInterrupted) && byInterrupted == 1)
        rollback.DeleteOrphanedTempFiles();
}

// True (code 131) when the rollbacks in a row have reached their limit. A count that cannot be read
// does not stop the rollback.
static bool IsRollbackLimitReached(CRollback& rollback, unsigned int* pdwError)
{
    unsigned int dwCount = 0;
    if (!rollback.GetRollbkCount(&dwCount, pdwError) || dwCount <= ROLLBACK_COUNT_LIMIT)
        return false;
    *pdwError = TXUPD_ERR_ROLLBACK_LIMIT;
    return true;
}

bool IsRollbackRefused(unsigned int* pdwError)
{
    CRollback rollback;
    return !CheckBackupUsable(pdwError) || IsRollbackLimitReached(rollback, pdwError);
}

// Marks the rollback as under way (status 1, flushed) once every copy is verified and before any
// installed file changes, so that a stopped rollback is repeated at the next start. Codes 106 and 129.
static bool MarkRollbackUnderWay(unsigned int* pdwError)
{
    CRollBkMDataFile rbFile;
    if (!rbFile.Open()) {
        *pdwError = TXUPD_ERR_RBMDATA_OPEN;
        return false;
    }
    if (!rbFile.WriteUpdateStatus(TXUPD_STATUS_UNDER_WAY) || !rbFile.Flush()) {
        *pdwError = TXUPD_ERR_RBMDATA_WRITE;
        return false;
    }
    return true;
}

// Places the verified copies (code 120), then marks the rollback under way (106, 129). Neither failure
// has changed an installed file; a failed copy also leaves the record as it was.
static bool PrepareRestore(CRollback& rollback, unsigned int* pdwError)
{
    if (!rollback.CopyFilesAsTempToVTFolder()) {
        rollback.CleanTempFiles();
        *pdwError = TXUPD_ERR_PLACE_COPIES;
        return false;
    }
    if (!MarkRollbackUnderWay(pdwError)) {
        rollback.CleanTempFiles();
        return false;
    }
    return true;
}

// Deletes the added files and puts the copies in place (code 121; status 1 stays), flushes the install
// folder and rebuilds the record (128).
static bool PutBackupInPlace(CRollback& rollback, unsigned int* pdwError)
{
    if (!rollback.DeleteAddedFiles() || !rollback.RenameTempFiles()) {
        rollback.CleanTempFiles();
        *pdwError = TXUPD_ERR_REPLACE_FILES;
        return false;
    }
    rollback.CleanTempFiles();
    // The restored and deleted entries must be on disk before the rebuilt record drops the status 1 mark.
    if (!SyncInstallFolder()) {
        *pdwError = TXUPD_ERR_REPLACE_FILES;
        return false;
    }
    if (!rollback.UpdateRollbkDB(pdwError)) {
        *pdwError = TXUPD_ERR_RBMDATA_REBUILD;
        return false;
    }
    return true;
}

// Mode 1: the refusal checks, the verified copies and the mark, then the restoration.
static bool CarryOutRollback(unsigned int* pdwError)
{
    CRollback rollback;
    if (!CheckBackupUsable(pdwError))
        return false;
    RemoveLeftoversIfInterrupted(rollback);
    if (IsRollbackLimitReached(rollback, pdwError) || !PrepareRestore(rollback, pdwError))
        return false;
    return PutBackupInPlace(rollback, pdwError);
}

// Check modes: whether a rollback is due, and code 130 when there is no backup to roll back to. A
// rollback found due is reported as such (true, flag 1) also when the backup cannot be looked at (103,
// 102): callers ignore a failed check, and would then carry on over an interrupted update.
static bool CheckRollbackDue(int nMode, unsigned char* pbyApplicable, unsigned int* pdwError)
{
    if (pbyApplicable == nullptr)
        return false;
    CRollback rollback;
    bool bChecked = rollback.IsRollbackApplicable(static_cast<unsigned int>(nMode), pbyApplicable);
    if (*pbyApplicable == 0)
        return bChecked;
    char szBackup[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szBackup, sizeof(szBackup), TXUPD_FOLDER_BACKUP, 0)) {
        *pdwError = TXUPD_ERR_FOLDER_PATH;
        return true;
    }
    if (GetFileType(szBackup) != 2) {
        *pdwError = TXUPD_ERR_NO_BACKUP;
        return true;
    }
    CBkupMDataFile bkFile;
    if (!bkFile.Open(TXUPD_FOLDER_BACKUP))
        *pdwError = TXUPD_ERR_BKMDATA_OPEN;
    else if (bkFile.GetRecordCount() == 0)
        *pdwError = TXUPD_ERR_NO_BACKUP;
    return true;
}

extern "C" bool TxUpdRollback(int nMode, unsigned char* pbyApplicable, unsigned int* pdwError)
{
    if (pdwError == nullptr)
        return false;
    if (IsFeatureOFF()) {
        *pdwError = TXUPD_ERR_FEATURE_OFF;
        return false;
    }
    if (nMode & TXUPD_ROLLBACK_DO)
        return CarryOutRollback(pdwError);
    return CheckRollbackDue(nMode, pbyApplicable, pdwError);
}
