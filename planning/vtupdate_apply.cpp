// The apply side of the updater object: the pipeline that validates, unpacks, backs up, installs and
// records a fetched update, and the copy of an applied update kept aside in a folder of the host's.
#include "vtupdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <new>
#include <string>
#include <utility>

#include "dateorder.h"
#include "deffile.h"
#include "fdio.h"
#include "fileop.h"
#include "concurrent.h"
#include "flushbatch.h"
#include "global.h"
#include "index.h"
#include "initapp.h"
#include "md5lib.h"
#include "pathjoin.h"
#include "update_config.h"
#include "updtconf.h"
#include "updtincr.h"
#include "updtunix.h"

namespace {

// Extraction folder below the install folder, present only while an apply runs.
constexpr char kExtractFolderName[] = "defext";
// Second destination of a patch-version stream's type index.
constexpr char kPatchIndexName[] = "index.dat";
// Bytes of nMajor and nMinor at the start of a version record.
constexpr size_t kVersionNumbersSize = 4;
// Largest path text a file list element holds.
constexpr size_t kMaxListPath = sizeof(tagTXUPD_FILE_COPY_DATA::szSourcePath) - 1;

// Results of ProcessDefFilesEx and its steps.
constexpr int kProcessFailed = 0;   // a failure
constexpr int kProcessApplied = 1;  // applied (or, for a step, go on)
constexpr int kProcessNotFit = 2;   // does not fit the installed definitions, or nothing unpacked

// Results of GetFileType.
constexpr int kFileTypeRegular = 1;    // a regular file
constexpr int kFileTypeDirectory = 2;  // a directory

// A type takes part when it is selected and is not an indexed type whose index was found invalid.
bool TakesPart(const CNorvikUpdateType* pType)
{
    return pType != nullptr && pType->m_bSelected == 1 && !(pType->m_bHasIndex == 1 && pType->m_bIndexValid == 0);
}

// The files' dates as local calendar times, each converted once.
std::vector<time_t> DateKeys(const std::vector<CDefFile*>& vecApply)
{
    std::vector<time_t> vecKeys;
    vecKeys.reserve(vecApply.size());
    for (CDefFile* pDefFile : vecApply)
        vecKeys.push_back(LocalTimeOfDate(pDefFile->GetVDBDate()));
    return vecKeys;
}

// Orders the files by the date of their definitions, oldest first, in the order the exchange sort
// by date gives (ties included). False when no memory is left, the list unchanged.
bool SortByDate(std::vector<CDefFile*>& vecApply)
{
    try {
        std::vector<CDefFile*> vecSorted;
        vecSorted.reserve(vecApply.size());
        for (size_t nIndex : ExchangeSortOrder(DateKeys(vecApply)))
            vecSorted.push_back(vecApply[nIndex]);
        vecApply.swap(vecSorted);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// True when the unpacking left its plain archive in the folder because deleting it failed: that file
// belongs to no update and would be installed with the unpacked files.
bool ArchiveLeftIn(const char* pszExtract)
{
    char szPath[VTUPDATE_PATH_SIZE];
    struct stat st;
    return !JoinPath(szPath, sizeof(szPath), pszExtract, DEF_ARCHIVE_NAME) || lstat(szPath, &st) == 0;
}

// Unpacks the ordered files into the folder; a later file's copy of a name replaces an earlier one.
int UnpackAll(const std::vector<CDefFile*>& vecApply, const char* pszExtract)
{
    int nUnpacked = 0;
    for (CDefFile* pDefFile : vecApply) {
        if (pDefFile->OpenFile(pDefFile->m_szLocalFilePath) == 0)
            return kProcessFailed;
        int bExtracted = pDefFile->ExtractDef(pszExtract);
        pDefFile->CloseFile();
        if (bExtracted == 0 || ArchiveLeftIn(pszExtract))
            return kProcessFailed;
        ++nUnpacked;
    }
    return nUnpacked > 0 ? kProcessApplied : kProcessNotFit;
}

// Overwrites nMajor and nMinor of the 20-byte record open on nFd with the installed ones; the delivered
// date stays. False when the record cannot be read whole or written back.
bool WriteVersionNumbers(int nFd, const tagVTVERINFO& installed)
{
    tagVTVERINFO delivered;
    if (fdio::ReadFullAt(nFd, 0, &delivered, sizeof(delivered)) != static_cast<ssize_t>(sizeof(delivered)))
        return false;
    memcpy(&delivered, &installed, kVersionNumbersSize);
    return fdio::WriteAllAt(nFd, 0, &delivered, sizeof(delivered));
}

// Gives the destination 0666 (it may not exist yet) and copies the source over it; 1 copied, else 0.
int CopyWithFileMode(const char* pszSource, const char* pszDestination)
{
    (void)chmod(pszDestination, UPDATE_MODE_FILE);
    return ReplaceWithFlushedCopy(pszSource, pszDestination);
}

// True when the destination of the element names pszDestination, letter case ignored as the backup does.
bool HasDestination(const tagTXUPD_FILE_COPY_DATA& data, const char* pszDestination)
{
    return stricmp(data.szDestinationPath, pszDestination) == 0;
}

// Marks, of the elements that share a destination (letter case ignored, as stricmp compares), the last
// one. Sorting positions by destination, then position, needs no copy of the paths. Throws std::bad_alloc.
std::vector<bool> LastOfEachDestination(const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList)
{
    std::vector<size_t> vecOrder(vecList.size());
    for (size_t i = 0; i < vecOrder.size(); ++i)
        vecOrder[i] = i;
    std::sort(vecOrder.begin(), vecOrder.end(), [&](size_t a, size_t b) {
        int nOrder = stricmp(vecList[a].szDestinationPath, vecList[b].szDestinationPath);
        return nOrder < 0 || (nOrder == 0 && a < b);
    });
    std::vector<bool> vecKeep(vecList.size(), false);
    for (size_t k = 0; k < vecOrder.size(); ++k) {
        bool bLastOfRun = k + 1 == vecOrder.size() || stricmp(vecList[vecOrder[k]].szDestinationPath,
                                                              vecList[vecOrder[k + 1]].szDestinationPath) != 0;
        if (bLastOfRun)
            vecKeep[vecOrder[k]] = true;
    }
    return vecKeep;
}

// Removes the elements of the list whose destination names pszDestination.
void EraseDestination(std::vector<tagTXUPD_FILE_COPY_DATA>& vecList, const char* pszDestination)
{
    for (size_t i = vecList.size(); i > 0; --i) {
        if (HasDestination(vecList[i - 1], pszDestination))
            vecList.erase(vecList.begin() + static_cast<long>(i - 1));
    }
}

// The next entry of the folder into *ppEntry: 1, 0 at its end, -1 on a read error (which readdir
// tells from the end only through errno).
int NextEntry(DIR* pDir, dirent** ppEntry)
{
    errno = 0;
    *ppEntry = readdir(pDir);
    if (*ppEntry != nullptr)
        return 1;
    return errno == 0 ? 0 : -1;
}

// A zero-filled element with both paths, the source's size and its digest; false for a null or
// over-long path or a source whose size or digest cannot be read.
bool FillCopyData(tagTXUPD_FILE_COPY_DATA& data, const char* pszSource, const char* pszDestination)
{
    memset(&data, 0, sizeof(data));
    if (pszSource == nullptr || pszDestination == nullptr || strlen(pszSource) > kMaxListPath ||
        strlen(pszDestination) > kMaxListPath)
        return false;
    int nSize = GetFileSize(pszSource);
    CMd5 md5;
    if (nSize == -1 || md5.CalculateMD5(pszSource, data.byDigest) == 0)
        return false;
    memcpy(data.szSourcePath, pszSource, strlen(pszSource) + 1);
    memcpy(data.szDestinationPath, pszDestination, strlen(pszDestination) + 1);
    data.dwSize = static_cast<uint32_t>(nSize);
    return true;
}

// Appends an element; false when no memory is left.
template <typename T> bool AppendTo(std::vector<T>& vecList, const T& value)
{
    try {
        vecList.push_back(value);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

// ---- VTUpdateApplyUpdates ----

int CVTUpdate::VTUpdateApplyUpdates(unsigned short* pwStatus)
{
    // After an apply that stopped past status 1 the installed files are mixed until the release rolls
    // them back; backing them up again would replace the backup that holds the originals.
    if (pwStatus == nullptr || m_bHalfApplied != 0)
        return VTUPDATE_FAILURE;
    if (m_nStage != VTUPDATE_STAGE_DEFFILES_LISTED)
        return VTUPDATE_WRONG_STAGE;
    for (unsigned int i = 0; i < m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = m_ppUpdateTypes[i];
        for (unsigned int k = 0; TakesPart(pType) && k < pType->GetDefinitionFileCount(); ++k) {
            int nReady = MarkDefFileReady(pType->GetDefFileObject(k));
            if (nReady != VTUPDATE_SUCCESS)
                return nReady;
        }
    }
    int nResult = ProcessDefFilesEx();
    if (nResult != kProcessApplied)
        return nResult == kProcessNotFit ? VTUPDATE_NOTHING_TO_DO : VTUPDATE_FAILURE;
    m_nStage = VTUPDATE_STAGE_APPLIED;
    return VTUPDATE_SUCCESS;
}

int CVTUpdate::MarkDefFileReady(CDefFile* pDefFile)
{
    char szPath[VTUPDATE_PATH_SIZE];
    if (pDefFile == nullptr || !JoinPath(szPath, sizeof(szPath), m_szDownloadFolder, pDefFile->m_szDefFileName))
        return VTUPDATE_FAILURE;
    if (access(szPath, F_OK) != 0)
        return VTUPDATE_FILE_INVALID;
    if (pDefFile->SetLocalFilePath(m_szDownloadFolder) == 0)
        return VTUPDATE_FAILURE;
    pDefFile->m_bReady = 1;
    return VTUPDATE_SUCCESS;
}

// ---- ProcessDefFilesEx: steps 1 to 9 ----

int CVTUpdate::ProcessDefFilesEx()
{
    char szExtract[VTUPDATE_PATH_SIZE];
    if (!PrepareExtractFolder(szExtract))
        return kProcessFailed;
    if (InitArjSdk(m_szInstallFolder) == 0) {
        (void)rmdir(szExtract);
        return kProcessFailed;
    }
    int nResult = UnpackAndMerge(szExtract);
    DeinitArjSdk();
    if (nResult != kProcessApplied) {
        EndApply(szExtract);
        return nResult;
    }
    return InstallUnpacked(szExtract);
}

bool CVTUpdate::PrepareExtractFolder(char* pszExtract)
{
    if (!JoinPath(pszExtract, VTUPDATE_PATH_SIZE, m_szInstallFolder, kExtractFolderName))
        return false;
    // A folder left by an apply that stopped holds files of no planned update: start from an empty one.
    if (GetFileType(pszExtract) == kFileTypeDirectory && !TxUpdRemoveDirectory(pszExtract))
        return false;
    if (mkdir(pszExtract, UPDATE_MODE_FOLDER) != 0)
        return false;
    (void)chmod(pszExtract, UPDATE_MODE_FOLDER);
    return true;
}

int CVTUpdate::UnpackAndMerge(const char* pszExtract)
{
    std::vector<CDefFile*> vecApply;
    bool bNeedsMerge = false;
    int nResult = CollectDefFiles(vecApply, bNeedsMerge);
    if (nResult != kProcessApplied)
        return nResult;
    if (!SortByDate(vecApply))
        return kProcessFailed;
    nResult = UnpackAll(vecApply, pszExtract);
    if (nResult != kProcessApplied)
        return nResult;
    if (bNeedsMerge && !MergeIncremental(pszExtract))
        return kProcessFailed;
    // A delivered record left with its own numbers would claim a version that is not installed.
    if (m_bJumpPlanned == 0 && !KeepInstalledVersion(pszExtract))
        return kProcessFailed;
    return kProcessApplied;
}

int CVTUpdate::CollectDefFiles(std::vector<CDefFile*>& vecApply, bool& bNeedsMerge)
{
    for (unsigned int i = 0; i < m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = m_ppUpdateTypes[i];
        if (!TakesPart(pType))
            continue;
        if (pType->GetUpdateType() == UPDATE_TYPE_INCREMENTAL && pType->GetDefinitionFileCount() > 0)
            bNeedsMerge = true;
        for (unsigned int k = 0; k < pType->GetDefinitionFileCount(); ++k) {
            CDefFile* pDefFile = pType->GetDefFileObject(k);
            int nResult = CheckDefFile(pDefFile);
            if (nResult != kProcessApplied)
                return nResult;
            if (!AppendTo(vecApply, pDefFile))
                return kProcessFailed;
        }
    }
    return kProcessApplied;
}

int CVTUpdate::CheckDefFile(CDefFile* pDefFile)
{
    if (pDefFile == nullptr || pDefFile->m_bReady == 0)
        return kProcessFailed;
    if (pDefFile->GetHeader(pDefFile->m_szLocalFilePath) != DEF_HEADER_APPLICABLE)
        return kProcessFailed;
    if (pDefFile->IsOutBreakUpdate() == 0 && CheckCompatibility(&m_CompatInfo, &pDefFile->m_Header.RequiredCompat) == 0)
        return kProcessFailed;
    // The dates passed are not consulted: the object compares its own copy of the installed record.
    int nFit = pDefFile->CheckVersion(m_szVersion, &m_VerInfo.stDate, &m_VerInfo.stDate);
    if (nFit == DEF_VERSION_FITS || (nFit == DEF_VERSION_NEEDS_NEWER && m_bJumpPlanned != 0))
        return kProcessApplied;
    return kProcessNotFit;
}

bool CVTUpdate::MergeIncremental(const char* pszExtract)
{
    // A merge module delivered with the update is preferred to the installed one.
    if (LoadBackdoorUpdate(pszExtract) == 0 && LoadBackdoorUpdate(m_szInstallFolder) == 0)
        return false;
    PFN_INCUPDT_MERGE_INX pfnMerge = m_nSourceKind == VTUPDATE_SOURCE_LOCAL_PATH ? g_pfnIncUpdtMergeInxForPathA
                                                                              : g_pfnIncUpdtMergeInxForInternetA;
    int nCount = 0;
    int nMerged = pfnMerge != nullptr ? pfnMerge(m_szInstallFolder, m_szDownloadFolder, pszExtract, &nCount) : 0;
    UnloadBackdoorUpdate();
    if (nMerged == 0)
        m_bRollbackPending = 1;
    return nMerged != 0;
}

bool CVTUpdate::KeepInstalledVersion(const char* pszExtract)
{
    char szPath[VTUPDATE_PATH_SIZE];
    if (!JoinPath(szPath, sizeof(szPath), pszExtract, VERINFO_FILE_NAME))
        return false;
    if (GetFileType(szPath) != kFileTypeRegular)
        return true; // no record delivered: the installed one stays
    tagVTVERINFO installed;
    if (ReadVersionInfo(&installed) == 0)
        return false;
    (void)chmod(szPath, UPDATE_MODE_FILE);
    int nFd = open(szPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0)
        return false;
    bool bKept = WriteVersionNumbers(nFd, installed) && fsync(nFd) == 0;
    return close(nFd) == 0 && bKept;
}

// ---- ProcessDefFilesEx: steps 10 to 18 ----

int CVTUpdate::InstallUnpacked(char* pszExtract)
{
    bool bUnderWay = false;
    bool bInstalled = CreateIndexFilesList() != 0 && BackUpAndMarkUnderWay(pszExtract, bUnderWay) &&
                      ReplaceAndRecord(pszExtract);
    EndApply(pszExtract);
    if (!bInstalled) {
        // Files may already be replaced: the release rolls the update back to the committed backup.
        if (bUnderWay) {
            m_bRollbackPending = 1;
            m_bHalfApplied = 1;
        }
        return kProcessFailed;
    }
    unsigned int dwError = 0;
    (void)m_TxUpdMgr.m_pfnTxUpdMarkUpdateStatus(TXUPD_STATUS_DONE, &dwError);
    return kProcessApplied;
}

bool CVTUpdate::BackUpAndMarkUnderWay(const char* pszExtract, bool& bUnderWay)
{
    if (CreateDefFilesList(pszExtract) == 0 || m_TxUpdMgr.AddToBackUpDB(m_vecDefFileList, m_vecIndexFileList) == 0)
        return false;
    unsigned int dwError = 0;
    if (!m_TxUpdMgr.m_pfnTxUpdCommitBackup(&dwError) && dwError != TXUPD_ERR_FEATURE_OFF)
        return false;
    // Without status 1 a stop while files are replaced would leave mixed files that no start recognises.
    dwError = 0;
    bUnderWay = m_TxUpdMgr.m_pfnTxUpdMarkUpdateStatus(TXUPD_STATUS_UNDER_WAY, &dwError);
    return bUnderWay || dwError == TXUPD_ERR_FEATURE_OFF;
}

bool CVTUpdate::ReplaceAndRecord(char* pszExtract)
{
    if (CopyIndexFilesToEngine() == 0)
        return false;
    // The extraction folder lies in the install folder: its files are moved into place, not copied.
    bool bHandedOff =
        m_bNotifyEngine == 1
            ? HandOffFolder(pszExtract, m_szInstallFolder, UpdtunixInstall::Move) == UPDTUNIX_SUCCESS
            : InstallFolderFiles(pszExtract, m_szInstallFolder, UpdtunixInstall::Move) == UPDTUNIX_SUCCESS;
    return bHandedOff && m_TxUpdMgr.AddToRollBackDB(m_vecDefFileList, m_vecIndexFileList) != 0;
}

void CVTUpdate::EndApply(const char* pszExtract)
{
    m_vecIndexFileList.clear();
    m_vecDefFileList.clear();
    (void)CDefFile::CleanFolder(pszExtract);
    (void)rmdir(pszExtract);
}

// ---- File lists ----

int CVTUpdate::CreateIndexFilesList()
{
    for (unsigned int i = 0; i < m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = m_ppUpdateTypes[i];
        if (TakesPart(pType) && !ListTypeIndexFiles(pType))
            return 0;
    }
    if (m_bMasterStampChanged == 1 && !ListIfPresent(INDEX_MASTER_STAMP_NAME, INDEX_MASTER_STAMP_NAME))
        return 0;
    return 1;
}

bool CVTUpdate::ListTypeIndexFiles(CNorvikUpdateType* pType)
{
    if (!ListIfPresent(pType->m_szStampName, pType->m_szStampName))
        return false;
    if (pType->m_bHasIndex == 0)
        return true;
    if (!ListIfPresent(pType->m_szIndexName, pType->m_szIndexName))
        return false;
    return pType->UseForPatchVersion() == 0 || ListIfPresent(pType->m_szIndexName, kPatchIndexName);
}

bool CVTUpdate::ListIfPresent(const char* pszSourceName, const char* pszDestinationName)
{
    char szSource[VTUPDATE_PATH_SIZE];
    char szDestination[VTUPDATE_PATH_SIZE];
    if (!JoinPath(szSource, sizeof(szSource), m_szDownloadFolder, pszSourceName) ||
        !JoinPath(szDestination, sizeof(szDestination), m_szInstallFolder, pszDestinationName))
        return false;
    return access(szSource, F_OK) != 0 || AddToFileList(m_vecIndexFileList, szSource, szDestination) != 0;
}

int CVTUpdate::CreateDefFilesList(const char* pszExtractFolder)
{
    size_t nListed = m_vecDefFileList.size();
    try {
        std::vector<tagCOPY_PATHS> vecPaths;
        if (!ListExtractedFiles(pszExtractFolder, vecPaths))
            return 0;
        // The elements are filled where they stay; the digests, each a whole pass over one file, are
        // taken on a few threads at once.
        m_vecDefFileList.reserve(nListed + vecPaths.size());
        m_vecDefFileList.resize(nListed + vecPaths.size());
        tagTXUPD_FILE_COPY_DATA* pNew = m_vecDefFileList.data() + nListed;
        if (!RunConcurrently(vecPaths.size(), ConcurrentDigestThreads(), [&](size_t i) {
                bool bFilled = FillCopyData(pNew[i], vecPaths[i].sSource.c_str(), vecPaths[i].sDestination.c_str());
                // The install flushes each large unpacked file by itself: writing it out starts now,
                // behind the backup (small ones are left to the one flush of their file system).
                if (bFilled && pNew[i].dwSize > UPDATE_SYNCFS_MAX_FILE_SIZE)
                    StartWriteBack(vecPaths[i].sSource.c_str());
                return bFilled;
            })) {
            m_vecDefFileList.resize(nListed);
            return 0;
        }
        KeepLastOfEachDestination();
    } catch (const std::bad_alloc&) {
        m_vecDefFileList.resize(std::min(nListed, m_vecDefFileList.size()));
        return 0;
    }
    return 1;
}

void CVTUpdate::KeepLastOfEachDestination()
{
    // The backup holds one record per destination: a destination listed again keeps the later
    // source, in the later one's place, as dropping the earlier element before each append would.
    std::vector<tagTXUPD_FILE_COPY_DATA>& vecList = m_vecDefFileList;
    std::vector<bool> vecKeep = LastOfEachDestination(vecList);
    size_t nKept = 0;
    for (size_t i = 0; i < vecList.size(); ++i) {
        if (!vecKeep[i])
            continue;
        EraseDestination(m_vecIndexFileList, vecList[i].szDestinationPath);
        if (nKept != i)
            vecList[nKept] = vecList[i];
        ++nKept;
    }
    vecList.resize(nKept);
}

bool CVTUpdate::ListExtractedFiles(const char* pszExtractFolder, std::vector<tagCOPY_PATHS>& vecPaths)
{
    DIR* pDir = pszExtractFolder != nullptr ? opendir(pszExtractFolder) : nullptr;
    if (pDir == nullptr)
        return false;
    dirent* pEntry = nullptr;
    int nNext = 0;
    bool bListed = true;
    while (bListed && (nNext = NextEntry(pDir, &pEntry)) == 1)
        bListed = ListExtractedFile(pszExtractFolder, pEntry->d_name, vecPaths);
    (void)closedir(pDir);
    return bListed && nNext == 0;
}

bool CVTUpdate::ListExtractedFile(const char* pszExtract, const char* pszName, std::vector<tagCOPY_PATHS>& vecPaths)
{
    char szSource[VTUPDATE_PATH_SIZE];
    char szDestination[VTUPDATE_PATH_SIZE];
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
        return true;
    if (!JoinPath(szSource, sizeof(szSource), pszExtract, pszName))
        return false;
    if (GetFileType(szSource) != kFileTypeRegular)
        return true;
    if (!JoinPath(szDestination, sizeof(szDestination), m_szInstallFolder, pszName))
        return false;
    vecPaths.push_back({szSource, szDestination});
    return true;
}

int CVTUpdate::AddToFileList(std::vector<tagTXUPD_FILE_COPY_DATA>& vecList, const char* pszSource,
                             const char* pszDestination)
{
    tagTXUPD_FILE_COPY_DATA data;
    if (!FillCopyData(data, pszSource, pszDestination))
        return 0;
    // The backup holds one record per destination: a destination listed again keeps the later source.
    DropDestination(pszDestination);
    return AppendTo(vecList, data) ? 1 : 0;
}

void CVTUpdate::DropDestination(const char* pszDestination)
{
    EraseDestination(m_vecIndexFileList, pszDestination);
    EraseDestination(m_vecDefFileList, pszDestination);
}

int CVTUpdate::CopyIndexFilesToEngine()
{
    int bAllCopied = 1;
    CFlushBatch flushes; // the copies are flushed together, all before the hand-off
    for (const tagTXUPD_FILE_COPY_DATA& data : m_vecIndexFileList) {
        if (CopyWithFileMode(data.szSourcePath, data.szDestinationPath) == 0)
            bAllCopied = 0;
        (void)chmod(data.szDestinationPath, UPDATE_MODE_FILE);
    }
    return flushes.Finish() ? bAllCopied : 0;
}

// ---- VTUpdateBackupUpdate ----

int CVTUpdate::VTUpdateBackupUpdate(const char* pszFolder, unsigned short* pwStatus)
{
    char szFolder[VTUPDATE_PATH_SIZE];
    if (pszFolder == nullptr || pwStatus == nullptr || m_nStage != VTUPDATE_STAGE_APPLIED ||
        !JoinPath(szFolder, sizeof(szFolder), pszFolder, ""))
        return VTUPDATE_FAILURE;
    for (unsigned int i = 0; i < m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = m_ppUpdateTypes[i];
        if (TakesPart(pType) && pType->GetDefinitionFileCount() > 0 && !BackUpTypeFiles(szFolder, pType))
            return VTUPDATE_FAILURE;
    }
    if (m_bMasterStampChanged == 1)
        CopyFromDownload(szFolder, INDEX_MASTER_STAMP_NAME);
    return VTUPDATE_SUCCESS;
}

bool CVTUpdate::BackUpTypeFiles(const char* pszFolder, CNorvikUpdateType* pType)
{
    char szDestination[VTUPDATE_PATH_SIZE];
    for (unsigned int k = 0; k < pType->GetDefinitionFileCount(); ++k) {
        CDefFile* pDefFile = pType->GetDefFileObject(k);
        if (pDefFile == nullptr || pDefFile->m_bReady == 0)
            return false;
        if (JoinPath(szDestination, sizeof(szDestination), pszFolder, pDefFile->m_szDefFileName))
            (void)CopyWithFileMode(pDefFile->m_szLocalFilePath, szDestination);
    }
    if (pType->m_bHasIndex == 1)
        CopyFromDownload(pszFolder, pType->m_szIndexName);
    CopyFromDownload(pszFolder, pType->m_szStampName);
    return true;
}

void CVTUpdate::CopyFromDownload(const char* pszFolder, const char* pszName)
{
    char szSource[VTUPDATE_PATH_SIZE];
    char szDestination[VTUPDATE_PATH_SIZE];
    if (JoinPath(szSource, sizeof(szSource), m_szDownloadFolder, pszName) &&
        JoinPath(szDestination, sizeof(szDestination), pszFolder, pszName))
        (void)CopyWithFileMode(szSource, szDestination);
}
