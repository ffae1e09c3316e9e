// Loading and unloading of the platform and archive modules around an apply.
#include "initapp.h"
#include "pathjoin.h"

#include <stdio.h>
#include <string.h>

#include "extarj.h"
#include "vtupdate_api.h"

void* g_PlatformModule = nullptr;
PFN_SET_VT_PATH g_pfnSetVTPath = nullptr;
PFN_GET_VT_UNIQUE_FILENAME g_pfnGetVTUniqueFilename = nullptr;

namespace {

// Clears the platform bindings and unloads the module when it is loaded.
void UnloadPlatformModule()
{
    g_pfnSetVTPath = nullptr;
    g_pfnGetVTUniqueFilename = nullptr;
    void* hModule = g_PlatformModule;
    g_PlatformModule = nullptr;
    MyFreeLibrary(hModule);
}

// Loads "platform.so" from the folder (ending in "/"), binds both entry points and hands it the
// folder. 1 when all succeeded; otherwise the module is unloaded again and 0 returned.
int LoadPlatformModule(const char* pszFolder)
{
    char szPath[EXTARJ_PATH_SIZE];
    if (!JoinPath(szPath, sizeof(szPath), pszFolder, INITAPP_PLATFORM_MODULE))
        return 0;
    g_PlatformModule = MyLoadLibrary(szPath);
    if (!g_PlatformModule)
        return 0;
    g_pfnSetVTPath = reinterpret_cast<PFN_SET_VT_PATH>(MyGetProcAddress(g_PlatformModule, "SetVTPath"));
    g_pfnGetVTUniqueFilename =
        reinterpret_cast<PFN_GET_VT_UNIQUE_FILENAME>(MyGetProcAddress(g_PlatformModule, "GetVTUniqueFilename"));
    if (!g_pfnSetVTPath || !g_pfnGetVTUniqueFilename || g_pfnSetVTPath(pszFolder) == 0) {
        UnloadPlatformModule();
        return 0;
    }
    return 1;
}

} // namespace

int InitArjSdk(const char* pszInstallFolder)
{
    char szFolder[EXTARJ_PATH_SIZE];
    if (!JoinPath(szFolder, sizeof(szFolder), pszInstallFolder, ""))
        return 0;
    if (!LoadPlatformModule(szFolder))
        return 0;
    if (!LoadArjSdkLib(szFolder)) {
        UnloadPlatformModule();
        return 0;
    }
    return 1;
}

void DeinitArjSdk()
{
    UnloadPlatformModule();
    UnloadArjSdkLib();
}
