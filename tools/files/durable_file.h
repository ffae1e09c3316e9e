// Durable writes of the tools' files: a file replaced so that readers see the old or the new bytes,
// never a part, even after a power loss; and a new file written whole or not at all.
#ifndef DURABLE_FILE_H
#define DURABLE_FILE_H

#include <sys/types.h>

#include <string>

// Whether a write waits for the disk. No: for a file whose loss after a power cut costs nothing but
// work (a cache entry that is checked when read, a scratch file); readers still see old or new bytes.
enum class FileFlush { Yes, No };

// Replaces sPath with sBytes (bits nMode): an exclusive temporary "sPath.XXXXXX" beside it, written and
// flushed, renamed over sPath, and the folder flushed. False with errno set when a step fails; the
// temporary is then removed and sPath holds what it held before (or, after a failed folder flush
// only, the new bytes).
// With FileFlush::No neither the file nor the folder is flushed.
bool ReplaceFile(const std::string& sPath, const std::string& sBytes, mode_t nMode, FileFlush eFlush = FileFlush::Yes);
// Creates sPath exclusively (never over an existing file or link) with bits nMode, writes and flushes
// sBytes. False with errno set when a step fails; the file it created is then removed.
bool WriteNewFile(const std::string& sPath, const std::string& sBytes, mode_t nMode, FileFlush eFlush = FileFlush::Yes);
// Flushes the folder itself, so that a rename or creation inside it survives a power loss.
bool SyncFolder(const std::string& sFolder);
// Writes all bytes to the descriptor, continuing after partial writes and signals.
bool WriteAll(int nFd, const void* pData, size_t nLen);

#endif
