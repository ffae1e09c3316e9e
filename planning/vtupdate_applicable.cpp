// The applicability check: the downloaded type indexes verified, their requirements on other streams,
// and, once version planning found files, the check that the last update's files were not altered.
#include "vtupdate.h"

#include "extarj.h"
#include "index.h"
#include "rollback.h"
#include "updtconf.h"
#include "vtupdate_paths.h"

namespace {

// Most check entries a type index may carry.
constexpr unsigned int MAX_INDEX_CHECKS = 65536;

// What one requirement of a type index comes to.
enum class CheckOutcome { Met, Open, Failed };

using vtupdate::DownloadPath;
using vtupdate::InstallPath;

// ---- Transaction manager steps ----

// True when the check of the mode (interrupted or altered files) finds a rollback due; the error
// code of the check goes to *pdwError.
bool RollbackDue(CVTUpdate& up, int nMode, unsigned int* pdwError)
{
    unsigned char byApplicable = 0;
    *pdwError = 0;
    return up.m_TxUpdMgr.m_pfnTxUpdRollback(nMode, &byApplicable, pdwError) && byApplicable == 1;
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

}  // namespace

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
