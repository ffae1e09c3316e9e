// The availability check: the downloaded master stamp and type stamps against the installed copies,
// which selects the streams whose indexes are fetched next.
#include "vtupdate.h"

#include "index.h"
#include "updtconf.h"
#include "vtupdate_paths.h"

namespace {

using vtupdate::DownloadPath;
using vtupdate::InstallPath;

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

}  // namespace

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
