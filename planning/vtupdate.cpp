// The planning side of the updater object: factory and deleter, initialisation and release, the
// installed records, the update types, the availability and applicability checks, version planning
// and the download lists.
#include "vtupdate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "deffile.h"
#include "extarj.h"
#include "fdio.h"
#include "fileop.h"
#include "global.h"
#include "index.h"
#include "pathjoin.h"
#include "rollback.h"
#include "txupdate.h"
#include "updtconf.h"
#include "updtincr.h"

// Signature at the start of "enupinfo.dat": six characters, no terminator.
extern const char g_szSign[6];
const char g_szSign[6] = {'E', 'N', 'G', 'U', 'P', 'D'};

namespace {

// Installed records and their layout.
constexpr char COMPAT_FILE_NAME[] = "enupinfo.dat";   // the installed compatibility record
constexpr size_t COMPAT_FILE_SIZE = 792;              // bytes read; the record is the last six

// Source kinds of the update.
constexpr int SOURCE_INTERNET = 1;
constexpr int SOURCE_LOCAL_PATH = 2;

// Most entries a type index may hold to be planned from, and most check entries it may carry.
constexpr int MAX_INDEX_ENTRIES = 256;
constexpr unsigned int MAX_INDEX_CHECKS = 65536;

// A version as planning compares it: its "%d.%02d" text and its value.
struct tagPLAN_VERSION {
    char szText[VTUPDATE_VERSION_SIZE];  // version text, compared without regard to case
    float fValue;                        // the decimal number the text reads as
};

// What decides whether an index entry applies: the installed version and, after a jump, the target.
struct tagPLAN {
    tagPLAN_VERSION installed;  // V and v
    tagPLAN_VERSION target;     // N and n; meaningful only when bJump is 1
    int bJump;                  // 1 when a version jump from the installed version was found
};

// The entries of one downloaded type index, read whole and closed again.
struct tagTYPE_INDEX {
    int nCount;                                  // entries read, 1 to MAX_INDEX_ENTRIES
    tagINDEX_ENTRY aEntries[MAX_INDEX_ENTRIES];  // the entries in file order
};

// What one requirement of a type index comes to.
enum class CheckOutcome { Met, Open, Failed };
// How planning the files of one indexed stream ended.
enum class PopulateOutcome { Done, Stopped, Failed };

// ---- Paths and texts ----

// The install folder followed by the name; false when it does not fit.
bool InstallPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE])
{
    return JoinPath(szOut, sizeof(szOut), up.m_szInstallFolder, pszName);
}

// The download folder followed by the name; false when it does not fit.
bool DownloadPath(const CVTUpdate& up, const char* pszName, char (&szOut)[VTUPDATE_PATH_SIZE])
{
    return JoinPath(szOut, sizeof(szOut), up.m_szDownloadFolder, pszName);
}

// Copies the text into a buffer of nSize bytes; false, copying nothing, when it does not fit.
bool CopyText(char* pszOut, size_t nSize, const char* pszText)
{
    size_t nLen = strnlen(pszText, nSize);
    if (nLen >= nSize)
        return false;
    memcpy(pszOut, pszText, nLen + 1);
    return true;
}

// The decimal value of a version text of digits, a point and digits (12.100 reads as 12.10).
float VersionValue(const char* pszText)
{
    double dValue = 0;
    const char* p = pszText;
    for (; *p >= '0' && *p <= '9'; ++p)
        dValue = dValue * 10 + (*p - '0');
    if (*p == '.') {
        double dScale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, dScale /= 10)
            dValue += (*p - '0') * dScale;
    }
    return static_cast<float>(dValue);
}

// "%d.%02d" of the two numbers with its value.
tagPLAN_VERSION EntryVersion(uint8_t byMajor, uint8_t byMinor)
{
    tagPLAN_VERSION version;
    snprintf(version.szText, sizeof(version.szText), "%d.%02d", byMajor, byMinor);
    version.fValue = VersionValue(version.szText);
    return version;
}

// True when two version texts are the same, letter case aside.
bool SameVersion(const tagPLAN_VERSION& a, const tagPLAN_VERSION& b)
{
    return stricmp(a.szText, b.szText) == 0;
}

// The installed version for planning; false when its text does not fit a version text or a number
// is negative (such a version is not supported).
bool InstalledVersion(const CVTUpdate& up, tagPLAN_VERSION* pVersion)
{
    if (up.m_VerInfo.nMajor < 0 || up.m_VerInfo.nMinor < 0)
        return false;
    if (!CopyText(pVersion->szText, sizeof(pVersion->szText), up.m_szVersion))
        return false;
    pVersion->fValue = VersionValue(pVersion->szText);
    return true;
}

// ---- Files ----

// Reads up to nSize bytes from the start of the file: the count read, or -1 when it cannot be
// opened, read or closed.
ssize_t ReadFileHead(const char* pszPath, void* pBuffer, size_t nSize)
{
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return -1;
    ssize_t nRead = fdio::ReadFull(nFd, pBuffer, nSize);
    if (close(nFd) != 0)
        return -1;
    return nRead;
}

// True when anything is at the path.
bool Exists(const char* pszPath)
{
    return access(pszPath, F_OK) == 0;
}

// ---- Transaction manager steps ----

// True when the check of the mode (interrupted or altered files) finds a rollback due; the error
// code of the check goes to *pdwError.
bool RollbackDue(CVTUpdate& up, int nMode, unsigned int* pdwError)
{
    unsigned char byApplicable = 0;
    *pdwError = 0;
    return up.m_TxUpdMgr.m_pfnTxUpdRollback(nMode, &byApplicable, pdwError) && byApplicable == 1;
}

// Rolls the last update back; true when it was rolled back.
bool RollBackLastUpdate(CVTUpdate& up)
{
    unsigned int dwError = 0;
    return up.m_TxUpdMgr.m_pfnTxUpdRollback(TXUPD_ROLLBACK_DO, nullptr, &dwError);
}

// What the check for an update interrupted while it replaced files found.
enum class InterruptCheck { Nothing, Pending, Failed };

// True unless "rbmdata.dat" is known to be missing, also when a file takes the transaction folder's
// place (a path that cannot be formed counts as present).
bool RollbackRecordPresent()
{
    char szFolder[TXUPD_PATH_SIZE];
    char szPath[TXUPD_PATH_SIZE];
    struct stat st;
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_TRANSACTION, 0) ||
        !JoinPath(szPath, sizeof(szPath), szFolder, TXUPD_RBMDATA_FILE))
        return true;
    return lstat(szPath, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Asks whether an update was interrupted. A check that fails with the record present (a read error)
// is no answer: carrying on could plan over half-replaced files. No record, or the switch off, is
// nothing pending.
InterruptCheck CheckInterruptedUpdate(CVTUpdate& up)
{
    unsigned char byApplicable = 0;
    unsigned int dwError = 0;
    if (up.m_TxUpdMgr.m_pfnTxUpdRollback(TXUPD_ROLLBACK_IF_INTERRUPTED, &byApplicable, &dwError))
        return byApplicable == 1 ? InterruptCheck::Pending : InterruptCheck::Nothing;
    if (dwError == TXUPD_ERR_FEATURE_OFF || !RollbackRecordPresent())
        return InterruptCheck::Nothing;
    return InterruptCheck::Failed;
}

// True when an update was interrupted while it replaced files.
bool InterruptedUpdatePending(CVTUpdate& up)
{
    return CheckInterruptedUpdate(up) == InterruptCheck::Pending;
}

// Rolls back an interrupted update; false when the check failed or the rollback did.
bool RecoverInterruptedUpdate(CVTUpdate& up)
{
    InterruptCheck eCheck = CheckInterruptedUpdate(up);
    return eCheck == InterruptCheck::Nothing || (eCheck == InterruptCheck::Pending && RollBackLastUpdate(up));
}

// True when a rollback would be refused: no backup (the check's code 130), a backup that cannot be
// verified or is damaged, or the rollback count exhausted.
bool RollbackWouldBeRefused(unsigned int dwCheckError)
{
    unsigned int dwError = 0;
    return dwCheckError == TXUPD_ERR_NO_BACKUP || IsRollbackRefused(&dwError);
}

// True when files recorded by the last update were altered and rolling it back can be done. A finding
// that cannot be acted on is logged and let pass: only a new update can repair those files.
bool AlteredFilesNeedRollback(CVTUpdate& up)
{
    unsigned int dwError = 0;
    if (!RollbackDue(up, TXUPD_ROLLBACK_IF_ALTERED, &dwError))
        return false;
    if (!RollbackWouldBeRefused(dwError))
        return true;
    WriteToLog(EXTARJ_DEBUG_LOG, "update: installed files of the last update were altered and it cannot be "
                                 "rolled back; the new update goes ahead.");
    return false;
}

// ---- Initialisation ----

// Stores both folders with a final "/"; false for a null or empty folder or one that does not fit.
bool StoreFolders(CVTUpdate& up, const char* pszInstallFolder, const char* pszDownloadFolder)
{
    return pszInstallFolder != nullptr && pszDownloadFolder != nullptr &&
           JoinPath(up.m_szInstallFolder, sizeof(up.m_szInstallFolder), pszInstallFolder, "") &&
           JoinPath(up.m_szDownloadFolder, sizeof(up.m_szDownloadFolder), pszDownloadFolder, "");
}

// Reads the version record, forms the version text and reads the compatibility record. A bad version
// record is the trace of a damaged installation, or of a stop while an update replaced the record: the
// last update is rolled back and the record read again; false when it is still bad.
bool ReadInstalledRecords(CVTUpdate& up)
{
    if (!up.ReadVersionInfo(&up.m_VerInfo)) {
        RollBackLastUpdate(up);
        if (!up.ReadVersionInfo(&up.m_VerInfo))
            return false;
    }
    snprintf(up.m_szVersion, sizeof(up.m_szVersion), "%d.%02d", up.m_VerInfo.nMajor, up.m_VerInfo.nMinor);
    up.m_bCompatKnown = up.ReadCompatibilityInfo(&up.m_CompatInfo) ? 1 : 0;
    return true;
}

// The first stage and the source kind: the master stamp stage is skipped in the flat layout, in full
// updates and for a local path source, which is also planned in full.
void SetStartStage(CVTUpdate& up, int nPathSource)
{
    bool bSkipMaster = up.m_bFlatLayout == 1 || up.m_bFullUpdate == 1 || nPathSource != 0;
    up.m_nStage = bSkipMaster ? VTUPDATE_STAGE_LIST_STAMPS : VTUPDATE_STAGE_LIST_MASTER;
    up.m_nSourceKind = nPathSource != 0 ? SOURCE_LOCAL_PATH : SOURCE_INTERNET;
    up.m_bSourceFullUpdate = nPathSource != 0 ? 1 : 0;
}

// ---- Update types ----

// Destroys every update type and releases the array.
void ReleaseUpdateTypes(CVTUpdate& up)
{
    if (up.m_ppUpdateTypes != nullptr) {
        for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i)
            delete up.m_ppUpdateTypes[i];
        delete[] up.m_ppUpdateTypes;
    }
    up.m_ppUpdateTypes = nullptr;
    up.m_nUpdateTypes = 0;
    up.m_pConnectionType = nullptr;
}

// Stores a new type in the slot and sets it up; false when it could not be made.
bool MakeType(CNorvikUpdateType*& pSlot, CNorvikUpdateType* pType, unsigned int nId, unsigned int nType,
              const char* pszFolder, int bConnection, int bPatch)
{
    pSlot = pType;
    if (pType == nullptr)
        return false;
    pType->SetData(nId, nType, pszFolder, bConnection, bPatch);
    return true;
}

// Counts the records and finds the connection record (the last with the connection flag); false when a
// folder text does not fit an update type whole.
bool ScanRecords(const tagUPDATECONFIG_INFO* pHead, unsigned int* pnRecords,
                 const tagUPDATECONFIG_INFO** ppConnection)
{
    *pnRecords = 0;
    *ppConnection = nullptr;
    for (const tagUPDATECONFIG_INFO* p = pHead; p != nullptr; p = p->pNext) {
        if (!UpdateFolderFits(p->szFolder))
            return false;
        if ((p->dwFlags & UPDTCONF_FLAG_CONNECTION) != 0)
            *ppConnection = p;
        ++*pnRecords;
    }
    return true;
}

// Makes one type per record, then the built-in incremental and outbreak types in the connection
// record's folder; false when a type could not be made.
bool MakeTypes(CNorvikUpdateType** ppTypes, const tagUPDATECONFIG_INFO* pHead,
               const tagUPDATECONFIG_INFO* pConnection)
{
    unsigned int i = 0;
    for (const tagUPDATECONFIG_INFO* p = pHead; p != nullptr; p = p->pNext, ++i) {
        if (!MakeType(ppTypes[i], new (std::nothrow) CNorvikUpdateType, p->nUpdateId, p->nUpdateType, p->szFolder,
                      p->dwFlags & UPDTCONF_FLAG_CONNECTION, p->dwFlags & UPDTCONF_FLAG_PATCH))
            return false;
    }
    if (!MakeType(ppTypes[i], new (std::nothrow) CNorvikUpdateType, 1, UPDATE_TYPE_INCREMENTAL,
                  pConnection->szFolder, 0, 0))
        return false;
    return MakeType(ppTypes[i + 1], new (std::nothrow) CNorvkOutbreakUpdateType, 0, UPDATE_TYPE_OUTBREAK,
                    pConnection->szFolder, 0, 0);
}

// Builds the update types of the record list; false, holding none, on any failure.
bool BuildUpdateTypes(CVTUpdate& up, const tagUPDATECONFIG_INFO* pHead)
{
    unsigned int nRecords = 0;
    const tagUPDATECONFIG_INFO* pConnection = nullptr;
    if (!ScanRecords(pHead, &nRecords, &pConnection) || nRecords == 0 || pConnection == nullptr)
        return false;
    up.m_ppUpdateTypes = new (std::nothrow) CNorvikUpdateType*[nRecords + 2]();
    if (up.m_ppUpdateTypes == nullptr)
        return false;
    up.m_nUpdateTypes = nRecords + 2;
    if (MakeTypes(up.m_ppUpdateTypes, pHead, pConnection))
        return true;
    ReleaseUpdateTypes(up);
    return false;
}

// The first update type whose folder serves the connection check.
CNorvikUpdateType* FindConnectionType(const CVTUpdate& up)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        if (up.m_ppUpdateTypes[i]->UseForConnectionCheck() == 1)
            return up.m_ppUpdateTypes[i];
    }
    return nullptr;
}

// Reads the update types; when the file is bad because an update was stopped while it delivered the
// file, rolls that update back and reads again. Copies a stopped writer of the file left go first.
bool ReadUpdateTypesOrRecover(CVTUpdate& up)
{
    char szPath[VTUPDATE_PATH_SIZE];
    if (InstallPath(up, UPDTCONF_FILE_NAME, szPath))
        RemoveUpdateConfigLeftovers(szPath);
    if (up.ReadUpdateTypes())
        return true;
    if (!InterruptedUpdatePending(up))
        return false;
    RollBackLastUpdate(up);
    return up.ReadUpdateTypes() != 0;
}

// ---- Availability ----

// Compares the downloaded stamp of the name with the installed one: 1 with *pbEqual set, 3 when the
// downloaded stamp is missing or not one byte long, 0 when the comparison fails.
int CompareStamp(const CVTUpdate& up, const char* pszName, int* pbEqual)
{
    char szNew[VTUPDATE_PATH_SIZE];
    char szInstalled[VTUPDATE_PATH_SIZE];
    if (!DownloadPath(up, pszName, szNew) || !InstallPath(up, pszName, szInstalled))
        return VTUPDATE_FAILURE;
    if (!IsThisIndexBinFileEx(szNew))
        return VTUPDATE_FILE_INVALID;
    return CompareIndexFile(szNew, szInstalled, pbEqual) ? VTUPDATE_SUCCESS : VTUPDATE_FAILURE;
}

// Stage 2: the master stamp.
int CheckMasterStamp(CVTUpdate& up)
{
    int bEqual = 0;
    int nResult = CompareStamp(up, INDEX_MASTER_STAMP_NAME, &bEqual);
    if (nResult != VTUPDATE_SUCCESS)
        return nResult;
    if (bEqual)
        return VTUPDATE_NOTHING_TO_DO;
    up.m_bMasterStampChanged = 1;
    up.m_nStage = VTUPDATE_STAGE_LIST_STAMPS;
    return VTUPDATE_SUCCESS;
}

// Full planning: every stream but the outbreak stream is planned; the outbreak stream keeps the
// selection its own stamp gave it.
void SelectAllForFullPlanning(CVTUpdate& up)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (pType->GetUpdateType() != UPDATE_TYPE_OUTBREAK) {
            pType->m_bSelected = 1;
            pType->m_bIndexValid = 0;
        }
    }
}

// Stage 4: the type stamps; selects the types whose stamps changed.
int CheckTypeStamps(CVTUpdate& up)
{
    bool bChanged = false;
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        int bEqual = 0;
        int nResult = CompareStamp(up, pType->m_szStampName, &bEqual);
        if (nResult != VTUPDATE_SUCCESS)
            return nResult;
        pType->m_bSelected = bEqual ? 0 : 1;
        pType->m_bIndexValid = 0;
        bChanged = bChanged || !bEqual;
    }
    if (!bChanged)
        return VTUPDATE_NOTHING_TO_DO;
    if (up.m_bFullUpdate == 1 || up.m_bSourceFullUpdate == 1) {
        SelectAllForFullPlanning(up);
        up.m_nStage = VTUPDATE_STAGE_LIST_ALL;
    } else {
        up.m_nStage = VTUPDATE_STAGE_LIST_INDEXES;
    }
    return VTUPDATE_SUCCESS;
}

// ---- Applicability ----

// Verifies the downloaded index of every selected type with an index (at stage 8 only those not yet
// found valid): 1, 3 for a missing or invalid index, 0 for a path that does not fit.
int VerifyDownloadedIndexes(CVTUpdate& up)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (!pType->m_bSelected || !pType->m_bHasIndex)
            continue;
        if (up.m_nStage == VTUPDATE_STAGE_REQUIRED_LISTED && pType->m_bIndexValid == 1)
            continue;
        char szPath[VTUPDATE_PATH_SIZE];
        if (!DownloadPath(up, pType->m_szIndexName, szPath))
            return VTUPDATE_FAILURE;
        if (!IsThisIndexDatFileEx(szPath, pType->GetIndexDatFileType()))
            return VTUPDATE_FILE_INVALID;
        pType->m_bIndexValid = 1;
    }
    return VTUPDATE_SUCCESS;
}

// Checks the requirements of every verified index; every one is examined, since each may select
// further streams. True when all are met.
bool RequirementsMet(CVTUpdate& up)
{
    bool bAllMet = true;
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (pType->m_bSelected && pType->m_bHasIndex && pType->m_bIndexValid &&
            !up.ValidateIndexDatFileInterdependencies(pType))
            bAllMet = false;
    }
    return bAllMet;
}

// The first other stream with an index whose id the check names, or null.
CNorvikUpdateType* FindRequiredType(const CVTUpdate& up, CNorvikUpdateType* pOwner, uint32_t nUpdateId)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (pType->GetUpdateId() != pOwner->GetUpdateId() && pType->GetUpdateId() == nUpdateId &&
            pType->m_bHasIndex)
            return pType;
    }
    return nullptr;
}

// True when the stream's index (the downloaded one once verified, else the installed one) is of the
// required stream and at least of the required revision.
bool IndexMeetsCheck(const CVTUpdate& up, CNorvikUpdateType* pType, const tagINDEX_CHECK_ENTRY& check)
{
    char szPath[VTUPDATE_PATH_SIZE];
    bool bPath = pType->m_bIndexValid == 1 ? DownloadPath(up, pType->m_szIndexName, szPath)
                                           : InstallPath(up, pType->m_szIndexName, szPath);
    CVtIndexFile index;
    tagINDEX_INFO info;
    if (!bPath || !index.OpenIndexFileEx(szPath) || !index.ReadIndexInfo(&info))
        return false;
    index.CloseIndexFile();
    return info.nUpdateId == check.nUpdateId && info.nRevision >= check.nMinRevision;
}

// Examines one requirement of pOwner's index: met (or naming no other indexed stream), open (the
// stream is selected so that its index is fetched), or failed (its downloaded index is too old).
CheckOutcome CheckRequirement(CVTUpdate& up, CNorvikUpdateType* pOwner, const tagINDEX_CHECK_ENTRY& check)
{
    CNorvikUpdateType* pType = FindRequiredType(up, pOwner, check.nUpdateId);
    if (pType == nullptr || IndexMeetsCheck(up, pType, check))
        return CheckOutcome::Met;
    if (pType->m_bIndexValid == 1)
        return CheckOutcome::Failed;
    pType->m_bSelected = 1;
    return CheckOutcome::Open;
}

// ---- Version planning ----

// True for a type whose downloaded index version planning reads.
bool IsPlanningType(CNorvikUpdateType* pType)
{
    return pType->m_bIndexValid != 0 && pType->GetUpdateType() != UPDATE_TYPE_INCREMENTAL;
}

// Reads the type's downloaded index: the signature of its index file type, 1 to 256 entries, each
// naming a file that stays inside its folder. False on any defect.
bool LoadTypeIndex(const CVTUpdate& up, CNorvikUpdateType* pType, tagTYPE_INDEX* pIndex)
{
    uint32_t dwSignature = IndexSignatureOfFileType(pType->GetIndexDatFileType());
    char szPath[VTUPDATE_PATH_SIZE];
    CVtIndexFile index;
    tagINDEX_HEADER header;
    if (dwSignature == 0 || !DownloadPath(up, pType->m_szIndexName, szPath) || !index.OpenIndexFileEx(szPath) ||
        !index.ReadHeader(&header) || header.dwSignature != dwSignature)
        return false;
    int nCount = index.GetCount();
    if (nCount < 1 || nCount > MAX_INDEX_ENTRIES)
        return false;
    for (int i = 0; i < nCount; ++i) {
        if (!index.GetEntry(i, &pIndex->aEntries[i]) || !IsSafeIndexEntryName(&pIndex->aEntries[i]))
            return false;
    }
    pIndex->nCount = nCount;
    return index.CloseIndexFile() != 0;
}

// True for a version-jump entry.
bool IsJump(const tagINDEX_ENTRY& entry)
{
    return entry.byKind == INDEX_KIND_JUMP;
}

// True for a jump entry to its own version, which no index may hold.
bool IsSelfJump(const tagINDEX_ENTRY& entry)
{
    return IsJump(entry) && SameVersion(EntryVersion(entry.byFromMajor, entry.byFromMinor),
                                        EntryVersion(entry.byToMajor, entry.byToMinor));
}

// True when the entry applies: the jump planned, or an ordinary entry whose range holds the target
// version (after a jump) or the installed version, both ends included.
bool EntryApplies(const tagINDEX_ENTRY& entry, const tagPLAN& plan)
{
    tagPLAN_VERSION from = EntryVersion(entry.byFromMajor, entry.byFromMinor);
    tagPLAN_VERSION to = EntryVersion(entry.byToMajor, entry.byToMinor);
    if (IsJump(entry))
        return plan.bJump == 1 && SameVersion(from, plan.installed) && SameVersion(to, plan.target);
    float v = plan.installed.fValue;
    float n = plan.target.fValue;
    return (plan.bJump == 1 && from.fValue <= n && n <= to.fValue) || (from.fValue <= v && v <= to.fValue);
}

// Pass 1: the first jump from the installed version becomes the target. False on a self jump.
bool FindJump(const CVTUpdate& up, tagPLAN* pPlan, tagTYPE_INDEX* pIndex)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes && !pPlan->bJump; ++i) {
        if (!IsPlanningType(up.m_ppUpdateTypes[i]))
            continue;
        if (!LoadTypeIndex(up, up.m_ppUpdateTypes[i], pIndex))
            return false;
        for (int k = 0; k < pIndex->nCount && !pPlan->bJump; ++k) {
            const tagINDEX_ENTRY& entry = pIndex->aEntries[k];
            if (!IsJump(entry))
                continue;
            if (IsSelfJump(entry))
                return false;
            if (SameVersion(EntryVersion(entry.byFromMajor, entry.byFromMinor), pPlan->installed)) {
                pPlan->target = EntryVersion(entry.byToMajor, entry.byToMinor);
                pPlan->bJump = 1;
            }
        }
    }
    return true;
}

// Pass 2 for one jump entry: no self jump, no second jump from the installed version to another
// version, no jump onwards from the target.
bool JumpConsistent(const tagINDEX_ENTRY& entry, const tagPLAN& plan)
{
    if (IsSelfJump(entry))
        return false;
    if (!plan.bJump)
        return true;
    tagPLAN_VERSION from = EntryVersion(entry.byFromMajor, entry.byFromMinor);
    tagPLAN_VERSION to = EntryVersion(entry.byToMajor, entry.byToMinor);
    if (SameVersion(from, plan.installed) && !SameVersion(to, plan.target))
        return false;
    return !SameVersion(from, plan.target);
}

// Passes 2 and 3 over one index: consistent jumps, and every applying entry compatible.
bool IndexEntriesConsistent(CVTUpdate& up, const tagTYPE_INDEX& index, const tagPLAN& plan)
{
    for (int k = 0; k < index.nCount; ++k) {
        const tagINDEX_ENTRY& entry = index.aEntries[k];
        if (IsJump(entry) && !JumpConsistent(entry, plan))
            return false;
    }
    for (int k = 0; k < index.nCount; ++k) {
        const tagINDEX_ENTRY& entry = index.aEntries[k];
        if (EntryApplies(entry, plan) && !up.CheckIndexEntryApplicable(&entry))
            return false;
    }
    return true;
}

// Passes 2 and 3 over every planning type.
bool PlanConsistent(CVTUpdate& up, const tagPLAN& plan, tagTYPE_INDEX* pIndex)
{
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        if (!IsPlanningType(up.m_ppUpdateTypes[i]))
            continue;
        if (!LoadTypeIndex(up, up.m_ppUpdateTypes[i], pIndex) || !IndexEntriesConsistent(up, *pIndex, plan))
            return false;
    }
    return true;
}

// True when the installed definitions are later, to the second, than the entry's date (both taken
// as local time).
bool InstalledIsNewer(const tagVTSYSTEMTIME& installed, const tagINDEX_ENTRY& entry)
{
    tagVTSYSTEMTIME entryDate = {entry.wYear, entry.byMonth, 0, entry.byDay, entry.byHour, entry.byMinute,
                                 entry.bySecond, 0};
    return difftime(LocalTimeOfDate(installed), LocalTimeOfDate(entryDate)) > 0;
}

// Adds the named definition file to the type.
bool AddDefFile(CVTUpdate& up, CNorvikUpdateType* pType, const char* pszName, const tagINDEX_ENTRY* pEntry)
{
    return pType->AddDefinitionFileNameEntry(pszName, pEntry, &up.m_VerInfo) == 1;
}

// Adds one applying entry of an indexed stream unless the installed index lists it already; stops
// planning when the installed definitions are newer than it.
PopulateOutcome AddIndexedEntry(CVTUpdate& up, CNorvikUpdateType* pType, const char* pszInstalledIndex,
                                const tagINDEX_ENTRY& entry, int* pbPlanned)
{
    if (pszInstalledIndex != nullptr) {
        int bFound = 0;
        if (!up.CompareWithOldIndex(pszInstalledIndex, &entry, &bFound))
            return PopulateOutcome::Failed;
        if (bFound)
            return PopulateOutcome::Done;
    }
    if (InstalledIsNewer(up.m_VerInfo.stDate, entry))
        return PopulateOutcome::Stopped;
    char szName[INDEX_NAME_SIZE];
    memcpy(szName, entry.szFileName, INDEX_NAME_SIZE - 1);
    szName[INDEX_NAME_SIZE - 1] = '\0';
    if (!AddDefFile(up, pType, szName, &entry))
        return PopulateOutcome::Failed;
    *pbPlanned = 1;
    if (IsJump(entry))
        up.m_bJumpPlanned = 1;
    return PopulateOutcome::Done;
}

// Plans the files of an indexed stream from its downloaded index.
PopulateOutcome AddIndexedFiles(CVTUpdate& up, CNorvikUpdateType* pType, const tagPLAN& plan,
                                tagTYPE_INDEX* pIndex, int* pbPlanned)
{
    char szInstalled[VTUPDATE_PATH_SIZE];
    if (!InstallPath(up, pType->m_szIndexName, szInstalled) || !LoadTypeIndex(up, pType, pIndex))
        return PopulateOutcome::Failed;
    const char* pszInstalled = Exists(szInstalled) ? szInstalled : nullptr;
    for (int k = 0; k < pIndex->nCount; ++k) {
        const tagINDEX_ENTRY& entry = pIndex->aEntries[k];
        if (IsSelfJump(entry))
            return PopulateOutcome::Failed;
        if (!EntryApplies(entry, plan))
            continue;
        PopulateOutcome outcome = AddIndexedEntry(up, pType, pszInstalled, entry, pbPlanned);
        if (outcome != PopulateOutcome::Done)
            return outcome;
    }
    return PopulateOutcome::Done;
}

// "iu%04d%02d", the kind's suffix and ".dat" of an incremental version node.
void IncrementalFileName(const tagINCUPDT_VERSION_NODE* pNode, char (&szName)[INDEX_NAME_SIZE])
{
    int32_t nKind = pNode->nKind;
    const char* pszSuffix = nKind == INCUPDT_KIND_WEEKLY ? "_weekly" : nKind == INCUPDT_KIND_MONTHLY ? "_monthly" : "";
    int32_t nFirst = pNode->nFirst;
    int32_t nSecond = pNode->nSecond;
    snprintf(szName, sizeof(szName), "iu%04d%02d%s.dat", nFirst, nSecond, pszSuffix);
}

// Adds a definition file for every node of the module's list, in order.
bool AddIncrementalNodes(CVTUpdate& up, CNorvikUpdateType* pType, const tagINCUPDT_VERSION_NODE* pList,
                         int* pbPlanned)
{
    for (const tagINCUPDT_VERSION_NODE* pNode = pList; pNode != nullptr; pNode = pNode->pNext) {
        char szName[INDEX_NAME_SIZE];
        IncrementalFileName(pNode, szName);
        if (!AddDefFile(up, pType, szName, nullptr))
            return false;
        *pbPlanned = 1;
    }
    return true;
}

// Plans the incremental stream's files from the list of the incremental-update module (its path or
// internet operations as the source is), released again with the matching operation.
bool AddIncrementalFiles(CVTUpdate& up, CNorvikUpdateType* pType, int* pbPlanned)
{
    char szDownload[VTUPDATE_PATH_SIZE];
    memcpy(szDownload, up.m_szDownloadFolder, sizeof(szDownload));
    szDownload[strlen(szDownload) - 1] = '\0';
    bool bPath = up.m_nSourceKind == SOURCE_LOCAL_PATH;
    tagINCUPDT_VERSION_NODE* pList = nullptr;
    int nCount = 0;
    int nResult = bPath ? g_pfnIncUpdtGetDownloadVersionListForPathA(up.m_szInstallFolder, szDownload, szDownload,
                                                                       &pList, &nCount)
                        : g_pfnIncUpdtGetDownloadVersionListForInternetA(up.m_szInstallFolder, szDownload, &pList,
                                                                          &nCount);
    if (nResult == 0)
        return false;
    bool bAdded = AddIncrementalNodes(up, pType, pList, pbPlanned);
    if (pList != nullptr)
        (bPath ? g_pfnIncUpdtFreeDownloadVersionListForPath : g_pfnIncUpdtFreeDownloadVersionListForInternet)(pList);
    return bAdded;
}

// Plans the files of one selected type by its update type number.
PopulateOutcome PopulateType(CVTUpdate& up, CNorvikUpdateType* pType, const tagPLAN& plan, tagTYPE_INDEX* pIndex,
                             int* pbPlanned)
{
    if (pType->GetUpdateType() == UPDATE_TYPE_OUTBREAK) {
        if (!AddDefFile(up, pType, UPDTYPE_OUTBREAK_DEF_NAME, nullptr))
            return PopulateOutcome::Failed;
        *pbPlanned = 1;
        return PopulateOutcome::Done;
    }
    if (pType->GetUpdateType() == UPDATE_TYPE_INCREMENTAL)
        return AddIncrementalFiles(up, pType, pbPlanned) ? PopulateOutcome::Done : PopulateOutcome::Failed;
    return AddIndexedFiles(up, pType, plan, pIndex, pbPlanned);
}

// Plans the files of every selected type that has no index or a verified one; 1, or 0 on failure.
int PopulateSelectedTypes(CVTUpdate& up, const tagPLAN& plan, int* pbPlanned)
{
    tagTYPE_INDEX* pIndex = new (std::nothrow) tagTYPE_INDEX;
    if (pIndex == nullptr)
        return 0;
    PopulateOutcome outcome = PopulateOutcome::Done;
    for (unsigned int i = 0; i < up.m_nUpdateTypes && outcome == PopulateOutcome::Done; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (pType->m_bSelected && (!pType->m_bHasIndex || pType->m_bIndexValid))
            outcome = PopulateType(up, pType, plan, pIndex, pbPlanned);
    }
    delete pIndex;
    if (outcome == PopulateOutcome::Stopped)
        *pbPlanned = 0;
    return outcome == PopulateOutcome::Failed ? 0 : 1;
}

// True when the index entries are the same definition file: kind, sub-kind, lower version and date.
bool SameEntry(const tagINDEX_ENTRY& a, const tagINDEX_ENTRY& b)
{
    return a.byKind == b.byKind && a.bySubKind == b.bySubKind && a.byFromMajor == b.byFromMajor &&
           a.byFromMinor == b.byFromMinor && a.wYear == b.wYear && a.byMonth == b.byMonth && a.byDay == b.byDay &&
           a.byHour == b.byHour && a.byMinute == b.byMinute && a.bySecond == b.bySecond;
}

// ---- Download lists ----

// True at a stage that hands out a download list.
bool IsListingStage(int nStage)
{
    return nStage == VTUPDATE_STAGE_LIST_MASTER || nStage == VTUPDATE_STAGE_LIST_STAMPS ||
           nStage == VTUPDATE_STAGE_LIST_INDEXES || nStage == VTUPDATE_STAGE_LIST_REQUIRED ||
           nStage == VTUPDATE_STAGE_LIST_ALL || nStage == VTUPDATE_STAGE_LIST_DEFFILES;
}

// True when the stamp or index listing stage names the type.
bool StageListsType(int nStage, const CNorvikUpdateType* pType)
{
    switch (nStage) {
    case VTUPDATE_STAGE_LIST_STAMPS:
        return true;
    case VTUPDATE_STAGE_LIST_INDEXES:
        return pType->m_bSelected && pType->m_bHasIndex;
    case VTUPDATE_STAGE_LIST_REQUIRED:
        return pType->m_bSelected && pType->m_bHasIndex && pType->m_bIndexValid != 1;
    case VTUPDATE_STAGE_LIST_ALL:
        return pType->m_bHasIndex != 0;
    default:
        return false;
    }
}

// The server folder of a type's elements: empty in the flat layout and in full updates.
const char* ListFolder(const CVTUpdate& up, CNorvikUpdateType* pType)
{
    return (up.m_bFlatLayout == 1 || up.m_bFullUpdate == 1) ? "" : pType->GetFolder();
}

// Calls fn(name, folder) for every definition file of a taking-part type.
template <class Fn>
bool WalkDefFiles(const CVTUpdate& up, CNorvikUpdateType* pType, Fn& fn)
{
    if (!pType->m_bSelected || (pType->m_bHasIndex && !pType->m_bIndexValid))
        return true;
    for (unsigned int k = 0; k < pType->GetDefinitionFileCount(); ++k) {
        CDefFile* pDefFile = pType->GetDefFileObject(k);
        if (pDefFile == nullptr || !fn(pDefFile->m_szDefFileName, ListFolder(up, pType)))
            return false;
    }
    return true;
}

// Calls fn(name, folder) for every file the listing stage names, in the types' array order; false
// as soon as fn refuses.
template <class Fn>
bool WalkListing(const CVTUpdate& up, Fn fn)
{
    if (up.m_nStage == VTUPDATE_STAGE_LIST_MASTER)
        return fn(INDEX_MASTER_STAMP_NAME, up.m_pConnectionType->GetFolder());
    for (unsigned int i = 0; i < up.m_nUpdateTypes; ++i) {
        CNorvikUpdateType* pType = up.m_ppUpdateTypes[i];
        if (up.m_nStage == VTUPDATE_STAGE_LIST_DEFFILES) {
            if (!WalkDefFiles(up, pType, fn))
                return false;
        } else if (StageListsType(up.m_nStage, pType)) {
            const char* pszName = up.m_nStage == VTUPDATE_STAGE_LIST_STAMPS ? pType->m_szStampName
                                                                             : pType->m_szIndexName;
            if (!fn(pszName, ListFolder(up, pType)))
                return false;
        }
    }
    return true;
}

// Fills one list element; false when the name or the folder does not fit it.
bool FillElement(tagVTUPDATE_FILEINFO* pElement, const char* pszName, const char* pszFolder)
{
    return CopyText(pElement->szFileName, sizeof(pElement->szFileName), pszName) &&
           CopyText(pElement->szFolder, sizeof(pElement->szFolder), pszFolder);
}

// Builds the zero-filled list of the stage's nCount elements; null when it cannot be made.
tagVTUPDATE_FILEINFO* BuildList(const CVTUpdate& up, int nCount)
{
    auto* pList = static_cast<tagVTUPDATE_FILEINFO*>(calloc(nCount, sizeof(tagVTUPDATE_FILEINFO)));
    if (pList == nullptr)
        return nullptr;
    int i = 0;
    bool bFilled = WalkListing(up, [&](const char* pszName, const char* pszFolder) {
        return i < nCount && FillElement(&pList[i++], pszName, pszFolder);
    });
    if (bFilled && i == nCount)
        return pList;
    free(pList);
    return nullptr;
}

}  // namespace

// ---- Construction, factory and deleter ----

CVTUpdate::CVTUpdate()
    : m_nStage(VTUPDATE_STAGE_NONE), m_bInitialised(0), m_bNotifyEngine(0), m_bFlatLayout(0), m_bFullUpdate(0),
      m_nSourceKind(SOURCE_INTERNET), m_bSourceFullUpdate(0), m_szInstallFolder(), m_szDownloadFolder(),
      m_nUpdateTypes(0), m_ppUpdateTypes(nullptr), m_pConnectionType(nullptr), m_VerInfo(), m_szVersion(),
      m_bCompatKnown(0), m_CompatInfo(), m_bMasterStampChanged(0), m_bJumpPlanned(0), m_bRollbackPending(0)
{
}

CVTUpdate::~CVTUpdate()
{
    ReleaseUpdateTypes(*this);
}

extern "C" int CreateVTUpdateObject(const char* pszInstallFolder, const char* pszDownloadFolder, int nReserved,
                                    int nFlatLayout, int nPathSource, int nFullUpdate, int nNotifyEngine,
                                    unsigned int uReserved, IVTUpdate** ppUpdate)
{
    if (ppUpdate == nullptr)
        return 0;
    CVTUpdate* pUpdate = new (std::nothrow) CVTUpdate;
    if (pUpdate == nullptr)
        return 0;
    if (!pUpdate->VTUpdateInitUpdate(pszInstallFolder, pszDownloadFolder, nReserved, nFlatLayout, nPathSource,
                                     nFullUpdate, nNotifyEngine, uReserved)) {
        DeleteVTUpdateObject(pUpdate);
        return 0;
    }
    *ppUpdate = pUpdate;
    return 1;
}

extern "C" void DeleteVTUpdateObject(IVTUpdate* pUpdate)
{
    if (pUpdate == nullptr)
        return;
    static_cast<CVTUpdate*>(pUpdate)->VTUpdateDeinitUpdate();
    delete pUpdate;
}

// ---- Initialisation and release ----

int CVTUpdate::VTUpdateInitUpdate(const char* pszInstallFolder, const char* pszDownloadFolder, int /*nReserved*/,
                                  int nFlatLayout, int nPathSource, int nFullUpdate, int nNotifyEngine,
                                  unsigned int /*uReserved*/)
{
    if (!StoreFolders(*this, pszInstallFolder, pszDownloadFolder) || !m_TxUpdMgr.InitTxUpdate(pszInstallFolder))
        return 0;
    if (!ReadInstalledRecords(*this)) {
        m_TxUpdMgr.DeInitTxUpdate();
        return 0;
    }
    m_bNotifyEngine = nNotifyEngine;
    m_bFlatLayout = nFlatLayout;
    m_bFullUpdate = nFullUpdate;
    if (!ReadUpdateTypesOrRecover(*this)) {
        m_TxUpdMgr.DeInitTxUpdate();
        return 0;
    }
    m_pConnectionType = FindConnectionType(*this);
    SetStartStage(*this, nPathSource);
    m_bMasterStampChanged = 0;
    m_bInitialised = 1;
    if (!RecoverInterruptedUpdate(*this)) {
        m_TxUpdMgr.DeInitTxUpdate();
        return 0;
    }
    return 1;
}

int CVTUpdate::VTUpdateDeinitUpdate()
{
    if (!m_bInitialised)
        return 0;
    ReleaseUpdateTypes(*this);
    if (m_bRollbackPending == 1 && !m_TxUpdMgr.m_pfnTxUpdIsFeatureOFF())
        RollBackLastUpdate(*this);
    m_TxUpdMgr.DeInitTxUpdate();
    m_bInitialised = 0;
    return 1;
}

// ---- Installed records ----

int CVTUpdate::ReadVersionInfo(tagVTVERINFO* pVerInfo)
{
    char szPath[VTUPDATE_PATH_SIZE];
    tagVTVERINFO verInfo;
    if (pVerInfo == nullptr || !InstallPath(*this, VERINFO_FILE_NAME, szPath) ||
        ReadFileHead(szPath, &verInfo, sizeof(verInfo)) != static_cast<ssize_t>(sizeof(verInfo)))
        return 0;
    *pVerInfo = verInfo;
    return (verInfo.nMajor != 0 || verInfo.nMinor != 0) ? 1 : 0;
}

int CVTUpdate::ReadCompatibilityInfo(tagCOMPATIBILITY_INFO* pCompat)
{
    char szPath[VTUPDATE_PATH_SIZE];
    unsigned char abyFile[COMPAT_FILE_SIZE];
    if (pCompat == nullptr || !InstallPath(*this, COMPAT_FILE_NAME, szPath))
        return 0;
    ssize_t nRead = ReadFileHead(szPath, abyFile, sizeof(abyFile));
    if (nRead != static_cast<ssize_t>(sizeof(abyFile)) || memcmp(abyFile, g_szSign, sizeof(g_szSign)) != 0)
        return 0;
    memcpy(pCompat, abyFile + COMPAT_FILE_SIZE - sizeof(*pCompat), sizeof(*pCompat));
    return 1;
}

int CVTUpdate::CheckCompatibility(const tagCOMPATIBILITY_INFO* pInstalled, const tagCOMPATIBILITY_INFO* pRequired)
{
    if (!m_bCompatKnown)
        return 1;
    if (pInstalled == nullptr || pRequired == nullptr)
        return 0;
    if (pRequired->wCompatKey1 != 0 && pRequired->wCompatKey1 != pInstalled->wCompatKey1)
        return 0;
    if (pRequired->wCompatKey2 != 0 && pRequired->wCompatKey2 != pInstalled->wCompatKey2)
        return 0;
    if (pRequired->byCompatKey3 != 0 && pRequired->byCompatKey3 != pInstalled->byCompatKey3)
        return 0;
    return (pRequired->byCompatKey4 == 0 || pRequired->byCompatKey4 == pInstalled->byCompatKey4) ? 1 : 0;
}

int CVTUpdate::CheckIndexEntryApplicable(const tagINDEX_ENTRY* pEntry)
{
    if (pEntry == nullptr)
        return CheckCompatibility(&m_CompatInfo, nullptr);
    return CheckCompatibility(&m_CompatInfo, &pEntry->RequiredCompat);
}

int CVTUpdate::ReadUpdateTypes()
{
    char szPath[VTUPDATE_PATH_SIZE];
    tagUPDATECONFIG_INFO* pHead = nullptr;
    if (!InstallPath(*this, UPDTCONF_FILE_NAME, szPath) || !ReadUpdateConfigData(szPath, &pHead))
        return 0;
    bool bBuilt = BuildUpdateTypes(*this, pHead);
    FreeUpdateConfigDataList(&pHead);
    return bBuilt ? 1 : 0;
}

// ---- Availability ----

int CVTUpdate::VTUpdateIsUpdateAvailable(unsigned short* pwStatus)
{
    if (pwStatus == nullptr)
        return VTUPDATE_FAILURE;
    if (m_nStage == VTUPDATE_STAGE_MASTER_LISTED)
        return CheckMasterStamp(*this);
    if (m_nStage == VTUPDATE_STAGE_STAMPS_LISTED)
        return CheckTypeStamps(*this);
    return VTUPDATE_WRONG_STAGE;
}

// ---- Applicability ----

int CVTUpdate::VTUpdateIsUpdateApplicable(unsigned short* pwStatus)
{
    if (pwStatus == nullptr)
        return VTUPDATE_FAILURE;
    if (m_nStage != VTUPDATE_STAGE_INDEXES_LISTED && m_nStage != VTUPDATE_STAGE_REQUIRED_LISTED &&
        m_nStage != VTUPDATE_STAGE_ALL_LISTED)
        return VTUPDATE_WRONG_STAGE;
    int nVerified = VerifyDownloadedIndexes(*this);
    if (nVerified != VTUPDATE_SUCCESS)
        return nVerified;
    if (!RequirementsMet(*this)) {
        m_nStage = m_nStage == VTUPDATE_STAGE_INDEXES_LISTED ? VTUPDATE_STAGE_LIST_REQUIRED : VTUPDATE_STAGE_NONE;
        return VTUPDATE_MORE_INDEXES;
    }
    int bHaveFiles = 0;
    if (!GetIndexFileEntries(&bHaveFiles))
        return VTUPDATE_FAILURE;
    if (!bHaveFiles)
        return VTUPDATE_NOTHING_TO_DO;
    m_nStage = VTUPDATE_STAGE_LIST_DEFFILES;
    return VTUPDATE_SUCCESS;
}

int CVTUpdate::ValidateIndexDatFileInterdependencies(CNorvikUpdateType* pType)
{
    char szPath[VTUPDATE_PATH_SIZE];
    CVtIndexFile index;
    if (pType == nullptr || !DownloadPath(*this, pType->m_szIndexName, szPath) || !index.OpenIndexFileEx(szPath))
        return 0;
    unsigned int nChecks = index.GetNoOfChecks();
    if (nChecks > MAX_INDEX_CHECKS)
        return 0;
    bool bOpen = false;
    for (unsigned int i = 0; i < nChecks; ++i) {
        tagINDEX_CHECK_ENTRY check;
        if (!index.GetCheckEntry(static_cast<int>(i), &check))
            return 0;
        CheckOutcome outcome = CheckRequirement(*this, pType, check);
        if (outcome == CheckOutcome::Failed)
            return 0;
        bOpen = bOpen || outcome == CheckOutcome::Open;
    }
    return bOpen ? 0 : 1;
}

int CVTUpdate::GetIndexFileEntries(int* pbHaveFiles)
{
    return GetDatFileNamesEx(pbHaveFiles);
}

int CVTUpdate::GetDatFileNamesEx(int* pbHaveFiles)
{
    char szNewVersion[VTUPDATE_VERSION_SIZE] = "";
    int bJump = 0;
    int bPlanned = 0;
    if (pbHaveFiles == nullptr || ValidateIndexAndGetNewVersion(szNewVersion, &bJump) != 1 ||
        PopulateDatFileNamesEx(szNewVersion, bJump, &bPlanned) != 1)
        return 0;
    *pbHaveFiles = bPlanned ? 1 : 0;
    if (bPlanned && AlteredFilesNeedRollback(*this)) {
        m_bRollbackPending = 1;
        return 0;
    }
    return 1;
}

// ---- Version planning ----

int CVTUpdate::ValidateIndexAndGetNewVersion(char* pszNewVersion, int* pbJump)
{
    tagPLAN plan = {};
    if (pszNewVersion == nullptr || pbJump == nullptr || !InstalledVersion(*this, &plan.installed))
        return 0;
    tagTYPE_INDEX* pIndex = new (std::nothrow) tagTYPE_INDEX;
    bool bPlanned = pIndex != nullptr && FindJump(*this, &plan, pIndex) && PlanConsistent(*this, plan, pIndex);
    delete pIndex;
    if (!bPlanned)
        return 0;
    const tagPLAN_VERSION& result = plan.bJump ? plan.target : plan.installed;
    memcpy(pszNewVersion, result.szText, sizeof(result.szText));
    *pbJump = plan.bJump;
    return 1;
}

int CVTUpdate::PopulateDatFileNamesEx(const char* pszNewVersion, int bJump, int* pbPlanned)
{
    tagPLAN plan = {};
    if (pszNewVersion == nullptr || pbPlanned == nullptr || !LoadIncrementalUpdate(m_szInstallFolder))
        return 0;
    *pbPlanned = 0;
    plan.bJump = bJump == 1 ? 1 : 0;
    int nResult = 0;
    if (InstalledVersion(*this, &plan.installed) &&
        CopyText(plan.target.szText, sizeof(plan.target.szText), pszNewVersion)) {
        plan.target.fValue = VersionValue(plan.target.szText);
        nResult = PopulateSelectedTypes(*this, plan, pbPlanned);
    }
    UnloadIncrementalUpdate();
    return nResult;
}

int CVTUpdate::CompareWithOldIndex(const char* pszIndexPath, const tagINDEX_ENTRY* pEntry, int* pbFound)
{
    if (pbFound == nullptr)
        return 0;
    *pbFound = 0;
    CVtIndexFile index;
    if (pszIndexPath == nullptr || pEntry == nullptr || !index.OpenIndexFileEx(pszIndexPath))
        return 0;
    int nCount = index.GetCount();
    if (nCount < 1 || nCount > MAX_INDEX_ENTRIES)
        return 0;
    for (int i = 0; i < nCount && !*pbFound; ++i) {
        tagINDEX_ENTRY entry;
        if (!index.GetEntry(i, &entry))
            return 0;
        *pbFound = SameEntry(entry, *pEntry) ? 1 : 0;
    }
    return 1;
}

// ---- Download lists ----

int CVTUpdate::VTUpdateGetFileNamesToDownload(tagVTUPDATE_FILEINFO** ppList, int* pnCount, unsigned short* pwStatus)
{
    if (ppList == nullptr || pnCount == nullptr || pwStatus == nullptr)
        return VTUPDATE_FAILURE;
    if (!IsListingStage(m_nStage))
        return VTUPDATE_WRONG_STAGE;
    int nCount = 0;
    if (!WalkListing(*this, [&](const char*, const char*) { return ++nCount > 0; }))
        return VTUPDATE_FAILURE;
    if (nCount == 0 && (m_nStage == VTUPDATE_STAGE_LIST_ALL || m_nStage == VTUPDATE_STAGE_LIST_DEFFILES))
        return VTUPDATE_FAILURE;
    tagVTUPDATE_FILEINFO* pList = nullptr;
    if (nCount > 0 && (pList = BuildList(*this, nCount)) == nullptr)
        return VTUPDATE_FAILURE;
    *ppList = pList;
    *pnCount = nCount;
    ++m_nStage;
    return VTUPDATE_SUCCESS;
}

int CVTUpdate::VTUpdateFreeFileNamesToDownload(tagVTUPDATE_FILEINFO* pList, int /*nCount*/, unsigned short* pwStatus)
{
    if (pList == nullptr || pwStatus == nullptr)
        return VTUPDATE_FAILURE;
    free(pList);
    return VTUPDATE_SUCCESS;
}
