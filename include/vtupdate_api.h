// The updater interface of update.so as a host sees it: the shared records, the updater object's
// factory and deleter, the definition file objects, and the exported services. A host includes this header (and txupdate_api.h) only.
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

#ifdef __cplusplus
/* ---- Definition file objects: the downloaded definition files and the outbreak index "latest.inx",
   validated, version-checked and unpacked by the library; a host uses them to tell which fetched
   file is not valid. ---- */

// Size of the path and name buffers of a definition file object, terminator included.
constexpr int DEF_PATH_SIZE = 1024;
// Bytes of the header at the start of an ordinary definition file.
constexpr int DEF_HEADER_SIZE = 56;

// Signatures of definition files this library applies.
constexpr uint32_t DEF_SIGNATURE_DFDF = 0x0000DFDFu;
constexpr uint32_t DEF_SIGNATURE_DEDF = 0x0000DEDFu;
// Signatures of definition files recognised but not applied.
constexpr uint32_t DEF_SIGNATURE_B145 = 0xB145B145u;
constexpr uint32_t DEF_SIGNATURE_B146 = 0xB145B146u;

// Results of GetHeader.
constexpr int DEF_HEADER_INVALID = 0;       // unreadable, bad checksum or unknown signature
constexpr int DEF_HEADER_APPLICABLE = 1;    // a definition file this library applies
constexpr int DEF_HEADER_NOT_APPLIED = -2;  // a definition file of a kind not applied here

// Results of CheckVersion.
constexpr int DEF_VERSION_FITS = 0;           // the file applies to the installed definitions
constexpr int DEF_VERSION_NEEDS_NEWER = 1;    // its lower bound lies above the installed version
constexpr int DEF_VERSION_OUTDATED = -1;      // above its upper bound, or older than the installed date

// Name under which the outbreak index is installed.
constexpr char DEF_INX_NAME[] = "latest.inx";

#pragma pack(push, 1)
// The 56-byte header of an ordinary definition file, little-endian, read in one piece.
struct tagDEF_HEADER {
    uint32_t dwSignature;                  // 0xDFDF or 0xDEDF applied; 0xB145B145/0xB145B146 not applied
    uint32_t dwChecksum;                   // sum of the block checksums of every byte from offset 56 on
    tagCOMPATIBILITY_INFO RequiredCompat;  // required compatibility record; a field of 0 means "any"
    uint8_t byKind;                        // kind letter; "i" and "j" may ask for a restart
    uint8_t byFromMajor;                   // lowest installed major version the file applies to
    uint8_t byFromMinor;                   // its minor version
    uint8_t byToMajor;                     // highest installed major version the file applies to
    uint8_t byToMinor;                     // its minor version
    uint8_t byReserved1[9];                // not read
    uint8_t bRestart;                      // non-zero: applying needs a restart (kinds "i", "j" only)
    uint16_t wYear;                        // date of the definitions: year
    uint8_t byMonth;                       // month, 1 to 12
    uint8_t byDay;                         // day of the month
    uint8_t byHour;                        // hour
    uint8_t byMinute;                      // minute
    uint8_t bySecond;                      // second
    uint8_t byReserved2[20];               // not read
};
#pragma pack(pop)

static_assert(sizeof(tagDEF_HEADER) == DEF_HEADER_SIZE, "definition file header is 56 bytes");
static_assert(offsetof(tagDEF_HEADER, dwSignature) == 0 && offsetof(tagDEF_HEADER, dwChecksum) == 4 &&
              offsetof(tagDEF_HEADER, RequiredCompat) == 8 && offsetof(tagDEF_HEADER, byKind) == 14 &&
              offsetof(tagDEF_HEADER, byFromMajor) == 15 && offsetof(tagDEF_HEADER, byFromMinor) == 16 &&
              offsetof(tagDEF_HEADER, byToMajor) == 17 && offsetof(tagDEF_HEADER, byToMinor) == 18 &&
              offsetof(tagDEF_HEADER, byReserved1) == 19 && offsetof(tagDEF_HEADER, bRestart) == 28 &&
              offsetof(tagDEF_HEADER, wYear) == 29 && offsetof(tagDEF_HEADER, byMonth) == 31 &&
              offsetof(tagDEF_HEADER, byDay) == 32 && offsetof(tagDEF_HEADER, byHour) == 33 &&
              offsetof(tagDEF_HEADER, byMinute) == 34 && offsetof(tagDEF_HEADER, bySecond) == 35 &&
              offsetof(tagDEF_HEADER, byReserved2) == 36,
              "definition file header field offsets");

// An ordinary definition file: validated by its header and checksum, unpacked through the archive
// module. Opened and closed around each use; owned by the update type that created it.
class CDefFile {
public:
    // Stores the update id and a copy of the installed version record (zeros for null); no file open.
    CDefFile(unsigned int dwUpdateId, const tagVTVERINFO* pInstalledVer);

    // Opens the path read-only (closing an open file first) and keeps it in m_szOpenPath.
    // 1 opened; 0 for null, a path of 1024 bytes or more, or an open failure (m_hFile is then -1).
    virtual int OpenFile(const char* pszPath);
    // 1 when an open file was closed; 0 when none was open.
    virtual int CloseFile();
    // Closes the file when one is open.
    virtual ~CDefFile();
    // Unpacks the open file's payload into the folder. 1 unpacked; 0 for a null or empty folder, or
    // on failure, after which every entry of the folder not beginning with "." has been removed.
    virtual int ExtractDef(const char* pszFolder);
    // Reads the 56 header bytes from offset 0; the position is then 56. 1 read; 0 otherwise.
    virtual int ReadHeader(tagDEF_HEADER* pHeader);
    // XORs the first nLength bytes with the low byte of nKey; returns the bytes done (0 for <= 0).
    virtual int EncryptBuffer(char* pBuffer, int nKey, int nLength);
    // Sum modulo 2^32 of the register CRC of each 1024-byte block from the current position to the
    // end; the position is restored. 0 for an empty range.
    virtual unsigned int CalculateChecksum();
    // Reads the header into m_Header and compares dwChecksum with the payload's sum. 1 when they
    // match; 0 on a mismatch, a short header or a read error.
    virtual int ValidateChecksum();
    // Unpacks the archive into the folder through ExtractArj. 1, or 0 (also for a null argument).
    virtual int ExtractFromFile(const char* pszArchivePath, const char* pszFolder);
    // Writes the descrambled payload of the open file to the archive path (created 0600, truncated).
    // 1 written and flushed; 0 for null, no open file, a payload shorter than 90 bytes or an I/O error.
    virtual int GetArjFile(const char* pszArchivePath);
    // Stores the file name the index entry gives. 1; 0 for null or a name of 1024 bytes or more.
    virtual int SetDefFilePath(const char* pszName);
    // Stores the download folder, "/" when missing, and the file name as m_szLocalFilePath.
    // 1; 0 for a null or empty folder or a path of 1024 bytes or more (nothing stored).
    virtual int SetLocalFilePath(const char* pszFolder);
    // Opens, validates and closes the file. 1 applicable signature, -2 recognised but not applied,
    // 0 on an open failure, a bad checksum or an unknown signature.
    virtual int GetHeader(const char* pszPath);
    // Compares the header's version range and date with the installed record (the arguments are not
    // consulted): 0 fits, 1 needs newer installed definitions, -1 outdated.
    virtual int CheckVersion(const char* pszVersion, const tagVTSYSTEMTIME* pInstalledDate,
                             const tagVTSYSTEMTIME* pTypeDate);
    // 1 when the kind is "i" or "j" and bRestart is set; else 0.
    virtual int IsRestartRequired();
    // 0: an ordinary definition file is no outbreak update.
    virtual int IsOutBreakUpdate();
    // The date of the definitions from the header (day of week and eighth field 0).
    virtual tagVTSYSTEMTIME GetVDBDate();

    // Removes every file and empty folder in the folder whose name does not begin with ".", giving
    // each the folder permission bits first (links are removed, never followed). 1; 0 when the
    // folder cannot be read.
    static int CleanFolder(const char* pszFolder);

    int m_hFile;                             // descriptor of the open file; -1 when none is open
    unsigned int m_dwUpdateId;               // update id of the owning update type
    char m_szOpenPath[DEF_PATH_SIZE];        // path given to the last OpenFile
    tagVTVERINFO m_InstalledVer;             // copy of the installed version record
    int m_bReady;                            // 1 once the apply found the downloaded file
    char m_szDefFileName[DEF_PATH_SIZE];     // file name as the index entry names it
    char m_szLocalFilePath[DEF_PATH_SIZE];   // full path of the downloaded file
    tagDEF_HEADER m_Header;                  // header of the file, filled by ValidateChecksum
};

// The outbreak index "latest.inx": recognised by its four leading bytes and installed unchanged.
class CNewLatestINXDefFile : public CDefFile {
public:
    CNewLatestINXDefFile(unsigned int dwUpdateId, const tagVTVERINFO* pInstalledVer);
    ~CNewLatestINXDefFile() override;
    // Copies the opened file as "latest.inx" into the folder. 1 copied; 0 for a null or empty
    // folder, a path of 1024 bytes or more, or a failed copy.
    int ExtractDef(const char* pszFolder) override;
    // 1 when the file begins with "INXF" (m_Header is then zeros); 0 otherwise. No checksum.
    int GetHeader(const char* pszPath) override;
    // Always 0: the outbreak index fits every installed version.
    int CheckVersion(const char* pszVersion, const tagVTSYSTEMTIME* pInstalledDate,
                     const tagVTSYSTEMTIME* pTypeDate) override;
    // Always 0.
    int IsRestartRequired() override;
    // Always 1.
    int IsOutBreakUpdate() override;
    // The installed date, unchanged.
    tagVTSYSTEMTIME GetVDBDate() override;
};
#endif

#endif
