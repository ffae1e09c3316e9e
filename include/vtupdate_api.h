// The updater interface of update.so as a host sees it: the shared records, the updater object's
// factory and deleter, and the exported services. A host includes this header (and txupdate_api.h) only.
#ifndef VTUPDATE_API_H
#define VTUPDATE_API_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

// A date and time: eight unsigned 16-bit fields.
typedef struct tagVTSYSTEMTIME {
    uint16_t wYear;         // full year, e.g. 2026
    uint16_t wMonth;        // 1 to 12
    uint16_t wDayOfWeek;    // 0 is Sunday
    uint16_t wDay;          // day of the month
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wReserved;     // written as 0, never read
} tagVTSYSTEMTIME;

// The installed version record: the whole content of "scanver.cnf".
typedef struct tagVTVERINFO {
    int16_t nMajor;            // major version
    int16_t nMinor;            // minor version; text form "%d.%02d"
    tagVTSYSTEMTIME stDate;    // date of the installed definitions
} tagVTVERINFO;

// A compatibility record; in a required record a field of 0 means "any".
typedef struct tagCOMPATIBILITY_INFO {
    uint16_t wCompatKey1;
    uint16_t wCompatKey2;
    uint8_t byCompatKey3;
    uint8_t byCompatKey4;
} tagCOMPATIBILITY_INFO;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tagVTSYSTEMTIME) == 16, "tagVTSYSTEMTIME is 16 bytes");
static_assert(offsetof(tagVTSYSTEMTIME, wYear) == 0 && offsetof(tagVTSYSTEMTIME, wMonth) == 2 &&
              offsetof(tagVTSYSTEMTIME, wDayOfWeek) == 4 && offsetof(tagVTSYSTEMTIME, wDay) == 6 &&
              offsetof(tagVTSYSTEMTIME, wHour) == 8 && offsetof(tagVTSYSTEMTIME, wMinute) == 10 &&
              offsetof(tagVTSYSTEMTIME, wSecond) == 12 && offsetof(tagVTSYSTEMTIME, wReserved) == 14,
              "tagVTSYSTEMTIME field offsets");
static_assert(sizeof(tagVTVERINFO) == 20, "tagVTVERINFO is 20 bytes");
static_assert(offsetof(tagVTVERINFO, nMajor) == 0 && offsetof(tagVTVERINFO, nMinor) == 2 &&
              offsetof(tagVTVERINFO, stDate) == 4, "tagVTVERINFO field offsets");
static_assert(sizeof(tagCOMPATIBILITY_INFO) == 6, "tagCOMPATIBILITY_INFO is 6 bytes");
static_assert(offsetof(tagCOMPATIBILITY_INFO, wCompatKey2) == 2 &&
              offsetof(tagCOMPATIBILITY_INFO, byCompatKey3) == 4 &&
              offsetof(tagCOMPATIBILITY_INFO, byCompatKey4) == 5, "tagCOMPATIBILITY_INFO field offsets");
#endif

/* Engine hand-off: installs the files of a source folder into the install folder under lower-case
   names, counts the kind of hand-off in "updttype.cfg" and wakes the scanner processes waiting on the
   engine semaphore (ftok of the install folder, project 81). Neither text is modified. Returns 1 when
   handed off (also when no engine is running), 0 on failure; a failed copy is not signalled. */
#ifdef __cplusplus
extern "C" {
#endif
int VtUpdate(char* pszSource, char* pszInstall);
#ifdef __cplusplus
}
#endif

/* Support services found by name: the log-line writer, the product-module loader and the
   case-blind text comparison. */
#ifdef __cplusplus
extern "C" {
#endif
/* Appends the message and "\r\n" to the file (created 0600 if absent), then sets the file's
   permission bits to 0666. A null argument or an open failure writes nothing; nothing is reported. */
void WriteToLog(const char* pszFilePath, const char* pszMessage);
/* Loads a shared object with every symbol resolved now and runs its optional "LibInit". Returns the
   handle, or null when loading fails (the loader's message is printed on standard output after a
   line feed), when "LibInit" returns 0 (the module is unloaded again) or when the path is null. */
void* MyLoadLibrary(const char* pszPath);
/* Returns the address of a symbol of a loaded module, or null if either argument is null or the
   symbol is not found. */
void* MyGetProcAddress(void* hModule, const char* pszName);
/* Runs the module's optional "LibDeinit", then unloads it. A null handle does nothing. */
void MyFreeLibrary(void* hModule);
/* Compares two texts ignoring the case of letters, as strcasecmp: 0 when equal. */
int stricmp(const char* psz1, const char* psz2);
#ifdef __cplusplus
}
#endif

/* ---- The updater object: the download list element, the protocol interface, factory and deleter. ---- */

#pragma pack(push, 1)

// One file the host is to fetch; the list handed out is one zero-filled array of these.
typedef struct tagVTUPDATE_FILEINFO {
    char szFileName[50];    // file name, NUL-terminated; stored under it in the download folder
    char szFolder[256];     // server folder of the file's stream, no leading "/"; empty in the flat layout
} tagVTUPDATE_FILEINFO;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tagVTUPDATE_FILEINFO) == 306, "tagVTUPDATE_FILEINFO is 306 bytes");
static_assert(offsetof(tagVTUPDATE_FILEINFO, szFileName) == 0 && offsetof(tagVTUPDATE_FILEINFO, szFolder) == 50,
              "tagVTUPDATE_FILEINFO field offsets");
#endif

// Results of the protocol operations: one code space.
enum {
    VTUPDATE_FAILURE = 0,         // null argument, unreadable or malformed file, exhausted resource
    VTUPDATE_SUCCESS = 1,         // done; the object moved to its next stage
    VTUPDATE_WRONG_STAGE = 2,     // not allowed at the current stage; nothing changed
    VTUPDATE_FILE_INVALID = 3,    // a file the last download list named is missing or not valid
    VTUPDATE_NOTHING_TO_DO = 4,   // no newer stamp, or nothing applicable
    VTUPDATE_MORE_INDEXES = 5     // further type indexes are needed (stage 7), or the run is given up (stage 0)
};

#ifdef __cplusplus
// The updater object as a host sees it. Every operation returns 0 when pwStatus is null and never
// writes through pwStatus; the result codes are the VTUPDATE_* values above.
class IVTUpdate {
public:
    // Hands out the files to fetch at a listing stage (1, 3, 5, 7, 9, 11): the list (null when empty)
    // and its count; 1 and the next stage, 2 at a stage that lists nothing, 0 on failure.
    virtual int VTUpdateGetFileNamesToDownload(tagVTUPDATE_FILEINFO** ppList, int* pnCount,
                                               unsigned short* pwStatus) = 0;
    // Compares the fetched master stamp (stage 2) or type stamps (stage 4) with the installed ones.
    virtual int VTUpdateIsUpdateAvailable(unsigned short* pwStatus) = 0;
    // Verifies the fetched type indexes (stages 6, 8, 10) and plans the definition files to fetch.
    virtual int VTUpdateIsUpdateApplicable(unsigned short* pwStatus) = 0;
    // Applies the fetched definition files at stage 12; 1 and stage 13 when applied.
    virtual int VTUpdateApplyUpdates(unsigned short* pwStatus) = 0;
    // Releases a list handed out by VTUpdateGetFileNamesToDownload; 0 for a null list. Any stage.
    virtual int VTUpdateFreeFileNamesToDownload(tagVTUPDATE_FILEINFO* pList, int nCount,
                                                unsigned short* pwStatus) = 0;
    // Copies the applied update as downloaded into an existing folder; 1, or 0 also at a stage other than 13.
    virtual int VTUpdateBackupUpdate(const char* pszFolder, unsigned short* pwStatus) = 0;
    virtual ~IVTUpdate() {}
};
#else
typedef struct IVTUpdate IVTUpdate;
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* Creates and initialises an updater object for the install and download folders; nFlatLayout 1 lists
   no server folders, nPathSource not 0 takes the update from a local path, nFullUpdate 1 plans every
   stream, nNotifyEngine 1 hands an applied update to the scanner engine; nReserved and uReserved are
   unused. Returns 1 and stores the object in *ppUpdate, or 0 leaving *ppUpdate unwritten. */
int CreateVTUpdateObject(const char* pszInstallFolder, const char* pszDownloadFolder, int nReserved,
                         int nFlatLayout, int nPathSource, int nFullUpdate, int nNotifyEngine,
                         unsigned int uReserved, IVTUpdate** ppUpdate);
/* Releases an object from CreateVTUpdateObject, rolling back the last update when planning asked for
   it; a null pointer is ignored. */
void DeleteVTUpdateObject(IVTUpdate* pUpdate);
#ifdef __cplusplus
}
#endif

#endif
