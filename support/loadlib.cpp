// Plain wrappers of the dynamic loader.
#include "loadlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// True when something other than a regular file (a FIFO, a device, a folder) stands at the path, links
// followed: the loader would block in its open on a FIFO. A path that is not there goes to the loader,
// which searches its own path for a bare name.
bool IsNonRegularPath(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 && !S_ISREG(st.st_mode);
}

} // namespace

void* VTLoadLibrary(const char* pszPath)
{
    if (!pszPath || IsNonRegularPath(pszPath))
        return nullptr;
    return dlopen(pszPath, RTLD_NOW);
}

void* VTGetProcAddress(void* hModule, const char* pszName)
{
    if (!hModule || !pszName)
        return nullptr;
    return dlsym(hModule, pszName);
}

void VTFreeLibrary(void* hModule)
{
    if (hModule)
        dlclose(hModule);
}
