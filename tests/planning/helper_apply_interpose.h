// Interposed file-system calls of the apply suites: every fsync, rename, unlink, remove, mkdir, rmdir
// and file creation (open with O_CREAT) made in the executable first asks a hook, which may end the
// process there or make the call fail with an error number of its choice. Reads (read, pread) ask a
// hook of their own, so that they are no points of the map of calls.
//
// This header defines the calls themselves: include it in exactly one source file of an executable.
#ifndef HELPER_APPLY_INTERPOSE_H
#define HELPER_APPLY_INTERPOSE_H

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

// Kinds of the interposed calls.
enum ApplyCall {
    APPLY_CALL_FSYNC,   // fsync of a descriptor
    APPLY_CALL_RENAME,  // rename
    APPLY_CALL_UNLINK,  // unlink or remove of a file
    APPLY_CALL_MKDIR,   // mkdir
    APPLY_CALL_RMDIR,   // rmdir, or remove of a folder
    APPLY_CALL_CREATE   // open with O_CREAT
};

// Asked before every interposed call with its kind and path (rename: the destination; fsync: the path
// the descriptor names). 0 lets the call through; any other value makes it fail with that errno.
typedef int (*PFN_APPLY_CALL_HOOK)(ApplyCall eCall, const char* pszPath);
// The hook; null lets every call through.
inline PFN_APPLY_CALL_HOOK g_pfnApplyCallHook = nullptr;

// Asked before every read and pread while set, with the path the descriptor names. 0 lets the read
// through; any other value makes it fail with that errno.
typedef int (*PFN_APPLY_READ_HOOK)(const char* pszPath);
// The read hook; null lets every read through.
inline PFN_APPLY_READ_HOOK g_pfnApplyReadHook = nullptr;

namespace applyinterpose {

// Serialises the hooks: the library flushes some files on worker threads, and a hook counts calls.
inline std::mutex g_hookMutex;

// The hook's answer for a call; errno is set when the call is to fail.
inline bool Refused(ApplyCall eCall, const char* pszPath)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    int nError = g_pfnApplyCallHook != nullptr ? g_pfnApplyCallHook(eCall, pszPath != nullptr ? pszPath : "") : 0;
    if (nError == 0)
        return false;
    errno = nError;
    return true;
}

// The path a descriptor names, or "" when it cannot be read.
inline std::string DescriptorPath(int nFd)
{
    char szLink[64];
    char szPath[4096];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", nFd);
    ssize_t nLen = readlink(szLink, szPath, sizeof(szPath) - 1);
    return nLen > 0 ? std::string(szPath, static_cast<size_t>(nLen)) : std::string();
}

// The read hook's answer for a read of the descriptor; errno is set when the read is to fail.
inline bool ReadRefused(int nFd)
{
    if (g_pfnApplyReadHook == nullptr)
        return false;
    int nError = g_pfnApplyReadHook(DescriptorPath(nFd).c_str());
    if (nError == 0)
        return false;
    errno = nError;
    return true;
}

} // namespace applyinterpose

extern "C" int fsync(int nFd)
{
    if (g_pfnApplyCallHook != nullptr && applyinterpose::Refused(APPLY_CALL_FSYNC,
                                                                 applyinterpose::DescriptorPath(nFd).c_str()))
        return -1;
    return static_cast<int>(syscall(SYS_fsync, nFd));
}

extern "C" ssize_t read(int nFd, void* pBuffer, size_t nSize)
{
    if (applyinterpose::ReadRefused(nFd))
        return -1;
    return static_cast<ssize_t>(syscall(SYS_read, nFd, pBuffer, nSize));
}

extern "C" ssize_t pread(int nFd, void* pBuffer, size_t nSize, off_t nOffset)
{
    if (applyinterpose::ReadRefused(nFd))
        return -1;
    return static_cast<ssize_t>(syscall(SYS_pread64, nFd, pBuffer, nSize, nOffset));
}

extern "C" ssize_t pread64(int nFd, void* pBuffer, size_t nSize, off_t nOffset)
{
    return pread(nFd, pBuffer, nSize, nOffset);
}

extern "C" int rename(const char* pszFrom, const char* pszTo) noexcept
{
    if (applyinterpose::Refused(APPLY_CALL_RENAME, pszTo))
        return -1;
    return static_cast<int>(syscall(SYS_rename, pszFrom, pszTo));
}

extern "C" int unlink(const char* pszPath) noexcept
{
    if (applyinterpose::Refused(APPLY_CALL_UNLINK, pszPath))
        return -1;
    return static_cast<int>(syscall(SYS_unlink, pszPath));
}

extern "C" int mkdir(const char* pszPath, mode_t nMode) noexcept
{
    if (applyinterpose::Refused(APPLY_CALL_MKDIR, pszPath))
        return -1;
    return static_cast<int>(syscall(SYS_mkdir, pszPath, nMode));
}

extern "C" int rmdir(const char* pszPath) noexcept
{
    if (applyinterpose::Refused(APPLY_CALL_RMDIR, pszPath))
        return -1;
    return static_cast<int>(syscall(SYS_rmdir, pszPath));
}

extern "C" int remove(const char* pszPath) noexcept
{
    struct stat st;
    bool bFolder = lstat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
    if (applyinterpose::Refused(bFolder ? APPLY_CALL_RMDIR : APPLY_CALL_UNLINK, pszPath))
        return -1;
    return static_cast<int>(bFolder ? syscall(SYS_rmdir, pszPath) : syscall(SYS_unlink, pszPath));
}

extern "C" int open(const char* pszPath, int nFlags, ...)
{
    mode_t nMode = 0;
    if ((nFlags & O_CREAT) != 0 || (nFlags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, nFlags);
        nMode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
        if (applyinterpose::Refused(APPLY_CALL_CREATE, pszPath))
            return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, pszPath, nFlags, nMode));
}

#endif
