// Reading files the tools do not control (downloads, state and key files, a previous tree, the
// publisher's sources): no final link followed, regular files only, never blocked on a FIFO or a
// device, and never more than a bound read into memory.
#ifndef UNTRUSTED_FILE_H
#define UNTRUSTED_FILE_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

// What became of a read of an untrusted file.
enum class ReadStatus {
    Ok,          // the whole file is in the buffer
    Missing,     // nothing is at the path
    NotRegular,  // a link, a folder, a FIFO, a device or a socket is at the path
    TooLarge,    // the file holds more than the bound
    Failed,      // it could not be opened or read (errno tells why)
};

// Opens sPath for reading without following a final link and without blocking, and keeps the
// descriptor (blocking again) only when it is a regular file. -1 with errno otherwise (ELOOP for a
// link, EINVAL for another kind of file).
int OpenUntrustedFile(const std::string& sPath);
// Reads the whole regular file at sPath into sBytes, at most nMax bytes; the buffer is empty on any
// result but Ok, and errno tells why for Failed.
ReadStatus ReadUntrustedFile(const std::string& sPath, size_t nMax, std::string& sBytes);
// ReadUntrustedFile for a descriptor OpenUntrustedFile gave: reads the rest of it into sBytes, at
// most nMax bytes; the descriptor stays open.
ReadStatus ReadUntrustedDescriptor(int nFd, size_t nMax, std::string& sBytes);
// Reads up to nSize bytes, retrying after a signal: the byte count, 0 at the end, -1 on an error.
ssize_t ReadSome(int nFd, void* pBuffer, size_t nSize);

#endif
