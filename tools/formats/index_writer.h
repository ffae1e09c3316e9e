// Writers of the stamps and type indexes: the producer's side of the files the availability and
// applicability checks read (one-byte stamps; type indexes with check entries, definition file
// entries and version-jump entries, and their byte-sum checksum).
#ifndef INDEX_WRITER_H
#define INDEX_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "index.h"

// What a definition file entry (or a version jump) says; the writer packs it into a tagINDEX_ENTRY.
struct tagINDEX_ENTRY_FIELDS {
    char chKind = 'd';                           // entry kind letter; 'j' for a version jump
    uint8_t bySubKind = 0;                       // second classification byte
    uint8_t byFromMajor = 0;                     // lower end of the version range
    uint8_t byFromMinor = 0;
    uint8_t byToMajor = 0;                       // upper end (for a jump: the version jumped to)
    uint8_t byToMinor = 0;
    std::string sFileName;                       // up to 50 bytes are stored (50 leave no terminator)
    tagCOMPATIBILITY_INFO RequiredCompat = {};   // required compatibility record (0 = any)
    tagVTSYSTEMTIME stDate = {};                 // date of the file (year to second are written)
};

// What a type index holds; the checksum is computed by the writer.
struct tagTYPE_INDEX_FIELDS {
    uint32_t dwSignature = INDEX_SIGNATURE_DCDF;   // signature word
    uint32_t nUpdateId = 0;                        // update id of the stream
    uint32_t nRevision = 1;                        // revision of the index
    std::vector<tagINDEX_CHECK_ENTRY> checks;      // requirements on other streams' indexes
    std::vector<tagINDEX_ENTRY> entries;           // definition file and jump entries, in order
};

// A stamp: the one byte.
std::string BuildStamp(unsigned char byValue);
// "%08x_index.bin" of the update id.
std::string TypeStampName(uint32_t nUpdateId);
// "%08x_index.dat" of the update id.
std::string TypeIndexName(uint32_t nUpdateId);

// A check entry requiring revision nMinRevision of stream nUpdateId; reserved bytes zero.
tagINDEX_CHECK_ENTRY MakeCheckEntry(uint32_t nUpdateId, uint32_t nMinRevision);
// The entry of the fields; reserved bytes zero.
tagINDEX_ENTRY MakeIndexEntry(const tagINDEX_ENTRY_FIELDS& fields);
// An entry of the kind for the versions from..to (a jump: from one version to the other).
tagINDEX_ENTRY MakeRangeEntry(char chKind, const std::string& sFileName, uint8_t byFromMajor, uint8_t byFromMinor,
                              uint8_t byToMajor, uint8_t byToMinor, const tagVTSYSTEMTIME& stDate = {},
                              const tagCOMPATIBILITY_INFO& compat = {});
// A version-jump entry (kind 'j') from one version to another, dated stDate.
tagINDEX_ENTRY MakeJumpEntry(uint8_t byFromMajor, uint8_t byFromMinor, uint8_t byToMajor, uint8_t byToMinor,
                             const std::string& sFileName, const tagVTSYSTEMTIME& stDate = {});

// A whole type index: header with the checksum, info block, check entries, entries.
std::string BuildTypeIndex(const tagTYPE_INDEX_FIELDS& fields);
// A type index of stream nUpdateId whose entries (kind 'i') carry only the names, with nChecks
// zero-filled check entries: the fixture of the incremental-update stream.
std::string BuildNamedTypeIndex(const std::vector<std::string>& names, uint32_t nChecks = 0,
                                uint32_t dwSignature = INDEX_SIGNATURE_DBDF, uint32_t nUpdateId = 1);
// Sum of the bytes from offset 8 on, each as a signed 8-bit value, modulo 2^32 (0 for fewer bytes).
uint32_t IndexByteSum(const std::string& sBytes);
// Rewrites the checksum of index bytes (at least 8) after they were changed.
void SetIndexChecksum(std::string& sBytes);

#endif
