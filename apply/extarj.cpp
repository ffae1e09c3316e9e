// Binding of the archive module and unpacking of an archive: each entry is written under a fresh
// temporary name of the platform module and then renamed to its stored name in lower case.
#include "extarj.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>


#include "global.h"
#include "initapp.h"
#include "pathjoin.h"
#include "update_config.h"
#include "vtupdate_api.h"

void* g_hArjSdkLib = nullptr;
PFN_CREATE_ARJSDK_OBJECT g_pfnCreateArjSdkObject = nullptr;
PFN_DELETE_ARJSDK_OBJECT g_pfnDeleteArjSdkObject = nullptr;

namespace {

// Mode argument of the reader's open.
constexpr int kArjOpenMode = -1;

// Prints "\n<library>: <what> <module>." and appends the same line to "/vtdebug.log".
void ReportModuleFailure(const char* pszWhat)
{
    char szLine[128];
    int n = snprintf(szLine, sizeof(szLine), "%s: %s %s.", EXTARJ_LIBRARY_NAME, pszWhat, EXTARJ_ARJ_MODULE);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szLine))
        return;
    printf("\n%s", szLine);
    WriteToLog(EXTARJ_DEBUG_LOG, szLine);
}

// What one round of the unpacking loop ended with.
enum EntryOutcome {
    ENTRY_END,      // nothing (more) extracted: the archive is done
    ENTRY_MORE,     // one entry placed, more may follow
    ENTRY_LAST,     // one entry placed, stop after it
    ENTRY_REFUSED,  // an entry was refused or could not be placed: the unpacking fails
};

// True for a name the module may give: terminated inside its buffer and a single path component.
bool IsPlainName(const char* pszName, size_t nSize)
{
    if (!memchr(pszName, '\0', nSize))
        return false;
    if (pszName[0] == '\0' || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
        return false;
    return strpbrk(pszName, "/\\") == nullptr;
}

// Asks the platform module for a free name in the folder and composes its path. True when
// composed; false when the module has none or its answer is unusable. A name is asked before every
// entry, the end of the archive included, so having none is a failure and not the archive's end.
bool TakeTemporaryPath(const char* pszFolder, char* pszTemp, size_t nSize)
{
    char szName[INITAPP_NAME_SIZE];
    memset(szName, 0, sizeof(szName));
    if (g_pfnGetVTUniqueFilename(pszFolder, INITAPP_TEMP_EXTENSION, szName) == 0)
        return false;
    return IsPlainName(szName, sizeof(szName)) && JoinPath(pszTemp, nSize, pszFolder, szName);
}

// Removes what a refused or failed entry left at its temporary path (never a folder).
void RemoveLeftover(const char* pszTemp)
{
    if (GetFileType(pszTemp) != 2)
        DeleteFile(pszTemp);
}

// Moves the extracted temporary file to the folder under the stored name in lower case, replacing
// a file of that name. 1 placed; 0 for a refused name or a failed rename.
int PlaceEntry(const char* pszTemp, const char* pszFolder, char* pszStoredName)
{
    char szFinal[EXTARJ_PATH_SIZE];
    if (!IsPlainName(pszStoredName, ARJSDK_NAME_BUFFER_SIZE))
        return 0;
    strlwr(pszStoredName);
    if (!JoinPath(szFinal, sizeof(szFinal), pszFolder, pszStoredName))
        return 0;
    if (GetFileType(pszTemp) != 1)
        return 0;
    if (GetFileType(szFinal) == 1)
        chmod(szFinal, UPDATE_MODE_FILE);
    // The historical bits make every entry executable; the safe form gives it its installed bits.
    chmod(pszTemp, UPDATE_PERMISSIVE_MODES ? UPDATE_MODE_EXECUTABLE : InstalledFileMode(szFinal));
    DeleteFile(szFinal);
    return rename(pszTemp, szFinal) == 0 ? 1 : 0;
}

// Extracts one entry into a temporary file and places it.
EntryOutcome ExtractEntry(IArjSdk* pReader, const char* pszFolder)
{
    char szTemp[EXTARJ_PATH_SIZE];
    if (!TakeTemporaryPath(pszFolder, szTemp, sizeof(szTemp)))
        return ENTRY_REFUSED;
    char szStoredName[ARJSDK_NAME_BUFFER_SIZE];
    memset(szStoredName, 0, sizeof(szStoredName));
    int nResult = pReader->ExtractNext(szTemp, szStoredName);
    if (nResult == ARJSDK_EXTRACT_REFUSED) {
        RemoveLeftover(szTemp);
        return ENTRY_REFUSED; // an entry over the output caps refuses the archive
    }
    if (nResult == 0) {
        RemoveLeftover(szTemp);
        return ENTRY_END;
    }
    if (!PlaceEntry(szTemp, pszFolder, szStoredName)) {
        RemoveLeftover(szTemp);
        return ENTRY_REFUSED;
    }
    return nResult == 1 ? ENTRY_MORE : ENTRY_LAST;
}

// Unpacks the entries of the open archive until it ends. 1, or 0 when an entry was refused.
int ExtractEntries(IArjSdk* pReader, const char* pszFolder)
{
    for (;;) {
        EntryOutcome eOutcome = ExtractEntry(pReader, pszFolder);
        if (eOutcome == ENTRY_REFUSED)
            return 0;
        if (eOutcome != ENTRY_MORE)
            return 1;
    }
}

// Opens the archive with the reader, unpacks it and closes it again. 1, or 0.
int ExtractWithReader(IArjSdk* pReader, const char* pszArchivePath, const char* pszFolder)
{
    char szFolder[EXTARJ_PATH_SIZE];
    if (!JoinPath(szFolder, sizeof(szFolder), pszFolder, ""))
        return 0;
    if (pReader->Open(kArjOpenMode, pszArchivePath) == 0)
        return 0;
    int nResult = ExtractEntries(pReader, szFolder);
    pReader->Close();
    return nResult;
}

} // namespace

int LoadArjSdkLib(const char* pszFolder)
{
    char szPath[EXTARJ_PATH_SIZE];
    if (!pszFolder)
        return 0;
    // An empty folder would hand dlopen a bare name, which it looks up in the loader's search path.
    if (pszFolder[0] != '\0' && JoinPath(szPath, sizeof(szPath), pszFolder, EXTARJ_ARJ_MODULE))
        g_hArjSdkLib = MyLoadLibrary(szPath);
    if (!g_hArjSdkLib) {
        ReportModuleFailure("Unable to load");
        return 0;
    }
    g_pfnCreateArjSdkObject =
        reinterpret_cast<PFN_CREATE_ARJSDK_OBJECT>(MyGetProcAddress(g_hArjSdkLib, "CreateArjSdkObject"));
    g_pfnDeleteArjSdkObject =
        reinterpret_cast<PFN_DELETE_ARJSDK_OBJECT>(MyGetProcAddress(g_hArjSdkLib, "DeleteArjSdkObject"));
    if (!g_pfnCreateArjSdkObject || !g_pfnDeleteArjSdkObject) {
        ReportModuleFailure("Invalid");
        UnloadArjSdkLib();
        return 0;
    }
    return 1;
}

void UnloadArjSdkLib()
{
    g_pfnCreateArjSdkObject = nullptr;
    g_pfnDeleteArjSdkObject = nullptr;
    void* hModule = g_hArjSdkLib;
    g_hArjSdkLib = nullptr;
    MyFreeLibrary(hModule);
}

int ExtractArj(const char* pszArchivePath, const char* pszFolder)
{
    if (!g_pfnCreateArjSdkObject || !g_pfnDeleteArjSdkObject || !g_pfnGetVTUniqueFilename || !pszArchivePath ||
        !pszFolder)
        return 0;
    IArjSdk* pReader = nullptr;
    if (g_pfnCreateArjSdkObject(&pReader) == 0 || !pReader)
        return 0;
    int nResult = 0;
    try {
        nResult = ExtractWithReader(pReader, pszArchivePath, pszFolder);
    } catch (...) {
        nResult = 0;
    }
    g_pfnDeleteArjSdkObject(pReader);
    return nResult;
}
