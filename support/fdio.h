// Descriptor reads and writes that retry after a signal and continue after partial transfers.
#ifndef FDIO_H
#define FDIO_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

namespace fdio {

// Bytes moved by one read or write of the library's file copies and whole-file passes; few large
// calls instead of many small ones, with the same bytes on disk.
constexpr size_t COPY_PIECE_SIZE = 64 * 1024;

// Reads up to nSize bytes: the byte count, 0 at the end of the file, -1 on a read error.
ssize_t ReadRetry(int nFd, void* pBuffer, size_t nSize);
// Writes all bytes, continuing after partial writes; false when a write fails or writes nothing.
bool WriteAll(int nFd, const void* pData, size_t nLen);
// Reads until nSize bytes are in or the file ends: the byte count (short only at the end), -1 on a read error.
ssize_t ReadFull(int nFd, void* pBuffer, size_t nSize);
// ReadFull at a file offset, leaving the descriptor's position alone.
ssize_t ReadFullAt(int nFd, off_t nOffset, void* pBuffer, size_t nSize);
// WriteAll at a file offset, leaving the descriptor's position alone.
bool WriteAllAt(int nFd, off_t nOffset, const void* pData, size_t nLen);

// Opens the path with nFlags (O_CLOEXEC added; nMode for a created file) without blocking on a FIFO or
// device, and keeps the descriptor only when it is a regular file, blocking again; otherwise -1.
int OpenRegular(const char* pszPath, int nFlags, mode_t nMode = 0);
// OpenRegular for reading: the descriptor of a regular file, or -1 (a FIFO, a device, a folder).
int OpenRegularForRead(const char* pszPath);
// OpenRegularForRead as a buffered stream for reading; null when it is refused or cannot be opened.
FILE* OpenRegularStream(const char* pszPath);

} // namespace fdio

#endif
