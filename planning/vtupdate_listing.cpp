// The download lists: the files each listing stage names (stamps, type indexes, definition files),
// handed to the host and taken back; handing one out moves the object to the stage after it.
#include "vtupdate.h"

#include <stdlib.h>

#include "deffile.h"
#include "index.h"
#include "updtconf.h"
#include "vtupdate_paths.h"

namespace {

using vtupdate::CopyText;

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
    ++m_nStage; // each listing stage's "listed" stage follows it
    static_assert(VTUPDATE_STAGE_MASTER_LISTED == VTUPDATE_STAGE_LIST_MASTER + 1 &&
                      VTUPDATE_STAGE_STAMPS_LISTED == VTUPDATE_STAGE_LIST_STAMPS + 1 &&
                      VTUPDATE_STAGE_INDEXES_LISTED == VTUPDATE_STAGE_LIST_INDEXES + 1 &&
                      VTUPDATE_STAGE_REQUIRED_LISTED == VTUPDATE_STAGE_LIST_REQUIRED + 1 &&
                      VTUPDATE_STAGE_ALL_LISTED == VTUPDATE_STAGE_LIST_ALL + 1 &&
                      VTUPDATE_STAGE_DEFFILES_LISTED == VTUPDATE_STAGE_LIST_DEFFILES + 1,
                  "a listing stage moves on to its listed stage by one");
    return VTUPDATE_SUCCESS;
}

int CVTUpdate::VTUpdateFreeFileNamesToDownload(tagVTUPDATE_FILEINFO* pList, int /*nCount*/, unsigned short* pwStatus)
{
    if (pList == nullptr || pwStatus == nullptr)
        return VTUPDATE_FAILURE;
    free(pList);
    return VTUPDATE_SUCCESS;
}
