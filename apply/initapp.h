// Process-wide bindings of the platform module "platform.so" (install folder, unique temporary names)
// and the start and end of the archive modules' loaded state around an apply.
#ifndef INITAPP_H
#define INITAPP_H

#include <stddef.h>

// File name of the platform module, loaded from the install folder.
constexpr char INITAPP_PLATFORM_MODULE[] = "platform.so";
// Extension asked of the platform module for temporary names.
constexpr char INITAPP_TEMP_EXTENSION[] = "tmp";
// Size of the buffer GetVTUniqueFilename writes into, terminator included.
constexpr int INITAPP_NAME_SIZE = 1024;

// "SetVTPath": takes the install folder ending in "/"; non-zero when accepted.
typedef int (*PFN_SET_VT_PATH)(const char* pszInstallFolder);
// "GetVTUniqueFilename": writes into a 1024-byte buffer a name, relative to the folder (ending in
// "/"), with the extension, naming no existing file; non-zero when it wrote one.
typedef int (*PFN_GET_VT_UNIQUE_FILENAME)(const char* pszFolder, const char* pszExtension, char* pszName);

// Handle of the loaded platform module; null while it is not loaded.
extern void* g_PlatformModule;
// "SetVTPath" of the platform module; null while it is not loaded.
extern PFN_SET_VT_PATH g_pfnSetVTPath;
// "GetVTUniqueFilename" of the platform module; null while it is not loaded.
extern PFN_GET_VT_UNIQUE_FILENAME g_pfnGetVTUniqueFilename;

// Loads "platform.so" and then "arjsdk.so" from the install folder and binds their entry points.
// 1 when both are loaded; 0 for null, a path that does not fit, a module that cannot be loaded or
// bound, or a folder the platform module refuses (nothing stays loaded, every binding is null).
int InitArjSdk(const char* pszInstallFolder);
// Unloads both modules and clears every binding; harmless when nothing is loaded.
void DeinitArjSdk();

#endif
