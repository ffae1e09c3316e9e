// The updater object's start and end: the factory and deleter, initialisation (the folders, the
// transaction manager, the installed records, the update types from "updtconf.dat", the rollback of an
// interrupted update) and release.
#include "vtupdate.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "fdio.h"
#include "installfolder.h"
#include "pathjoin.h"
#include "updtconf.h"
#include "vtupdate_paths.h"

// Signature at the start of "enupinfo.dat": six characters, no terminator.
extern const char g_szSign[6];
const char g_szSign[6] = {'E', 'N', 'G', 'U', 'P', 'D'};

namespace {

// Installed records and their layout.
constexpr char COMPAT_FILE_NAME[] = "enupinfo.dat";   // the installed compatibility record
constexpr size_t COMPAT_FILE_SIZE = 792;              // bytes read; the record is the last six

using vtupdate::InstallPath;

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

// ---- Transaction manager steps ----

// Rolls the last update back; true when it was rolled back.
bool RollBackLastUpdate(CVTUpdate& up)
{
    unsigned int dwError = 0;
    return up.m_TxUpdMgr.m_pfnTxUpdRollback(TXUPD_ROLLBACK_DO, nullptr, &dwError);
}

// What the check for an update interrupted while it replaced files found.
enum class InterruptCheck { Nothing, Pending, Failed };

// False when "rbmdata.dat" is known to be missing (also when a file stands where the transaction folder
// belongs); true otherwise, a path that cannot be formed included.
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
    up.m_nSourceKind = nPathSource != 0 ? VTUPDATE_SOURCE_LOCAL_PATH : VTUPDATE_SOURCE_INTERNET;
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

}  // namespace

// ---- Construction, factory and deleter ----

CVTUpdate::CVTUpdate()
    : m_nStage(VTUPDATE_STAGE_NONE), m_bInitialised(0), m_bNotifyEngine(0), m_bFlatLayout(0), m_bFullUpdate(0),
      m_nSourceKind(VTUPDATE_SOURCE_INTERNET), m_bSourceFullUpdate(0), m_szInstallFolder(), m_szDownloadFolder(),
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
