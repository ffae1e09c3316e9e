// File and path utilities over the POSIX file system shared by every subsystem. Each call stands
// alone and reports only through its result, in the form its comment gives.
#ifndef GLOBAL_H
#define GLOBAL_H

#include <ctime>
#include "vtupdate_api.h"

// Size of the path buffers the utilities build paths in, terminator included.
constexpr int VT_PATH_SIZE = 260;
// Size of the buffer VtGetAppPath fills.
constexpr int VT_APP_PATH_SIZE = 1024;

// 1 if the path does not exist or was unlinked; 0 for null or a failed unlink.
int DeleteFile(const char* pszPath);
// False for null or a missing path; else sets UPDATE_MODE_FILE, deletes, and returns true whatever that gave.
bool SafeDeleteFile(const char* pszPath);
// Sets the source's bits to UPDATE_MODE_FILE and renames it over the destination. 1 on success, else 0.
int MoveFile(const char* pszSource, const char* pszDestination);
// Copies in 64 KiB pieces into a destination created 0600 (exclusively when the flag is set).
// 1 when all was copied and closed; 0 otherwise, with a partial destination deleted. A destination
// naming the source file itself is refused (0) before anything is truncated. Nothing is flushed.
int CopyFile(const char* pszSource, const char* pszDestination, int bFailIfExists);
// Replaces the destination (0600) with a copy in 64 KiB pieces and flushes it. 1 when all was
// copied, flushed and closed; 0 otherwise, the partial destination left in place. Inside a flush
// batch of the thread (flushbatch.h) the flush is handed to the batch, whose Finish reports it.
int CopyFile(const char* pszSource, const char* pszDestination);
// The library's own call sites name the contract they rely on; both are the two CopyFile forms above.
// CopyFile(pszSource, pszDestination, bFailIfExists): nothing is flushed.
static inline int CopyFileUnflushed(const char* pszSource, const char* pszDestination, int bFailIfExists)
{
    return CopyFile(pszSource, pszDestination, bFailIfExists);
}
// CopyFile(pszSource, pszDestination): the destination is replaced and flushed.
static inline int ReplaceWithFlushedCopy(const char* pszSource, const char* pszDestination)
{
    return CopyFile(pszSource, pszDestination);
}
// Moves the file aside to the first free or freeable path + ".<1-9>vt". False if none can be taken
// (or the candidate does not fit 259 characters) or the rename fails.
bool RenameFile(const char* pszPath);
// Creates the directory and its missing parents with bits UPDATE_MODE_FOLDER. 0 when made or already present;
// -1 on failure or a path of 260 bytes or more.
int CreateDirectoryTree(const char* pszPath);
// fsync of the descriptor: 0, or -1 on failure.
int mycommit(int nFd);
// Exported for other components; removes nothing.
void RemoveDirectoryRecursively(char* pszPath);

// Size of the file in bytes, or -1 for null or a file that cannot be opened (or over 2^31-1 bytes).
int GetFileLength(const char* pszPath);
int GetFileSize(const char* pszPath);
// Permission bits of an installed file: UPDATE_MODE_EXECUTABLE for a ".so" module or a name without an
// extension, else UPDATE_MODE_FILE.
unsigned int InstalledFileMode(const char* pszPath);
// 1 regular file, 2 directory, 0 anything else or a path that cannot be examined (links not followed).
int GetFileType(const char* pszPath);
int VtGetFileType(const char* pszPath);
// Local modification time of the path itself into *ptm. False on null or lstat failure.
bool GetFileLastModifiedTime(const char* pszPath, tm* ptm);

// The running program's folder (no trailing "/", except "/" for the root) in a 1024-byte buffer. 1, or 0.
int VtGetAppPath(char* pszBuffer);

// Lower-cases the text in place; returns it.
char* strlwr(char* pszText);
// Year, month, day of week, day, hour, minute and second of the record into *ptm; other fields kept.
void SystemTimeToTm(const tagVTSYSTEMTIME* pTime, tm* ptm);
// Calendar time of the record's year to second read as local time (daylight saving worked out); -1
// when it cannot be represented.
time_t LocalTimeOfDate(const tagVTSYSTEMTIME& stDate);

// stricmp (strcasecmp of two texts) is declared in vtupdate_api.h with the other bare names.

#endif
