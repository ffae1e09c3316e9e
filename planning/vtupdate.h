// The updater object: one per update run, created by the exported factory. It plans an update with
// the host stage by stage (stamps, type indexes, definition files) and then applies it.
#ifndef VTUPDATE_H
#define VTUPDATE_H

#include <string>
#include <vector>

#include "txupdate_api.h"
#include "txupdmgr.h"
#include "vtupdate_api.h"

class CDefFile;
class CNorvikUpdateType;
struct tagINDEX_ENTRY;

// An unpacked file to be listed: its path and the installed path it replaces.
struct tagCOPY_PATHS {
    std::string sSource;       // the file in the extraction folder
    std::string sDestination;  // the install folder + the same name
};

// Protocol stages of the updater object.
enum {
    VTUPDATE_STAGE_NONE = 0,              // constructed, or the run was given up
    VTUPDATE_STAGE_LIST_MASTER = 1,       // master stamp to be listed
    VTUPDATE_STAGE_MASTER_LISTED = 2,     // master stamp listed
    VTUPDATE_STAGE_LIST_STAMPS = 3,       // type stamps to be listed
    VTUPDATE_STAGE_STAMPS_LISTED = 4,     // type stamps listed
    VTUPDATE_STAGE_LIST_INDEXES = 5,      // changed types selected; their indexes to be listed
    VTUPDATE_STAGE_INDEXES_LISTED = 6,    // type indexes of the selected types listed
    VTUPDATE_STAGE_LIST_REQUIRED = 7,     // indexes of further required types to be listed
    VTUPDATE_STAGE_REQUIRED_LISTED = 8,   // further type indexes listed
    VTUPDATE_STAGE_LIST_ALL = 9,          // every type selected (full planning)
    VTUPDATE_STAGE_ALL_LISTED = 10,       // indexes of every type listed
    VTUPDATE_STAGE_LIST_DEFFILES = 11,    // definition files planned
    VTUPDATE_STAGE_DEFFILES_LISTED = 12,  // definition files listed
    VTUPDATE_STAGE_APPLIED = 13           // update applied
};

// Source kinds of the update (m_nSourceKind).
constexpr int VTUPDATE_SOURCE_INTERNET = 1;    // fetched by the host from a server
constexpr int VTUPDATE_SOURCE_LOCAL_PATH = 2;  // a local path, planned in full

// The installed version record in the install folder, and among the unpacked files of an update.
constexpr char VERINFO_FILE_NAME[] = "scanver.cnf";

// Size of the folder and version text members, terminator included.
constexpr int VTUPDATE_PATH_SIZE = 1024;
// Size of a planning version text ("%d.%02d"), terminator included.
constexpr int VTUPDATE_VERSION_SIZE = 8;

// The updater object behind IVTUpdate. Members are public so that the units of the class, one per phase
// (vtupdate_init, _available, _applicable, _version, _listing, _apply), and their step helpers share
// them; the host sees only the interface.
class CVTUpdate : public IVTUpdate {
public:
    CVTUpdate();
    // Releases the update types that VTUpdateDeinitUpdate has not; the file lists go with the object.
    ~CVTUpdate() override;
    CVTUpdate(const CVTUpdate&) = delete;
    CVTUpdate& operator=(const CVTUpdate&) = delete;

    // ---- Protocol operations (planning side) ----
    // Lists the files of the current listing stage; see IVTUpdate.
    int VTUpdateGetFileNamesToDownload(tagVTUPDATE_FILEINFO** ppList, int* pnCount,
                                       unsigned short* pwStatus) override;
    // Compares the stamps of stage 2 or 4; 1 moved on, 3 stamp missing or invalid, 4 nothing changed.
    int VTUpdateIsUpdateAvailable(unsigned short* pwStatus) override;
    // Verifies type indexes at stage 6, 8 or 10 and plans; 1 stage 11, 3 bad index, 4 nothing, 5 more needed.
    int VTUpdateIsUpdateApplicable(unsigned short* pwStatus) override;
    // Releases a download list; 0 for a null list or pwStatus, else 1. Bound to no stage.
    int VTUpdateFreeFileNamesToDownload(tagVTUPDATE_FILEINFO* pList, int nCount,
                                        unsigned short* pwStatus) override;

    // ---- Initialisation and release ----
    // Stores the folders, binds the transaction manager, reads the installed records (a bad version record
    // is read again after rolling the last update back) and the update types, rolls back an interrupted
    // update. 1 initialised (stage 1 or 3), or 0, also when the rollback record exists but cannot be read.
    int VTUpdateInitUpdate(const char* pszInstallFolder, const char* pszDownloadFolder, int nReserved,
                           int nFlatLayout, int nPathSource, int nFullUpdate, int nNotifyEngine,
                           unsigned int uReserved);
    // Destroys the update types and rolls back the last update when planning asked for it (switch on).
    // 0 when not initialised, else 1.
    int VTUpdateDeinitUpdate();

    // ---- Installed records ----
    // Reads the 20-byte "scanver.cnf"; 1 when read and not both version numbers are 0.
    int ReadVersionInfo(tagVTVERINFO* pVerInfo);
    // Reads the compatibility record at offset 786 of "enupinfo.dat" after its signature; 1 when read.
    int ReadCompatibilityInfo(tagCOMPATIBILITY_INFO* pCompat);
    // 1 when every non-zero field of the required record equals the installed one (always 1 when no
    // installed record is known); 0 for a null pointer or a mismatch.
    int CheckCompatibility(const tagCOMPATIBILITY_INFO* pInstalled, const tagCOMPATIBILITY_INFO* pRequired);
    // CheckCompatibility of the installed record and the entry's required record.
    int CheckIndexEntryApplicable(const tagINDEX_ENTRY* pEntry);
    // Builds the update types from "updtconf.dat" plus the built-in incremental and outbreak types.
    // 1, or 0 with no types held.
    int ReadUpdateTypes();

    // ---- Applicability and version planning ----
    // 1 when every check entry of the type's downloaded index is met; 0 otherwise (streams that can
    // meet a requirement with a newer index are selected).
    int ValidateIndexDatFileInterdependencies(CNorvikUpdateType* pType);
    // Forwards to GetDatFileNamesEx.
    int GetIndexFileEntries(int* pbHaveFiles);
    // Plans the version and the definition files, then runs the altered-files check; 1 with *pbHaveFiles
    // 1 when anything is to be fetched, or 0.
    int GetDatFileNamesEx(int* pbHaveFiles);
    // Works out the version the update leads to and checks the jumps and compatibility of the applying
    // entries. 1 with the new version text (8 bytes) and the jump flag, or 0.
    int ValidateIndexAndGetNewVersion(char* pszNewVersion, int* pbJump);
    // Adds the definition files that apply to the selected types. 1 with *pbPlanned 1 when any was
    // added and the date guard did not stop planning, or 0.
    int PopulateDatFileNamesEx(const char* pszNewVersion, int bJump, int* pbPlanned);
    // 1 with *pbFound 1 when the installed index at the path holds the entry (kind, sub-kind, lower
    // version and date equal); 0 when that index cannot be read.
    int CompareWithOldIndex(const char* pszIndexPath, const tagINDEX_ENTRY* pEntry, int* pbFound);

    // ---- Apply side (vtupdate_apply.cpp): the apply pipeline and the update backup ----
    // Applies the fetched definition files at stage 12; 1 and stage 13 when applied, 3 a planned file
    // missing, 4 does not fit or nothing unpacked, 2 another stage, 0 failure. Once an apply on the object
    // ended with files half replaced (the release then rolls them back), every later call returns 0.
    int VTUpdateApplyUpdates(unsigned short* pwStatus) override;
    // Copies the applied update as downloaded into a folder; 1, or 0 (also at a stage other than 13).
    int VTUpdateBackupUpdate(const char* pszFolder, unsigned short* pwStatus) override;
    // Validates, unpacks, merges, backs up, installs and records the planned files; 1 applied,
    // 2 does not fit or nothing unpacked, 0 failure.
    int ProcessDefFilesEx();
    // Lists the stamps and type indexes of the taking-part types (and the master stamp); 1 or 0.
    int CreateIndexFilesList();
    // Lists every regular file of the extraction folder against the install folder; 1 or 0.
    int CreateDefFilesList(const char* pszExtractFolder);
    // Appends a pair with the source's digest and size to the list; 1 or 0.
    int AddToFileList(std::vector<tagTXUPD_FILE_COPY_DATA>& vecList, const char* pszSource,
                      const char* pszDestination);
    // Copies the pairs of the index file list into the install folder (0666 before and after each copy);
    // 1 when every copy succeeded, else 0 after trying them all.
    int CopyIndexFilesToEngine();
    // ---- End of the apply side ----

    int m_nStage;                                        // protocol stage, VTUPDATE_STAGE_*
    int m_bInitialised;                                  // 1 once VTUpdateInitUpdate completed
    int m_bNotifyEngine;                                 // 1: hand the applied update to the scanner engine
    int m_bFlatLayout;                                   // 1: no master stamp stage, no folders in the lists
    int m_bFullUpdate;                                   // 1: every stream planned in full
    int m_nSourceKind;                                   // 1 internet, 2 local path
    int m_bSourceFullUpdate;                             // 1 when the source is a local path (full planning)
    char m_szInstallFolder[VTUPDATE_PATH_SIZE];          // install folder, ending in "/"
    char m_szDownloadFolder[VTUPDATE_PATH_SIZE];         // download folder, ending in "/"
    unsigned int m_nUpdateTypes;                         // number of update types
    CNorvikUpdateType** m_ppUpdateTypes;                 // the update types, owned, in configuration order
    CNorvikUpdateType* m_pConnectionType;                // first type with the connection-check flag; not owned
    tagVTVERINFO m_VerInfo;                              // installed version record
    char m_szVersion[VTUPDATE_PATH_SIZE];                // installed version text, "%d.%02d"
    int m_bCompatKnown;                                  // 1 when the compatibility record was read
    tagCOMPATIBILITY_INFO m_CompatInfo;                  // installed compatibility record
    int m_bMasterStampChanged;                           // 1 when the master stamp differed from the installed one
    int m_bJumpPlanned;                                  // 1 when planning took a version-jump entry
    int m_bRollbackPending;                              // 1: roll the last update back at release
    CTxUpdMgr m_TxUpdMgr;                                // transaction manager
    std::vector<tagTXUPD_FILE_COPY_DATA> m_vecIndexFileList;  // index files to copy
    std::vector<tagTXUPD_FILE_COPY_DATA> m_vecDefFileList;    // definition files to copy

private:
    // ---- Steps of the apply side (vtupdate_apply.cpp) ----
    // Finds the downloaded file of one planned object and sets its local path: 1, 3 missing, 0 failure.
    int MarkDefFileReady(CDefFile* pDefFile);
    // Composes the extraction folder into pszExtract and makes it, empty; false when it cannot be made.
    bool PrepareExtractFolder(char* pszExtract);
    // Collects, orders, unpacks and merges the planned files, then keeps the installed version numbers:
    // 1 unpacked, 2 does not fit or nothing unpacked, 0 failure.
    int UnpackAndMerge(const char* pszExtract);
    // Appends every planned file of the taking-part types to vecApply after checking it: 1, 2, 0.
    int CollectDefFiles(std::vector<CDefFile*>& vecApply, bool& bNeedsMerge);
    // Header, compatibility and version range of one planned file: 1 applies, 2 does not fit, 0 invalid.
    int CheckDefFile(CDefFile* pDefFile);
    // Merges the incremental definitions through "bkdrupdt.so"; a merge that fails asks for a rollback.
    bool MergeIncremental(const char* pszExtract);
    // Overwrites the version numbers of the delivered "scanver.cnf" with the installed ones and flushes
    // it; true also when none was delivered, false when it cannot be opened, read, written or flushed.
    bool KeepInstalledVersion(const char* pszExtract);
    // Lists, backs up, installs and records the unpacked files, then removes the extraction folder: 1 or 0.
    int InstallUnpacked(char* pszExtract);
    // Lists the unpacked files, backs up every destination, commits and marks the update under way.
    bool BackUpAndMarkUnderWay(const char* pszExtract, bool& bUnderWay);
    // Copies the index files, hands the unpacked files over and records the installed files.
    bool ReplaceAndRecord(char* pszExtract);
    // Empties both lists, cleans and removes the extraction folder.
    void EndApply(const char* pszExtract);
    // Appends the pair download folder + source name, install folder + destination name to the index
    // list when the source exists; false when a path does not fit or the pair cannot be added.
    bool ListIfPresent(const char* pszSourceName, const char* pszDestinationName);
    // The stamp, type index and patch-version index pairs of one type; false on a failure.
    bool ListTypeIndexFiles(CNorvikUpdateType* pType);
    // The regular files of the extraction folder with their destinations, in the order the folder
    // yields them; false when the folder cannot be read or a path does not fit.
    bool ListExtractedFiles(const char* pszExtractFolder, std::vector<tagCOPY_PATHS>& vecPaths);
    // Appends one entry of the extraction folder when it is a regular file; false when a path does not fit.
    bool ListExtractedFile(const char* pszExtract, const char* pszName, std::vector<tagCOPY_PATHS>& vecPaths);
    // Of the definition file list's elements with one destination (letter case ignored) keeps only the
    // last, in its place, and drops an index file element of that destination. Throws std::bad_alloc.
    void KeepLastOfEachDestination();
    // Removes every element of both lists whose destination names pszDestination (letter case ignored).
    void DropDestination(const char* pszDestination);
    // Copies the downloaded files of one type into the folder; false for an object not made ready.
    bool BackUpTypeFiles(const char* pszFolder, CNorvikUpdateType* pType);
    // Copies download folder + name to pszFolder + name (0666 first); the result is not consulted.
    void CopyFromDownload(const char* pszFolder, const char* pszName);

    int m_bHalfApplied = 0;  // 1 once an apply ended after status 1 was written; later applies refuse
};

#endif
