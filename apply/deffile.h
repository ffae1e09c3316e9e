// Definition files: the downloaded units of new scanner definitions (a 56-byte header and an ARJ
// payload whose first 90 bytes are scrambled) and the outbreak index "latest.inx", read and unpacked.
#ifndef DEFFILE_H
#define DEFFILE_H

#include <stddef.h>
#include <stdint.h>

#include "vtupdate_api.h"

// Size of the path and name buffers of a definition file object, terminator included.
constexpr int DEF_PATH_SIZE = 1024;
// Bytes of the header at the start of an ordinary definition file.
constexpr int DEF_HEADER_SIZE = 56;
// Leading payload bytes that are stored XORed with the payload key.
constexpr int DEF_SCRAMBLED_SIZE = 90;
// Bytes read and checksummed per block.
constexpr int DEF_BLOCK_SIZE = 1024;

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

// The four leading bytes of "latest.inx".
constexpr char DEF_INX_MAGIC[] = "INXF";
// Name under which the outbreak index is installed.
constexpr char DEF_INX_NAME[] = "latest.inx";
// Name of the plain archive written into the extraction folder while unpacking.
constexpr char DEF_ARCHIVE_NAME[] = "files.arj";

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

    // Removes every file and empty folder in the folder whose name does not begin with ".",
    // giving each UPDATE_MODE_FOLDER first (links are removed, never followed). 1; 0 when the folder cannot be read.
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
