// Flushed and verified copies, removal of folder trees, backup copy info, the consistency check of the
// committed backup, and flushing a file or folder to disk.
#include "fileop.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "fdio.h"
#include "flushbatch.h"
#include "global.h"
#include "installfolder.h"
#include "md5lib.h"
#include "pathjoin.h"
#include "update_config.h"

bool SyncPath(const char* pszPath)
{
    if (pszPath == nullptr)
        return false;
    int nFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return false;
    bool bSynced = fsync(nFd) == 0;
    return close(nFd) == 0 && bSynced;
}

bool SyncInstallFolder()
{
    char szInstall[TXUPD_PATH_SIZE];
    return GetVantrelPath(szInstall, sizeof(szInstall)) && szInstall[0] != '\0' && SyncFolder(szInstall);
}

// Stores the file's length in the record's size (-1, when it cannot be opened, as 4294967295).
static bool StoreBkupFileSize(const char* pszPath, tagTXUPD_BKUPMDATA_FILEINFO* pRecord)
{
    int nLength = GetFileLength(pszPath);
    pRecord->dwSize = static_cast<uint32_t>(nLength);
    return nLength >= 0;
}

bool GetBkupFileInfo(const char* pszPath, tagTXUPD_BKUPMDATA_FILEINFO* pRecord)
{
    if (pszPath == nullptr || pRecord == nullptr)
        return false;
    return StoreBkupFileSize(pszPath, pRecord) && GetMD5(pszPath, pRecord->byDigest);
}

bool GetVerifiedBkupFileInfo(const char* pszPath, const unsigned char* pbyDigest, tagTXUPD_BKUPMDATA_FILEINFO* pRecord)
{
    if (pszPath == nullptr || pbyDigest == nullptr || pRecord == nullptr || !StoreBkupFileSize(pszPath, pRecord))
        return false;
    memcpy(pRecord->byDigest, pbyDigest, sizeof(pRecord->byDigest));
    return true;
}

// ---- Consistency of the committed backup ----

// True when the backup copy at pszCopy is a regular file whose digest equals pbyDigest.
static bool IsCopyIntact(const char* pszCopy, const unsigned char* pbyDigest)
{
    unsigned char abyDigest[16];
    if (GetFileType(pszCopy) != 1 || !GetMD5(pszCopy, abyDigest))
        return false; // a link or folder in the backup is no copy
    return memcmp(abyDigest, pbyDigest, sizeof(abyDigest)) == 0;
}

// Compares every live record's copy with its digest: false when a record cannot be read, else
// *pbDamaged says whether a copy is missing or differs.
static bool CheckBackupCopies(CBkupMDataFile& bkFile, const char* pszFolder, bool* pbDamaged)
{
    *pbDamaged = false;
    unsigned int dwCount = bkFile.GetRecordCount();
    for (unsigned int i = 0; i < dwCount; ++i) {
        tagTXUPD_BKUPMDATA_FILEINFO stRecord;
        if (!bkFile.Read(i, &stRecord))
            return false;
        if (stRecord.dwFlags & (TXUPD_BKUP_FLAG_REMOVED | TXUPD_BKUP_FLAG_NOT_EXISTED))
            continue;
        char szCopy[TXUPD_PATH_SIZE];
        if (!JoinPath(szCopy, sizeof(szCopy), pszFolder, stRecord.szFileName) ||
            !IsCopyIntact(szCopy, stRecord.byDigest)) {
            *pbDamaged = true;
            return true;
        }
    }
    return true;
}

bool IsBackupConsistent(unsigned char* pbyConsistent)
{
    if (pbyConsistent == nullptr)
        return false;
    *pbyConsistent = 1;
    char szFolder[TXUPD_PATH_SIZE];
    CBkupMDataFile bkFile;
    if (!GetFolderPath(szFolder, sizeof(szFolder), TXUPD_FOLDER_BACKUP, 1) || !bkFile.Open(TXUPD_FOLDER_BACKUP))
        return false;
    unsigned char byCorrupt = 0;
    if (bkFile.IsBackupCorrupt(&byCorrupt) && byCorrupt == 1) {
        *pbyConsistent = 0;
        return true;
    }
    bool bDamaged = false;
    if (!CheckBackupCopies(bkFile, szFolder, &bDamaged))
        return false;
    if (bDamaged) {
        bkFile.SetBackupAsCorrupt();
        *pbyConsistent = 0;
    }
    return true;
}

// ---- Removal of a folder tree ----

// Removes one entry of a folder being removed: a folder recursively, anything else (a link itself,
// never what it points to) after making a regular file writable.
static bool RemoveEntry(const char* pszPath)
{
    struct stat st;
    if (lstat(pszPath, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return TxUpdRemoveDirectory(pszPath);
    if (S_ISREG(st.st_mode))
        chmod(pszPath, UPDATE_MODE_EXECUTABLE);
    return unlink(pszPath) == 0;
}

// Removes every entry of the open folder listing; false at the first failure.
static bool RemoveEntries(DIR* pDir, const char* pszFolder)
{
    for (;;) {
        errno = 0;
        struct dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr)
            return errno == 0; // a failed read is not the end of the listing
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0)
            continue;
        char szEntry[TXUPD_PATH_SIZE];
        if (!JoinPath(szEntry, sizeof(szEntry), pszFolder, pEntry->d_name) || !RemoveEntry(szEntry))
            return false;
    }
}

// pszPath without its final "/"s in pszOut (the root stays "/"); false if it does not fit.
static bool WithoutFinalSlash(char* pszOut, size_t nSize, const char* pszPath)
{
    size_t nLen = strlen(pszPath);
    while (nLen > 1 && pszPath[nLen - 1] == '/')
        --nLen;
    if (nLen >= nSize)
        return false;
    memcpy(pszOut, pszPath, nLen);
    pszOut[nLen] = '\0';
    return true;
}

// Lists the folder at pszPath (no final "/", not a link) and removes every entry, then the folder.
static bool RemoveFolder(const char* pszPath)
{
    char szPrefix[TXUPD_PATH_SIZE];
    if (!JoinPath(szPrefix, sizeof(szPrefix), pszPath, ""))
        return false;
    int nFd = open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* pDir = nFd >= 0 ? fdopendir(nFd) : nullptr;
    if (pDir == nullptr) {
        if (nFd >= 0)
            close(nFd);
        return false;
    }
    bool bEmptied = RemoveEntries(pDir, szPrefix);
    closedir(pDir);
    return bEmptied && rmdir(pszPath) == 0;
}

bool TxUpdRemoveDirectory(const char* pszPath)
{
    char szPath[TXUPD_PATH_SIZE];
    if (pszPath == nullptr || !WithoutFinalSlash(szPath, sizeof(szPath), pszPath))
        return false; // a final "/" would make lstat and open follow a link
    struct stat st;
    if (lstat(szPath, &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return unlink(szPath) == 0; // the link goes, not what it points to
    return RemoveFolder(szPath);
}

// ---- Copies ----

// True when pszPath lies below the transaction folder, where no link is followed.
static bool IsInTransactionFolder(const char* pszPath)
{
    char szTransaction[TXUPD_PATH_SIZE];
    char szPrefix[TXUPD_PATH_SIZE];
    if (!GetFolderPath(szTransaction, sizeof(szTransaction), TXUPD_FOLDER_TRANSACTION, 0) ||
        !JoinPath(szPrefix, sizeof(szPrefix), szTransaction, ""))
        return false;
    return strncmp(pszPath, szPrefix, strlen(szPrefix)) == 0;
}

// Opens the copy's source for reading: a regular file, not a link when it lies in the transaction folder.
static int OpenCopySource(const char* pszSource)
{
    int nFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (IsInTransactionFolder(pszSource) ? O_NOFOLLOW : 0);
    int nFd = open(pszSource, nFlags);
    struct stat st;
    if (nFd >= 0 && (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(nFd);
        return -1;
    }
    return nFd;
}

// Opens the copy's destination for writing (created UPDATE_MODE_PRIVATE), never through a link.
static int OpenCopyDestination(const char* pszDestination, int nExclusive)
{
    int nFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (nExclusive ? O_EXCL : O_TRUNC);
    int nFd = open(pszDestination, nFlags, UPDATE_MODE_PRIVATE);
    struct stat st;
    if (nFd >= 0 && (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(nFd);
        return -1;
    }
    return nFd;
}

// Copies from nIn to nOut until the end of nIn, adding the bytes to pContext when given; false on a
// read error or a failed write.
static bool CopyPieces(int nIn, int nOut, CMd5& md5, tagCONTEXT_MD5* pContext)
{
    unsigned char abyChunk[fdio::COPY_PIECE_SIZE];
    for (;;) {
        ssize_t nRead = read(nIn, abyChunk, sizeof(abyChunk));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return false;
        if (nRead == 0)
            return true;
        if (!fdio::WriteAll(nOut, abyChunk, static_cast<size_t>(nRead)))
            return false;
        if (pContext != nullptr)
            md5.UpdateMD5(pContext, abyChunk, static_cast<unsigned long>(nRead));
    }
}

// Copies from nIn to nOut until the end of nIn and, when pbyDigest is given, stores the digest of the
// bytes copied there: the copy's digest, taken as it is written instead of by reading the copy again.
static bool CopyContent(int nIn, int nOut, unsigned char* pbyDigest)
{
    CMd5 md5;
    tagCONTEXT_MD5 context;
    memset(&context, 0, sizeof(context));
    tagCONTEXT_MD5* pContext = pbyDigest != nullptr ? &context : nullptr;
    if (pContext != nullptr && md5.InitMD5(pContext) == 0)
        return false;
    if (!CopyPieces(nIn, nOut, md5, pContext) || (pContext != nullptr && md5.FinalMD5(pContext) == 0))
        return false;
    if (pbyDigest != nullptr)
        memcpy(pbyDigest, context.byDigest, sizeof(context.byDigest));
    return true;
}

// TxUpdCopyFile that also stores the copy's digest in pbyDigest (16 bytes) when that is not null.
static int CopyFileWithDigest(const char* pszSource, const char* pszDestination, int nExclusive,
                              unsigned char* pbyDigest)
{
    if (pszSource == nullptr || pszDestination == nullptr)
        return 0;
    int nIn = OpenCopySource(pszSource);
    if (nIn < 0)
        return 0;
    int nOut = OpenCopyDestination(pszDestination, nExclusive);
    if (nOut < 0) {
        close(nIn);
        return 0;
    }
    bool bCopied = CopyContent(nIn, nOut, pbyDigest) && FlushFileData(nOut);
    if (!bCopied)
        fchmod(nOut, UPDATE_MODE_FILE);
    bool bClosed = close(nOut) == 0;
    close(nIn);
    if (bCopied && bClosed)
        return 1;
    unlink(pszDestination); // no partial destination stays
    return 0;
}

int TxUpdCopyFile(const char* pszSource, const char* pszDestination, int nExclusive)
{
    return CopyFileWithDigest(pszSource, pszDestination, nExclusive, nullptr);
}

bool TxUpdCopyAndVerifyFile(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected)
{
    return CopyAndVerifyFile(pszSource, pszDestination, pbyExpected, nullptr);
}

// Checks the copy just made at pszDestination against pbyExpected; after a mismatch copies once more
// and checks again. The unverified copy of a second mismatch stays.
static bool VerifyCopy(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected)
{
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
        if (nAttempt == 1 && CopyFileWithDigest(pszSource, pszDestination, 0, nullptr) != 1)
            return false;
        unsigned char abyCopy[16];
        if (!GetMD5(pszDestination, abyCopy))
            return false;
        if (memcmp(abyCopy, pbyExpected, sizeof(abyCopy)) == 0)
            return true;
    }
    return false;
}

// Hands VerifyCopy to the flush batch open on this thread, so that reading the copy back overlaps with
// the next copy; false when there is none or it cannot take the task.
static bool VerifyInBatch(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected)
{
    CFlushBatch* pBatch = CFlushBatch::Current();
    if (pBatch == nullptr)
        return false;
    try {
        std::string sSource(pszSource);
        std::string sDestination(pszDestination);
        std::array<unsigned char, 16> abyExpected;
        memcpy(abyExpected.data(), pbyExpected, abyExpected.size());
        return pBatch->HandOverTask([sSource, sDestination, abyExpected] {
            return VerifyCopy(sSource.c_str(), sDestination.c_str(), abyExpected.data());
        });
    } catch (...) {
        return false;
    }
}

bool CopyAndVerifyFile(const char* pszSource, const char* pszDestination, const unsigned char* pbyExpected,
                       unsigned char* pbyVerified)
{
    if (pszSource == nullptr || pszDestination == nullptr)
        return false;
    // Without an expected digest, the source's is taken from the bytes as the first copy reads them.
    unsigned char abyExpected[16];
    if (CopyFileWithDigest(pszSource, pszDestination, 0, abyExpected) != 1)
        return false;
    if (pbyExpected != nullptr)
        memcpy(abyExpected, pbyExpected, sizeof(abyExpected));
    if (!VerifyInBatch(pszSource, pszDestination, abyExpected) && !VerifyCopy(pszSource, pszDestination, abyExpected))
        return false; // the unverified copy stays for the caller to remove
    // A copy that matches has the expected digest.
    if (pbyVerified != nullptr)
        memcpy(pbyVerified, abyExpected, sizeof(abyExpected));
    return true;
}
