// The transaction manager: the updater object's table of the fourteen TxUpd operations and the two
// methods that record an update's file lists in the backup and in the rollback record.
#ifndef TXUPDMGR_H
#define TXUPDMGR_H

#include <vector>

#include "txupdate_api.h"

// Types of the table's slots, one per transactional operation.
typedef bool (*PFN_TXUPDROLLBACK)(int, unsigned char*, unsigned int*);
typedef bool (*PFN_TXUPDADDTOBACKUP)(CBkupMDataFile*, const char*, unsigned int*);
typedef bool (*PFN_TXUPDDELETEBACKUP)(unsigned int*);
typedef bool (*PFN_TXUPDCOMMITBACKUP)(unsigned int*);
typedef bool (*PFN_TXUPDISFEATUREOFF)(void);
typedef bool (*PFN_TXUPDREMOVEFROMBACKUP)(const char*, unsigned int*);
typedef bool (*PFN_TXUPDMARKUPDATESTATUS)(int, unsigned int*);
typedef bool (*PFN_TXUPDUPDATEROLLBACKDB)(CRollBkMDataFile*, const char*, unsigned int, const unsigned char*,
                                          unsigned int*);
typedef bool (*PFN_TXUPDDELETEROLLBACKDB)(unsigned int*);
typedef CBkupMDataFile* (*PFN_TXUPDCREATEBKMDATAOBJECT)(unsigned int*);
typedef void (*PFN_TXUPDDELETEBKMDATAOBJECT)(CBkupMDataFile*);
typedef CRollBkMDataFile* (*PFN_TXUPDCREATERBMDATAOBJECT)(unsigned int*);
typedef void (*PFN_TXUPDDELETERBMDATAOBJECT)(CRollBkMDataFile*);
typedef bool (*PFN_TXUPDSETVANTRELPATH)(const char*);

// The updater object's way into the transactional update. The slots are null until InitTxUpdate fills
// them; callers use them directly (m_pfnTxUpdCommitBackup(&dwError)).
class CTxUpdMgr {
public:
    // Fills the table in slot order and sets the install folder: 1, or 0 for a null or refused folder
    // (a null folder leaves the table as it was).
    int InitTxUpdate(const char* pszInstallFolder);
    // Has no effect; the table stays filled.
    void DeInitTxUpdate();
    // Backs up the destination of every element of both lists, first list first, into a new backup under
    // construction ("tmpbkup"); elements outside the install folder are skipped. 1, or 0 on any other
    // failure. 1 without touching anything when the switch is off.
    int AddToBackUpDB(std::vector<tagTXUPD_FILE_COPY_DATA>& vecFirst,
                      std::vector<tagTXUPD_FILE_COPY_DATA>& vecSecond);
    // Flushes the install folder, then replaces "rbmdata.dat" with a new one (status 0, rollback count 0)
    // recording every destination with its size and digest, and flushes it to disk. 1, or 0 on failure
    // (also when there was no file to replace). 1 without touching anything when the switch is off.
    int AddToRollBackDB(std::vector<tagTXUPD_FILE_COPY_DATA>& vecFirst,
                        std::vector<tagTXUPD_FILE_COPY_DATA>& vecSecond);

    PFN_TXUPDROLLBACK m_pfnTxUpdRollback = nullptr;                       // slot 0
    PFN_TXUPDADDTOBACKUP m_pfnTxUpdAddToBackup = nullptr;                 // slot 1
    PFN_TXUPDDELETEBACKUP m_pfnTxUpdDeleteBackup = nullptr;               // slot 2
    PFN_TXUPDCOMMITBACKUP m_pfnTxUpdCommitBackup = nullptr;               // slot 3
    PFN_TXUPDISFEATUREOFF m_pfnTxUpdIsFeatureOFF = nullptr;               // slot 4
    PFN_TXUPDREMOVEFROMBACKUP m_pfnTxUpdRemoveFromBackup = nullptr;       // slot 5
    PFN_TXUPDMARKUPDATESTATUS m_pfnTxUpdMarkUpdateStatus = nullptr;       // slot 6
    PFN_TXUPDUPDATEROLLBACKDB m_pfnTxUpdUpdateRollBackDB = nullptr;       // slot 7
    PFN_TXUPDDELETEROLLBACKDB m_pfnTxUpdDeleteRollBackDB = nullptr;       // slot 8
    PFN_TXUPDCREATEBKMDATAOBJECT m_pfnTxUpdCreateBkMdataObject = nullptr; // slot 9
    PFN_TXUPDDELETEBKMDATAOBJECT m_pfnTxUpdDeleteBkMdataObject = nullptr; // slot 10
    PFN_TXUPDCREATERBMDATAOBJECT m_pfnTxUpdCreateRBMdataObject = nullptr; // slot 11
    PFN_TXUPDDELETERBMDATAOBJECT m_pfnTxUpdDeleteRBMdataObject = nullptr; // slot 12
    PFN_TXUPDSETVANTRELPATH m_pfnTxUpdSetVantrelPath = nullptr;           // slot 13

private:
    // True when the table has been filled.
    bool IsBound() const;
    // Backs up every destination of one list into pObject; false at the first failure other than 104.
    bool BackUpList(CBkupMDataFile* pObject, const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList,
                    size_t nFirstPosition);
    // Records every destination of one list in pObject; false at the first failure other than 104.
    bool RecordList(CRollBkMDataFile* pObject, const std::vector<tagTXUPD_FILE_COPY_DATA>& vecList);
};

#endif
