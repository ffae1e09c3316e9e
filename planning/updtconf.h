// Update types and the update configuration file "updtconf.dat": the stream objects that planning
// fills with definition files, the configuration record, and its reader, writer and list functions.
#ifndef UPDTCONF_H
#define UPDTCONF_H

#include <stddef.h>
#include <stdint.h>

#include "index.h"
#include "vtupdate_api.h"

class CDefFile;

// Layout of "updtconf.dat".
constexpr char UPDTCONF_FILE_NAME[] = "updtconf.dat";
constexpr char UPDTCONF_SIGNATURE[] = "UPCN";       // four bytes at offset 0, no terminator
constexpr int UPDTCONF_HEADER_SIZE = 12;             // signature, checksum, record count
constexpr int UPDTCONF_RECORD_SIZE = 540;            // one stored record
constexpr int UPDTCONF_FOLDER_SIZE = 512;            // szFolder of a record, terminator included
constexpr unsigned int UPDTCONF_MAX_RECORDS = 256;   // a file holds 1 to 256 records

// Bits of a record's dwFlags.
constexpr uint32_t UPDTCONF_FLAG_CONNECTION = 1;     // stream used for the connection check
constexpr uint32_t UPDTCONF_FLAG_PATCH = 2;          // patch-version stream

// Update type numbers.
constexpr unsigned int UPDATE_TYPE_INCREMENTAL = 1;  // incremental definitions from "incupdt.so"
constexpr unsigned int UPDATE_TYPE_INDEXED = 2;      // definitions listed in a 0xDCDF index
constexpr unsigned int UPDATE_TYPE_INDEXED_EX = 3;   // definitions listed in a 0xDDDF index
constexpr unsigned int UPDATE_TYPE_OUTBREAK = 4;     // outbreak definition "latest.inx"

// Definition file types that SetData derives.
constexpr unsigned int DEF_FILE_TYPE_STANDARD = 5;   // update types 1 and 2
constexpr unsigned int DEF_FILE_TYPE_EXTENDED = 6;   // update type 3
constexpr unsigned int DEF_FILE_TYPE_OUTBREAK = 7;   // the outbreak type

// Sizes of the texts an update type holds, terminator included.
constexpr int UPDTYPE_NAME_SIZE = 1024;              // m_szStampName, m_szIndexName
constexpr int UPDTYPE_TEXT_SIZE = 256;               // m_szUrl, m_szFolder

// Stamp of the outbreak type.
constexpr char UPDTYPE_OUTBREAK_STAMP_NAME[] = "latest.bin";
// Definition file of the outbreak type.
constexpr char UPDTYPE_OUTBREAK_DEF_NAME[] = "latest.inx";

// One stream of "updtconf.dat": 540 bytes stored (scrambled), then two fields kept only in memory.
struct tagUPDATECONFIG_INFO {
    uint32_t nUpdateId;                   // update id of the stream
    uint32_t nUpdateType;                 // update type number
    char szFolder[UPDTCONF_FOLDER_SIZE];  // server folder text, NUL-terminated
    uint32_t dwFlags;                     // UPDTCONF_FLAG_CONNECTION, UPDTCONF_FLAG_PATCH; other bits unused
    uint8_t byReserved[16];               // carried through unchanged
    int nIndex;                           // not stored: position of the record in the file, from 0
    tagUPDATECONFIG_INFO* pNext;          // not stored: next record of the list, null in the last
};
static_assert(offsetof(tagUPDATECONFIG_INFO, nUpdateId) == 0 && offsetof(tagUPDATECONFIG_INFO, nUpdateType) == 4 &&
              offsetof(tagUPDATECONFIG_INFO, szFolder) == 8 && offsetof(tagUPDATECONFIG_INFO, dwFlags) == 520 &&
              offsetof(tagUPDATECONFIG_INFO, byReserved) == 524, "configuration record field offsets");
static_assert(offsetof(tagUPDATECONFIG_INFO, nIndex) == UPDTCONF_RECORD_SIZE,
              "the stored part of a configuration record is 540 bytes");

#pragma pack(push, 1)
// The 12 bytes at offset 0 of "updtconf.dat".
struct tagUPDATECONFIG_HEADER {
    char szSignature[4];     // "UPCN", no terminator
    uint32_t dwChecksum;     // GetBuffCrc32 register over every record byte as stored
    uint32_t nRecords;       // record count, 1 to 256
};
#pragma pack(pop)
static_assert(sizeof(tagUPDATECONFIG_HEADER) == UPDTCONF_HEADER_SIZE, "configuration header is 12 bytes");
static_assert(offsetof(tagUPDATECONFIG_HEADER, dwChecksum) == 4 && offsetof(tagUPDATECONFIG_HEADER, nRecords) == 8,
              "configuration header field offsets");

// One update stream: its names, folder and flags, and the definition files planned for it.
class CNorvikUpdateType {
public:
    // Every member at its empty value.
    CNorvikUpdateType();
    CNorvikUpdateType(const CNorvikUpdateType&) = delete;
    CNorvikUpdateType& operator=(const CNorvikUpdateType&) = delete;

    // Destroys every definition file object and releases the array.
    virtual ~CNorvikUpdateType();
    // Sets id, stamp and index names ("%08x_index.bin", "%08x_index.dat"), folder, type with the
    // index and definition file types it implies, the index flag and the two flags.
    virtual void SetData(unsigned int nUpdateId, unsigned int nUpdateType, const char* pszFolder,
                         int bConnectionCheck, int bPatchVersion);
    // m_nUpdateId.
    virtual unsigned int GetUpdateId();
    // m_nUpdateType.
    virtual unsigned int GetUpdateType();
    // m_nIndexFileType.
    virtual unsigned int GetIndexDatFileType();
    // m_nDefFileType.
    virtual unsigned int GetDefinitionFileType();
    // Stores the folder without one leading "/"; a null folder, or one whose stored form exceeds 255
    // characters, leaves m_szFolder empty (see UpdateFolderFits).
    virtual void SetFolder(const char* pszFolder);
    // Mode 0: the URL, "/" when missing, and the folder; any other mode: the URL without one final
    // "/". A null URL, or a result over 255 characters, leaves m_szUrl empty.
    virtual void SetUrl(const char* pszUrl, int nMode);
    // m_szUrl.
    virtual const char* GetUrl();
    // m_szFolder.
    virtual const char* GetFolder();
    // m_bConnectionCheck.
    virtual int UseForConnectionCheck();
    // m_bPatchVersion.
    virtual int UseForPatchVersion();
    // Appends a CDefFile for this type named pszFileName (the entry is not used). 1 appended; 0 for a
    // null name or a failed allocation or name, with the objects unchanged.
    virtual int AddDefinitionFileNameEntry(const char* pszFileName, const tagINDEX_ENTRY* pEntry,
                                           const tagVTVERINFO* pVerInfo);
    // m_nDefFiles.
    virtual unsigned int GetDefinitionFileCount();
    // The definition file object at the index, or null when the index is not below m_nDefFiles.
    virtual CDefFile* GetDefFileObject(unsigned int nIndex);

    int m_bPatchVersion;                     // patch-version flag of SetData (0 or 2)
    int m_bSelected;                         // 1 when the type takes part in the current run
    int m_bHasIndex;                         // 1 for a type with a type index, 0 for the outbreak type
    char m_szStampName[UPDTYPE_NAME_SIZE];   // file name of the type stamp
    char m_szIndexName[UPDTYPE_NAME_SIZE];   // file name of the type index; empty for the outbreak type
    int m_bIndexValid;                       // 1 once the downloaded type index was found valid this run
    uint32_t m_nUpdateId;                    // update id
    uint32_t m_nUpdateType;                  // update type number
    char m_szUrl[UPDTYPE_TEXT_SIZE];         // URL text set by SetUrl
    char m_szFolder[UPDTYPE_TEXT_SIZE];      // server folder text, without a leading "/"
    uint32_t m_nDefFiles;                    // number of definition file objects
    CDefFile** m_ppDefFiles;                 // owned definition file objects planned for this type
    uint32_t m_nDefFileType;                 // definition file type
    uint32_t m_nIndexFileType;               // index file type: selects the type index signature
    int m_bConnectionCheck;                  // 1 when the type's folder is used for the connection check

protected:
    // Sets the fields both SetData forms share: folder, type and the two flags.
    void SetCommon(const char* pszFolder, unsigned int nUpdateType, int bConnectionCheck, int bPatchVersion);
    // Names the object and appends it; takes ownership. 1 appended; 0 (object destroyed) otherwise.
    int AppendDefFile(CDefFile* pDefFile, const char* pszFileName);
    // Destroys every definition file object and releases the array.
    void ReleaseDefFiles();
};

// The outbreak stream: stamp "latest.bin", no type index, one "latest.inx" definition file.
class CNorvkOutbreakUpdateType : public CNorvikUpdateType {
public:
    CNorvkOutbreakUpdateType();
    // Destroys every definition file object and releases the array.
    ~CNorvkOutbreakUpdateType() override;
    // Id 0 (the argument is not used), stamp "latest.bin", no index name, index file type 0,
    // definition file type 7, no index; folder, type and flags as given.
    void SetData(unsigned int nUpdateId, unsigned int nUpdateType, const char* pszFolder,
                 int bConnectionCheck, int bPatchVersion) override;
    // Appends a CNewLatestINXDefFile named pszFileName; results as the base class.
    int AddDefinitionFileNameEntry(const char* pszFileName, const tagINDEX_ENTRY* pEntry,
                                   const tagVTVERINFO* pVerInfo) override;
};

// True when the folder text is terminated within nSize bytes and its stored form (without one
// leading "/") has at most 255 characters, so SetFolder keeps it whole.
bool UpdateFolderFits(const char* pszFolder, size_t nSize = UPDTCONF_FOLDER_SIZE);

// Reads "updtconf.dat" at the path into a new record list. 1 with *ppHead set (the caller owns the
// list); 0 for a null argument, a missing file, a bad signature, a count outside 1 to 256, a size
// other than 12 + 540 * n, a checksum mismatch, a short read, a record whose szFolder has no
// terminator, or a failed allocation (*ppHead then untouched).
unsigned char ReadUpdateConfigData(const char* pszPath, tagUPDATECONFIG_INFO** ppHead);
// Writes the records from pHead to a temporary file beside the path, flushes it and renames it over
// the path. 1 written; 0 for a null path, 0 or more than 256 records, or an I/O failure (the old
// file then stays as it was).
int WriteUpdateConfigData(const char* pszPath, tagUPDATECONFIG_INFO* pHead);
// Removes the temporary copies a stopped WriteUpdateConfigData of pszPath left beside it (the file's
// name, "." and six letters or digits) and nothing else; folders of such a name stay.
void RemoveUpdateConfigLeftovers(const char* pszPath);
// Unlinks and releases the record whose nIndex is nPosition. 1 when found; 0 for a null or empty
// list or no such record (nothing changed).
int DeleteRecord(tagUPDATECONFIG_INFO** ppHead, int nPosition);
// Releases every record of the list; the head pointer is not cleared. 0 for a null or empty list, else 1.
int FreeUpdateConfigDataList(tagUPDATECONFIG_INFO** ppHead);
// Exchanges the two 4-bit halves of each of the first nLength bytes in place; returns the bytes done
// (0 for null or nLength <= 0).
int UpdConfnEncrypt(unsigned char* pbyBuffer, int nLength);
// The same transform, which restores a scrambled record.
int UpdConfnDecrypt(unsigned char* pbyBuffer, int nLength);

#endif
