// Type index files and stamps: the records of a type index, the read-only accessor CVtIndexFile, and
// the checks of downloaded stamps and indexes that availability and applicability use.
#ifndef INDEX_H
#define INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "vtupdate_api.h"

// Signatures of the three type index kinds, compared as whole 32-bit values.
constexpr uint32_t INDEX_SIGNATURE_DBDF = 0x0000DBDFu;  // index file type 2 (update type 1)
constexpr uint32_t INDEX_SIGNATURE_DCDF = 0x0000DCDFu;  // index file type 3 (update type 2)
constexpr uint32_t INDEX_SIGNATURE_DDDF = 0x0000DDDFu;  // index file type 4 (update type 3)

// Index file types that select a signature.
constexpr unsigned int INDEX_FILE_TYPE_DBDF = 2;
constexpr unsigned int INDEX_FILE_TYPE_DCDF = 3;
constexpr unsigned int INDEX_FILE_TYPE_DDDF = 4;

// Sizes of the parts of a type index.
constexpr int INDEX_HEADER_SIZE = 8;                 // tagINDEX_HEADER at offset 0
constexpr int INDEX_INFO_SIZE = 20;                  // tagINDEX_INFO at offset 8
constexpr int INDEX_CHECKS_OFFSET = 28;              // first check entry
constexpr int INDEX_CHECK_ENTRY_SIZE = 16;           // one tagINDEX_CHECK_ENTRY
constexpr int INDEX_ENTRY_SIZE = 77;                 // one tagINDEX_ENTRY
constexpr int INDEX_NAME_SIZE = 50;                  // szFileName, its 50th byte taken as a terminator
constexpr int INDEX_PATH_SIZE = 1024;                // m_szPath, terminator included

// Entry kind of a version jump.
constexpr uint8_t INDEX_KIND_JUMP = 0x6A;            // "j"

// File names of the master stamp and the suffixes of the type stamp and type index names.
constexpr char INDEX_MASTER_STAMP_NAME[] = "index.bin";
constexpr char INDEX_STAMP_SUFFIX[] = "index.bin";
constexpr char INDEX_DAT_SUFFIX[] = "index.dat";

#pragma pack(push, 1)
// The 8 bytes at offset 0 of a type index.
struct tagINDEX_HEADER {
    uint32_t dwSignature;   // INDEX_SIGNATURE_DBDF, _DCDF or _DDDF
    uint32_t dwChecksum;    // sum of every byte from offset 8 on, each as a signed 8-bit value, mod 2^32
};

// The 20 bytes at offset 8: which stream, which revision, how many check entries follow.
struct tagINDEX_INFO {
    uint32_t nUpdateId;        // update id of the stream this index describes
    uint32_t nRevision;        // revision; other indexes require a minimum of it
    uint32_t nChecks;          // number of check entries after this block
    uint8_t byReserved[8];     // written as 0, not read
};

// One requirement on another stream's index, 16 bytes.
struct tagINDEX_CHECK_ENTRY {
    uint32_t nUpdateId;        // update id of the required stream
    uint32_t nMinRevision;     // lowest nRevision of its index that satisfies the requirement
    uint8_t byReserved[8];     // written as 0, not read
};

// One definition file (or, of kind "j", a version jump), 77 bytes without gaps.
struct tagINDEX_ENTRY {
    uint8_t byKind;                         // entry kind letter; INDEX_KIND_JUMP marks a jump
    uint8_t bySubKind;                      // second classification byte, part of the identity only
    uint8_t byFromMajor;                    // lower end of the version range: major
    uint8_t byFromMinor;                    // lower end: minor
    uint8_t byToMajor;                      // upper end (for a jump: the version jumped to): major
    uint8_t byToMinor;                      // upper end: minor
    char szFileName[INDEX_NAME_SIZE];       // definition file name; at most 49 characters count
    tagCOMPATIBILITY_INFO RequiredCompat;   // required compatibility record, 0 fields mean "any"
    uint16_t wYear;                         // date of the definition file: year
    uint8_t byMonth;                        // month, 1 to 12
    uint8_t byDay;                          // day of the month
    uint8_t byHour;                         // hour
    uint8_t byMinute;                       // minute
    uint8_t bySecond;                       // second
    uint8_t byReserved[8];                  // written as 0, not read
};
#pragma pack(pop)

static_assert(sizeof(tagINDEX_HEADER) == INDEX_HEADER_SIZE, "index header is 8 bytes");
static_assert(offsetof(tagINDEX_HEADER, dwSignature) == 0 && offsetof(tagINDEX_HEADER, dwChecksum) == 4,
              "index header field offsets");
static_assert(sizeof(tagINDEX_INFO) == INDEX_INFO_SIZE, "index info block is 20 bytes");
static_assert(offsetof(tagINDEX_INFO, nUpdateId) == 0 && offsetof(tagINDEX_INFO, nRevision) == 4 &&
              offsetof(tagINDEX_INFO, nChecks) == 8 && offsetof(tagINDEX_INFO, byReserved) == 12,
              "index info field offsets");
static_assert(INDEX_CHECKS_OFFSET == INDEX_HEADER_SIZE + INDEX_INFO_SIZE, "check entries follow the info block");
static_assert(sizeof(tagINDEX_CHECK_ENTRY) == INDEX_CHECK_ENTRY_SIZE, "check entry is 16 bytes");
static_assert(offsetof(tagINDEX_CHECK_ENTRY, nUpdateId) == 0 && offsetof(tagINDEX_CHECK_ENTRY, nMinRevision) == 4 &&
              offsetof(tagINDEX_CHECK_ENTRY, byReserved) == 8, "check entry field offsets");
static_assert(sizeof(tagINDEX_ENTRY) == INDEX_ENTRY_SIZE, "index entry is 77 bytes");
static_assert(offsetof(tagINDEX_ENTRY, byKind) == 0 && offsetof(tagINDEX_ENTRY, bySubKind) == 1 &&
              offsetof(tagINDEX_ENTRY, byFromMajor) == 2 && offsetof(tagINDEX_ENTRY, byFromMinor) == 3 &&
              offsetof(tagINDEX_ENTRY, byToMajor) == 4 && offsetof(tagINDEX_ENTRY, byToMinor) == 5 &&
              offsetof(tagINDEX_ENTRY, szFileName) == 6 && offsetof(tagINDEX_ENTRY, RequiredCompat) == 56 &&
              offsetof(tagINDEX_ENTRY, wYear) == 62 && offsetof(tagINDEX_ENTRY, byMonth) == 64 &&
              offsetof(tagINDEX_ENTRY, byDay) == 65 && offsetof(tagINDEX_ENTRY, byHour) == 66 &&
              offsetof(tagINDEX_ENTRY, byMinute) == 67 && offsetof(tagINDEX_ENTRY, bySecond) == 68 &&
              offsetof(tagINDEX_ENTRY, byReserved) == 69, "index entry field offsets");

// Read-only accessor of one type index file at a time. Every operation but the two opens fails at
// once when no file is open; results are 1 success, 0 failure unless said otherwise.
class CVtIndexFile {
public:
    // No file open, empty path.
    CVtIndexFile();
    // Closes an open file.
    ~CVtIndexFile();
    CVtIndexFile(const CVtIndexFile&) = delete;
    CVtIndexFile& operator=(const CVtIndexFile&) = delete;

    // Opens a type index of any of the three signatures with a valid checksum; the file stays open
    // on success and is closed on every failure (null path, path of 1024 bytes or more included).
    int OpenIndexFileEx(const char* pszPath);
    // The same, but the signature must equal dwSignature.
    int OpenIndexFile(const char* pszPath, unsigned int dwSignature);
    // Closes the open file; 0 when none was open.
    int CloseIndexFile();
    // Reads the 8 header bytes from offset 0 into pHeader, keeping the position; 0 for null or a short read.
    int ReadHeader(tagINDEX_HEADER* pHeader);
    // Reads the 20 info bytes from offset 8 into pInfo, keeping the position; 0 for null or a short read.
    int ReadIndexInfo(tagINDEX_INFO* pInfo);
    // nChecks of the info block; 0 on failure.
    unsigned int GetNoOfChecks();
    // Positions the file at check entry i (offset 28 + 16 * i); 0 for a negative i.
    int SetCheckAtEntryStart(int i);
    // Reads check entry i into pEntry; 0 for null, a negative i or a short read.
    int GetCheckEntry(int i, tagINDEX_CHECK_ENTRY* pEntry);
    // (file size - (28 + 16 * nChecks)) / 77 on unsigned 32-bit values; the position is kept. 0 on failure.
    int GetCount();
    // Positions the file at entry i (offset 28 + 16 * nChecks + 77 * i); 0 for a negative i.
    int SetAtEntryStart(int i);
    // Reads entry i into pEntry, with szFileName's last byte set to 0; 0 for null, negative i or short read.
    int GetEntry(int i, tagINDEX_ENTRY* pEntry);
    // Sum of the bytes from offset 8 to the end, each as a signed 8-bit value; the position is kept.
    // 0 when no file is open or a read fails.
    unsigned int CalculateChecksum();
    // 1 when the header reads and its dwChecksum equals the computed sum.
    int ValidateChecksum();
    // The library writes no index files: always 0.
    int CreateIndexFile(const char* pszPath);
    // Always 0.
    int AddEntry(const char* pszName, unsigned char byKind, int nValue);
    // Always 0.
    int DeleteEntry(int i);

    int m_hFile;                      // descriptor of the open index; -1 when closed
    char m_szPath[INDEX_PATH_SIZE];   // path of the last file opened

private:
    // Opens the path and checks its signature with the predicate; the file stays open on success.
    int OpenChecked(const char* pszPath, bool (*pfnSignatureOk)(uint32_t, uint32_t), uint32_t dwWanted);
    // Reads nSize bytes at nOffset, keeping the file position; false with no file open, a null buffer or a short read.
    bool ReadAt(long nOffset, void* pBuffer, size_t nSize);
};

// Compares the first bytes of two stamps. 1 when the comparison was made, *pbEqual then 1 for equal
// and 0 for different (also when the installed stamp cannot be opened); 0 for a null argument or a
// stamp that opens but cannot be read (*pbEqual then untouched).
int CompareIndexFile(const char* pszNewStamp, const char* pszInstalledStamp, int* pbEqual);
// 1 when the file is reachable, opens and is exactly one byte long; else 0.
int IsThisIndexBinFileEx(const char* pszPath);
// 1 when the file is a valid type index whose signature is the one of the index file type (2, 3 or
// 4); else 0. The file is closed again in every case.
int IsThisIndexDatFileEx(const char* pszPath, unsigned int nIndexFileType);

// The signature of an index file type (2, 3, 4), or 0 for any other type.
uint32_t IndexSignatureOfFileType(unsigned int nIndexFileType);
// 1 when the entry's file name (its first 49 bytes) is usable as a file name inside a folder: not
// empty, no "/" or "\", not "." or ".."; else 0 (also for null).
int IsSafeIndexEntryName(const tagINDEX_ENTRY* pEntry);

#endif
