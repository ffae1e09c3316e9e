// Process-wide bindings of the archive module "arjsdk.so" and the unpacking of one ARJ archive
// into a folder through its reader object and the platform module's temporary names.
#ifndef EXTARJ_H
#define EXTARJ_H

#include "arjsdk_api.h"

// File name of the archive module, loaded from the install folder.
constexpr char EXTARJ_ARJ_MODULE[] = "arjsdk.so";
// Name of this library in the messages about the archive module.
constexpr char EXTARJ_LIBRARY_NAME[] = "update.so";
// Log file of module loading failures (a fixed root path).
constexpr char EXTARJ_DEBUG_LOG[] = "/vtdebug.log";
// Size of the path buffers of the unpacking, terminator included.
constexpr int EXTARJ_PATH_SIZE = 1024;

// Handle of the loaded archive module; null while it is not loaded.
extern void* g_hArjSdkLib;
// "CreateArjSdkObject" of the archive module; null while it is not loaded.
extern PFN_CREATE_ARJSDK_OBJECT g_pfnCreateArjSdkObject;
// "DeleteArjSdkObject" of the archive module; null while it is not loaded.
extern PFN_DELETE_ARJSDK_OBJECT g_pfnDeleteArjSdkObject;

// Loads the folder's "arjsdk.so" (the folder ends in "/") and binds both entry points. 1 when bound;
// 0 when it cannot be loaded ("Unable to load") or lacks an entry point ("Invalid"), each told on
// standard output and in "/vtdebug.log"; the bindings stay null then.
int LoadArjSdkLib(const char* pszFolder);
// Clears both entry points and unloads the archive module.
void UnloadArjSdkLib();

// Unpacks every entry of the archive into the folder under its stored name in lower case, through
// a temporary name of the platform module and a rename. 1 when the archive was read to its end (an
// archive that ends early counts as ended); 0 when the modules are not loaded, an argument is null,
// the archive cannot be opened, the platform module gives no temporary name, or an entry is refused (a name that is empty, unterminated, ".",
// "..", holds "/" or "\\", or does not fit the folder's path) or cannot be renamed into place. A
// refused or failed entry's temporary output is removed; entries placed before stay.
int ExtractArj(const char* pszArchivePath, const char* pszFolder);

#endif
