// "bkmdata.dat": the metadata file of a backup folder, one scrambled record per backed-up file, a
// checksum over the records and a damaged flag. CBkupMDataFile reads and writes it.
#ifndef BKMDATA_H
#define BKMDATA_H

#include <stddef.h>
#include <stdint.h>

#include "mdatafile.h"

// Record flag bits.
constexpr uint32_t TXUPD_BKUP_FLAG_REMOVED = 1;     // the file was removed from the backup
constexpr uint32_t TXUPD_BKUP_FLAG_NOT_EXISTED = 2; // the file did not exist when the backup was made
// Info block flag bit: the backup is damaged.
constexpr uint32_t TXUPD_BKUP_DAMAGED = 1;

#pragma pack(push, 1)
// Header of "bkmdata.dat", offset 0.
struct tagTXUPD_BKMDATA_HEADER {
    char achMagic[6];      // "VTBKUP", no terminator
    uint8_t byFormat1;     // written as 1
    uint8_t byFormat2;     // written as 0
    char szMaker[53];      // maker text, NUL-filled
    uint32_t dwChecksum;   // CRC-32 of every byte from offset 133 to the end
};
// Info block of "bkmdata.dat", offset 65.
struct tagTXUPD_BKMDATA_INFO {
    uint32_t dwRecordCount;                  // records appended so far
    tagTXUPD_BROKENDOWN_TIME stCreated;      // creation time, broken down as UTC
    uint32_t dwFlags;                        // bit 0: the backup is damaged
    uint32_t dwReserved;                     // written as 0
};
// One plain (descrambled) record of "bkmdata.dat".
struct tagTXUPD_BKUPMDATA_FILEINFO {
    uint32_t dwSize;                         // size of the backed-up file in bytes
    uint32_t dwFlags;                        // TXUPD_BKUP_FLAG_* bits
    tagTXUPD_BROKENDOWN_TIME stModifiedTime; // modification time of the installed file, local time
    char szFileName[260];                    // file name without folder, NUL-terminated
    unsigned char byDigest[16];              // digest of the backup copy
};
#pragma pack(pop)

static_assert(sizeof(tagTXUPD_BKMDATA_HEADER) == 65, "bkmdata header is 65 bytes");
static_assert(offsetof(tagTXUPD_BKMDATA_HEADER, szMaker) == 8 && offsetof(tagTXUPD_BKMDATA_HEADER, dwChecksum) == 61,
              "bkmdata header offsets");
static_assert(sizeof(tagTXUPD_BKMDATA_INFO) == 68, "bkmdata info block is 68 bytes");
static_assert(offsetof(tagTXUPD_BKMDATA_INFO, stCreated) == 4 && offsetof(tagTXUPD_BKMDATA_INFO, dwFlags) == 60 &&
              offsetof(tagTXUPD_BKMDATA_INFO, dwReserved) == 64, "bkmdata info block offsets");
static_assert(sizeof(tagTXUPD_BKUPMDATA_FILEINFO) == 340, "bkmdata record is 340 bytes");
static_assert(offsetof(tagTXUPD_BKUPMDATA_FILEINFO, dwFlags) == 4 &&
              offsetof(tagTXUPD_BKUPMDATA_FILEINFO, stModifiedTime) == 8 &&
              offsetof(tagTXUPD_BKUPMDATA_FILEINFO, szFileName) == 64 &&
              offsetof(tagTXUPD_BKUPMDATA_FILEINFO, byDigest) == 324, "bkmdata record offsets");

// Offsets of "bkmdata.dat".
constexpr unsigned int BKMDATA_INFO_OFFSET = 65;
constexpr unsigned int BKMDATA_RECORDS_OFFSET = 133;

// Reader and writer of one "bkmdata.dat"; every operation but Open and Close fails while closed.
class CBkupMDataFile {
public:
    CBkupMDataFile();
    ~CBkupMDataFile();
    CBkupMDataFile(const CBkupMDataFile&) = delete;
    CBkupMDataFile& operator=(const CBkupMDataFile&) = delete;

    // Opens or creates "bkmdata.dat" in folder kind 2 or 3 (made if needed); a damaged file is deleted.
    bool Open(unsigned char byKind);
    // Checks magic and records checksum of the file just opened.
    bool IsValidFile();
    // Number of records derived from the file length.
    unsigned int GetRecordCount();
    // Fetches and descrambles record dwIndex; false on a short read or an unusable name.
    bool Read(unsigned int dwIndex, tagTXUPD_BKUPMDATA_FILEINFO* pRecord);
    // Stores the record at dwIndex or appends it (index 3000) when its name is not present yet.
    bool Write(const tagTXUPD_BKUPMDATA_FILEINFO* pRecord, unsigned int dwIndex);
    // Finds the record named pszName, letter case ignored.
    bool IsEntryPresent(const char* pszName, unsigned int* pdwIndex);
    // Reports the damaged flag as 1 or 0.
    bool IsBackupCorrupt(unsigned char* pbyCorrupt);
    // Sets the damaged flag.
    bool SetBackupAsCorrupt();
    // Forces the file's content to disk (fsync).
    bool Flush();
    // Closes the file if open.
    void Close();

private:
    int m_nFd;           // descriptor of the open file, -1 while closed
    CMDataIndex m_index; // names and records checksum of the open file, off while closed
};

#endif
