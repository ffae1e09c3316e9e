// Rollback of the last update: checks whether one is due and puts the committed backup ("bkup") back in
// place of the installed files through temporary copies, then rebuilds the rollback record.
#ifndef ROLLBACK_H
#define ROLLBACK_H

#include <stdint.h>

#include "bkmdata.h"

// A rollback is refused when the rollback count is above this (at most 15 in a row).
constexpr unsigned int ROLLBACK_COUNT_LIMIT = 14;

// True when a rollback of the last update would be refused before it touches a file: a backup that
// cannot be verified (119) or is damaged (118), or the rollback count at its limit (131); the code
// goes to *pdwError. Looks at the backup and the rollback record only.
bool IsRollbackRefused(unsigned int* pdwError);

// One pending restoration: a verified temporary copy and the installed file it replaces.
struct tagTXUPD_FILE_COPY_DATA_RECORDLIST {
    char szTempPath[260];                       // verified copy of the backup file, temporary name in install folder
    char szTargetPath[260];                     // the installed file that the copy replaces
    unsigned char byDigest[16];                 // digest of the backed-up file, from its backup record
    uint32_t dwSize;                            // size of the backed-up file, from its backup record
    tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNext;  // next node, null at the tail
};

// Appends a zero-filled node at the tail of the list *ppHead; null when no memory is left.
tagTXUPD_FILE_COPY_DATA_RECORDLIST* AddNewNode(tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppHead);
// Frees every node of the list *ppHead and sets the head to null.
void DeleteLinkedList(tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppHead);

// Deletes a file of the library's own (a temporary copy, a backup copy) without following a link: a
// regular file is first made writable, a link is removed itself. True when nothing is left at the path.
bool DeleteOwnFile(const char* pszPath);

// The steps of one rollback; owns the list of pending restorations.
class CRollback {
public:
    CRollback();
    ~CRollback();
    CRollback(const CRollback&) = delete;
    CRollback& operator=(const CRollback&) = delete;

    // Sets *pbyApplicable to 1 when mode bit 1 finds update status 1, or mode bit 2 finds an installed
    // file changed in content or size under its recorded modification time. False when it cannot check.
    bool IsRollbackApplicable(unsigned int dwMode, unsigned char* pbyApplicable);
    // Reads the rollback count of "rbmdata.dat"; codes 106 and 125 on failure.
    bool GetRollbkCount(unsigned int* pdwCount, unsigned int* pdwError);
    // Deletes the "vtupd*.tmp" files (letter case ignored) directly in the install folder.
    bool DeleteOrphanedTempFiles();
    // Places a verified temporary copy of every backed-up file in the install folder; touches no
    // installed file. False at the first copy that cannot be made or verified.
    bool CopyFilesAsTempToVTFolder();
    // Deletes the installed files that the backup records as added by the update (a folder stays);
    // false when the backup cannot be read or one cannot be deleted.
    bool DeleteAddedFiles();
    // Puts every temporary copy in the place of its target (one-step rename over it; delete or move the
    // target aside only where that fails), with the installed file's permission bits; true when all are
    // in place, also when the list is empty.
    bool RenameTempFiles();
    // Deletes the temporary files that are still there; the nodes stay.
    void CleanTempFiles();
    // Rebuilds "rbmdata.dat" from the list (status 0, also for an empty list) with the old rollback count
    // plus 1, flushed to disk; codes 106, 125, 126, or that of the failed record.
    bool UpdateRollbkDB(unsigned int* pdwError);
    // Appends a node for pszTarget and pszTemp and hands it out through *ppNode.
    bool AddFileToList(const char* pszTarget, const char* pszTemp, tagTXUPD_FILE_COPY_DATA_RECORDLIST** ppNode);
    // The first pending restoration, null when there is none.
    const tagTXUPD_FILE_COPY_DATA_RECORDLIST* GetList() const { return m_pHead; }

private:
    // Verified temporary copy of one backup record in the install folder, listed before it is made.
    bool PlaceTempCopy(const char* pszInstall, const char* pszBackup, const tagTXUPD_BKUPMDATA_FILEINFO& stRecord);
    // Puts one node's copy in place within its attempts; false when it gave up.
    bool PutNodeInPlace(tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode);

    tagTXUPD_FILE_COPY_DATA_RECORDLIST* m_pHead; // pending restorations in list order, null when empty
};

#endif
