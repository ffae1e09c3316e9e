// "rbmdata.dat": the rollback metadata file of the transaction folder, one scrambled record per file the
// last update or rollback installed, plus the update status and the rollback count. CRollBkMDataFile.
#ifndef RBMDATA_H
#define RBMDATA_H

#include <stddef.h>
#include <stdint.h>

#include "mdatafile.h"

#pragma pack(push, 1)
// Header of "rbmdata.dat", offset 0.
struct tagTXUPD_RBMDATA_HEADER {
    char achMagic[6];      // "VTRBUP", no terminator
    uint8_t byFormat1;     // written as 1
    uint8_t byFormat2;     // written as 0
    char szMaker[53];      // maker text, NUL-filled
    uint32_t dwChecksum;   // CRC-32 of every byte from offset 86 to the end
    uint32_t dwReserved;   // written as 0
};
// Status block of "rbmdata.dat", offset 69.
struct tagTXUPD_RBMDATA_STATUS {
    uint32_t dwRecordCount;     // records appended so far
    uint8_t byUpdateStatus;     // 0 nothing marked, 1 update replacing files, 2 update done
    uint32_t dwRollbackCount;   // rollbacks since the last completed update
    uint8_t byReserved[8];      // written as 0
};
// One plain (descrambled) record of "rbmdata.dat".
struct tagTXUPD_RBMDATA_FILEINFO {
    uint32_t dwSize;                         // size of the installed file in bytes
    tagTXUPD_BROKENDOWN_TIME stModifiedTime; // its modification time when recorded, local time
    char szFileName[260];                    // file name without folder, NUL-terminated
    unsigned char byDigest[16];              // digest of the installed file
};
#pragma pack(pop)

static_assert(sizeof(tagTXUPD_RBMDATA_HEADER) == 69, "rbmdata header is 69 bytes");
static_assert(offsetof(tagTXUPD_RBMDATA_HEADER, dwChecksum) == 61 && offsetof(tagTXUPD_RBMDATA_HEADER, dwReserved) == 65,
              "rbmdata header offsets");
static_assert(sizeof(tagTXUPD_RBMDATA_STATUS) == 17, "rbmdata status block is 17 bytes");
static_assert(offsetof(tagTXUPD_RBMDATA_STATUS, byUpdateStatus) == 4 &&
              offsetof(tagTXUPD_RBMDATA_STATUS, dwRollbackCount) == 5 &&
              offsetof(tagTXUPD_RBMDATA_STATUS, byReserved) == 9, "rbmdata status block offsets");
static_assert(sizeof(tagTXUPD_RBMDATA_FILEINFO) == 336, "rbmdata record is 336 bytes");
static_assert(offsetof(tagTXUPD_RBMDATA_FILEINFO, stModifiedTime) == 4 &&
              offsetof(tagTXUPD_RBMDATA_FILEINFO, szFileName) == 60 &&
              offsetof(tagTXUPD_RBMDATA_FILEINFO, byDigest) == 320, "rbmdata record offsets");

// Offsets of "rbmdata.dat".
constexpr unsigned int RBMDATA_STATUS_OFFSET = 69;
constexpr unsigned int RBMDATA_RECORDS_OFFSET = 86;

// Reader and writer of the transaction folder's "rbmdata.dat"; all but Open and Close fail while closed.
class CRollBkMDataFile {
public:
    CRollBkMDataFile();
    ~CRollBkMDataFile();
    CRollBkMDataFile(const CRollBkMDataFile&) = delete;
    CRollBkMDataFile& operator=(const CRollBkMDataFile&) = delete;

    // Opens or creates "rbmdata.dat" (status 0, count 0) in the transaction folder; a damaged file is deleted.
    bool Open();
    // Checks magic and records checksum of the file just opened.
    bool IsValidFile();
    // Number of records derived from the file length.
    unsigned int GetRecordCount();
    // Fetches and descrambles record dwIndex; false on a short read or an unusable name.
    bool Read(unsigned int dwIndex, tagTXUPD_RBMDATA_FILEINFO* pRecord);
    // Stores the record at dwIndex or appends it (index 3000) when its name is not present yet.
    bool Write(const tagTXUPD_RBMDATA_FILEINFO* pRecord, unsigned int dwIndex);
    // Finds the record named pszName, letter case ignored.
    bool IsEntryPresent(const char* pszName, unsigned int* pdwIndex);
    // Reads or replaces the rollback count.
    bool ReadRollbackCount(unsigned int* pdwCount);
    bool WriteRollbackCount(unsigned int dwCount);
    // Reads or replaces the update status; writing accepts only 1 and 2.
    bool ReadUpdateStatus(unsigned char* pbyStatus);
    bool WriteUpdateStatus(unsigned char byStatus);
    // Forces the file's content, and the transaction folder's entry for it, to disk (fsync).
    bool Flush();
    // Closes the file if open.
    void Close();

private:
    int m_nFd;           // descriptor of the open file, -1 while closed
    CMDataIndex m_index; // names and records checksum of the open file, off while closed
};

#endif
