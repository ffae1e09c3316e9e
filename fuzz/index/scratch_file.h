// Scratch files of the file-reading fuzz targets: the readers take paths, so each input is written
// to a file of this process (in /dev/shm when it exists, so flushes cost nothing), removed at exit.
#ifndef FUZZ_SCRATCH_FILE_H
#define FUZZ_SCRATCH_FILE_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace fuzzfile {

// The folder of this process; empty until made.
inline char* FolderBuffer()
{
    static char szFolder[64];
    return szFolder;
}

// Removes the folder's files and the folder.
inline void RemoveFolder()
{
    DIR* pDir = opendir(FolderBuffer());
    for (dirent* p; pDir != nullptr && (p = readdir(pDir)) != nullptr;)
        if (p->d_name[0] != '.')
            unlinkat(dirfd(pDir), p->d_name, 0);
    if (pDir != nullptr)
        closedir(pDir);
    rmdir(FolderBuffer());
}

// The folder, made on first use and removed at exit.
inline const char* ScratchFolder()
{
    char* pszFolder = FolderBuffer();
    if (pszFolder[0] == '\0') {
        snprintf(pszFolder, 64, "%s/fuzz_XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (mkdtemp(pszFolder) == nullptr)
            abort();
        atexit(RemoveFolder);
    }
    return pszFolder;
}

// Replaces the file sName of the scratch folder with the bytes and returns its path.
inline std::string PutScratchFile(const std::string& sName, const void* pData, size_t nSize)
{
    std::string sPath = std::string(ScratchFolder()) + "/" + sName;
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (pFile == nullptr)
        abort();
    bool bWritten = nSize == 0 || fwrite(pData, 1, nSize, pFile) == nSize;
    if (fclose(pFile) != 0 || !bWritten)
        abort();
    return sPath;
}

} // namespace fuzzfile

#endif
