// Version planning: the version the update leads to, from the jumps of the downloaded type indexes,
// and the definition files of each selected stream that apply to it.
#include "vtupdate.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "deffile.h"
#include "global.h"
#include "index.h"
#include "updtconf.h"
#include "updtincr.h"
#include "vtupdate_paths.h"

namespace {

// Most entries a type index may hold to be planned from.
constexpr int MAX_INDEX_ENTRIES = 256;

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

// How planning the files of one indexed stream ended.
enum class PopulateOutcome { Done, Stopped, Failed };

using vtupdate::CopyText;
using vtupdate::DownloadPath;
using vtupdate::InstallPath;

// ---- Versions ----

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

// True when anything is at the path.
// True when anything is at the path.
bool Exists(const char* pszPath)
{
    return access(pszPath, F_OK) == 0;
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
    bool bPath = up.m_nSourceKind == VTUPDATE_SOURCE_LOCAL_PATH;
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

}  // namespace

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
