// The scheme shared by the two transactional metadata files ("bkmdata.dat", "rbmdata.dat"): a header
// with magic and records checksum, a block holding the stored record count, then scrambled records.
#ifndef MDATAFILE_H
#define MDATAFILE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <unordered_map>
#include <vector>

#pragma pack(push, 1)
// Broken-down time as stored on disk: the C library's layout on 64-bit Linux, 56 bytes, without pointers.
struct tagTXUPD_BROKENDOWN_TIME {
    int32_t nSec;                  // seconds (0 to 60)
    int32_t nMin;                  // minutes (0 to 59)
    int32_t nHour;                 // hours (0 to 23)
    int32_t nMday;                 // day of the month (1 to 31)
    int32_t nMon;                  // month (0 to 11)
    int32_t nYear;                 // years since 1900
    int32_t nWday;                 // day of the week (0 to 6, Sunday is 0)
    int32_t nYday;                 // day of the year (0 to 365)
    int32_t nIsDst;                // daylight-saving flag
    int32_t nReserved1;            // reserved, written as 0
    int64_t llGmtOff;              // offset from UTC in seconds
    unsigned char byReserved2[8];  // reserved, written as 0 (never the C library's zone pointer)
};
#pragma pack(pop)
static_assert(sizeof(tagTXUPD_BROKENDOWN_TIME) == 56, "broken-down time is 56 bytes");
static_assert(offsetof(tagTXUPD_BROKENDOWN_TIME, nIsDst) == 32 && offsetof(tagTXUPD_BROKENDOWN_TIME, nReserved1) == 36 &&
              offsetof(tagTXUPD_BROKENDOWN_TIME, llGmtOff) == 40 &&
              offsetof(tagTXUPD_BROKENDOWN_TIME, byReserved2) == 48, "broken-down time field offsets");

// Fills *pOut from stTm: zero-filled first, then only the int fields and the UTC offset are copied.
void TmToDiskTime(const tm& stTm, tagTXUPD_BROKENDOWN_TIME* pOut);
// Sets the reserved fields of a stored time to 0.
void ZeroDiskTimeReserved(tagTXUPD_BROKENDOWN_TIME* pTime);
// Fills *pOut (zero-filled first) from a stored time; the zone pointer stays null.
void DiskTimeToTm(const tagTXUPD_BROKENDOWN_TIME& stTime, tm* pOut);
// True when the nine calendar fields and the UTC offset are equal; reserved bytes do not count.
bool IsSameDiskTime(const tagTXUPD_BROKENDOWN_TIME& stFirst, const tagTXUPD_BROKENDOWN_TIME& stSecond);

// True when a name field of nFieldSize bytes holds a usable file name: terminated inside the field,
// not empty, no "/", and neither "." nor "..".
bool IsValidRecordName(const char* pszName, size_t nFieldSize);
// A record name folded the way the records' lookups compare names (stricmp: tolower of every byte).
// Throws std::bad_alloc.
std::string FoldedName(const char* pszName);

// Sizes and offsets of one metadata file format.
struct tagMDATA_LAYOUT {
    const char* pszMagic;          // 6 magic bytes at offset 0
    unsigned int dwHeaderSize;     // bytes of the header at offset 0
    unsigned int dwBlockOffset;    // offset of the block whose first 4 bytes are the stored record count
    unsigned int dwBlockSize;      // bytes of that block
    unsigned int dwRecordsOffset;  // offset of record 0; the checksum covers everything from here
    unsigned int dwRecordSize;     // bytes of one record
    unsigned int dwNameOffset;     // offset of the 260-byte name field inside a record
    unsigned int dwTimeOffset;     // offset of the 56-byte broken-down time inside a record
    void (*pfnCleanBlock)(void*);  // zeroes the reserved bytes of a block before it is written
};
// Offset of the records checksum inside both headers.
constexpr unsigned int MDATA_CHECKSUM_OFFSET = 61;
// Text written into the maker field of a new file.
constexpr const char* MDATA_MAKER_TEXT = "Vantrel transactional update";

// Result of checking an open metadata file.
enum class MDataCheck {
    Valid,    // magic and records checksum match
    Damaged,  // the file was read and is short, has a wrong magic or a wrong checksum
    IoError   // the file could not be read
};

// What one open object knows of its file's record area: every record's name, lower-cased, and the
// records checksum, so that an append neither searches nor checksums the whole area again. Built by
// the validation pass of the open and kept in step by the object's own writes (one object per file
// and operation, so nothing else writes meanwhile). Off for a file that does not end on a whole
// record, after any write that failed half-way, and when memory runs out; the operations then read
// the file as they would without it.
class CMDataIndex {
public:
    // True while the names and checksum mirror the file.
    bool IsOn() const { return m_bOn; }
    // Turns the index off and forgets every name.
    void Reset() noexcept;
    // Turns it on for an empty record area (checksum 0).
    void StartEmpty() noexcept;
    // Number of records the index holds.
    unsigned int Count() const { return static_cast<unsigned int>(m_vecNames.size()); }
    // Records checksum of the area the index mirrors.
    unsigned int Checksum() const { return m_dwChecksum; }
    // Sets the checksum of the area the index mirrors.
    void SetChecksum(unsigned int dwChecksum) { m_dwChecksum = dwChecksum; }
    // Takes the name field (nFieldSize bytes, descrambled) of the next record; an unusable name is
    // held as none. Turns the index off when memory runs out.
    void AddName(const char* pszField, size_t nFieldSize) noexcept;
    // Puts the record name at dwIndex (Count() appends) and the checksum now stored; may turn it off.
    void Store(unsigned int dwIndex, const char* pszName, unsigned int dwChecksum) noexcept;
    // Index of the first record named pszName, letter case ignored: 1 found, 0 none, -1 cannot tell
    // (the index is then off).
    int FindFirst(const char* pszName, unsigned int* pdwIndex) noexcept;

private:
    // Rebuilds m_mapFirst from m_vecNames.
    void RebuildFirst();

    bool m_bOn = false;                                     // the names and checksum mirror the file
    unsigned int m_dwChecksum = 0;                          // records checksum stored in the header
    std::vector<std::string> m_vecNames;                    // lower-cased name of record i, "" if unusable
    std::unordered_map<std::string, unsigned int> m_mapFirst; // lower-cased name -> first record with it
};

// Checks the file open on nFd from its start: header, magic, a length that reaches the first record,
// checksum of the record area. With pIndex, the same pass fills it with the records' names (it is
// left off unless the file is valid).
MDataCheck CheckMDataFile(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex = nullptr);

// Opens (or creates, 0600, with pNewHeader and pNewBlock as its content) the metadata file at pszPath.
// A damaged file is deleted and the open fails; an unreadable one only fails. Returns the descriptor,
// positioned at the end of the file, or -1. Links are not followed. pIndex is filled for the file.
int OpenMDataFile(const char* pszPath, const tagMDATA_LAYOUT& stLayout, const void* pNewHeader,
                  const void* pNewBlock, CMDataIndex* pIndex);

// Number of whole records after the header and block, from the file length; 0 when closed.
unsigned int GetMDataRecordCount(int nFd, const tagMDATA_LAYOUT& stLayout);
// Reads and descrambles record dwIndex into pRecord; false on a short read or an unusable name.
bool ReadMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, unsigned int dwIndex, void* pRecord);
// Scrambles and stores pRecord at dwIndex (an existing record, below 3000), or appends it
// (TXUPD_APPEND_RECORD) when its name is new; then rewrites the checksum and, when appending, the
// stored record count. Bytes after the name's terminator and the time's reserved bytes are stored as 0.
// With the index on, an append continues the stored checksum over the new record.
bool WriteMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, const void* pRecord,
                      unsigned int dwIndex);
// Finds the record named pszName (letter case ignored) among the stored record count's records,
// through the index when it is on.
bool FindMDataRecord(int nFd, const tagMDATA_LAYOUT& stLayout, CMDataIndex* pIndex, const char* pszName,
                     unsigned int* pdwIndex);
// Reads or writes the whole block at its offset; false unless all its bytes moved. Writing zeroes the
// block's reserved bytes (in pBlock) first.
bool ReadMDataBlock(int nFd, const tagMDATA_LAYOUT& stLayout, void* pBlock);
bool WriteMDataBlock(int nFd, const tagMDATA_LAYOUT& stLayout, void* pBlock);
// Forces the file's content to disk.
bool SyncMDataFile(int nFd);
// Closes the descriptor if open and sets it to -1.
void CloseMDataFile(int& nFd);

// Record index that makes the metadata classes' Write append instead of rewriting in place.
constexpr unsigned int TXUPD_APPEND_RECORD = 3000;

#endif
