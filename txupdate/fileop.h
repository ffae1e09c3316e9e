// File operations of the transactional update that complete or leave nothing half made: flushed and
// verified copies, removal of a folder tree, backup copy info and the consistency check of the backup.
#ifndef FILEOP_H
#define FILEOP_H

#include "bkmdata.h"

// Checks the committed backup ("bkup") against its records: true when the check could be made, with
// *pbyConsistent 1 for a usable backup, 0 for a damaged one (then also marked damaged in "bkmdata.dat").
bool IsBackupConsistent(unsigned char* pbyConsistent);

// Stores the size (4294967295 when unreadable) and digest of the file at pszPath into the record's
// dwSize and byDigest; no other field is touched. False when either cannot be read.
bool GetBkupFileInfo(const char* pszPath, tagTXUPD_BKUPMDATA_FILEINFO* pRecord);
// GetBkupFileInfo of a copy whose digest is already known (pbyDigest, 16 bytes, just verified):
// stores the size and that digest without reading the copy again.
bool GetVerifiedBkupFileInfo(const char* pszPath, const unsigned char* pbyDigest, tagTXUPD_BKUPMDATA_FILEINFO* pRecord);

// Removes the folder pszPath with everything in it, following no symbolic link; true also when it does
// not exist. Stops at the first entry it cannot remove.
bool TxUpdRemoveDirectory(const char* pszPath);

// Copies pszSource to pszDestination (created 0600; with nExclusive non-zero it must not exist yet) and
// flushes it to disk: 1. On failure 0, and no partial destination is left. The destination is never
// written through a symbolic link. Inside a flush batch of the thread (flushbatch.h) the flush is
// handed to the batch, whose Finish reports it; a copy whose flush then fails stays in place.
int TxUpdCopyFile(const char* pszSource, const char* pszDestination, int nExclusive);

// Copies pszSource over pszDestination (flushed) and checks the copy's digest, read back from the
// destination, against pbyExpected (16 bytes); with null the expected digest is the one taken of the
// source's bytes as the first copy read and wrote them. One retry after a mismatch, after which the
// unverified copy stays.
bool TxUpdCopyAndVerifyFile(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected);
// TxUpdCopyAndVerifyFile that also hands out the verified copy's digest (16 bytes) in pbyVerified
// when that is not null and the copy matched. Inside a flush batch of the thread (flushbatch.h) the
// check (with its one retry) is handed to the batch after the first copy: the result and pbyVerified
// then assume the match, and a failed check fails the batch's Finish.
bool CopyAndVerifyFile(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected,
                       unsigned char* pbyVerified);

// Forces a file's content, or a folder's entries (files created, renamed or deleted in it), to disk.
// The path itself must not be a symbolic link. False when it cannot be opened or fsync/close fails.
bool SyncPath(const char* pszPath);
// SyncPath of a folder.
inline bool SyncFolder(const char* pszFolder)
{
    return SyncPath(pszFolder);
}
// SyncPath of the install folder: the entries of the files put in place or deleted there.
bool SyncInstallFolder();

#endif
