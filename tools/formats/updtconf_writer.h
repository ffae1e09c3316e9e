// Writer of "updtconf.dat": the producer's side of the update configuration file (header with its
// register checksum, nibble-exchanged records), with hooks for deliberately damaged files.
#ifndef UPDTCONF_WRITER_H
#define UPDTCONF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "updtconf.h"

// A record of the stream; up to 512 bytes of the folder are stored (512 leave no terminator);
// reserved bytes and the in-memory fields zero.
tagUPDATECONFIG_INFO MakeUpdateConfigRecord(uint32_t nUpdateId, uint32_t nUpdateType, const std::string& sFolder,
                                            uint32_t dwFlags);
// The stored form of the records' first 540 bytes each, every byte's two halves exchanged.
std::string ScrambleUpdateConfigRecords(const std::vector<tagUPDATECONFIG_INFO>& records);
// The register CRC (GetBuffCrc32) of the stored record bytes.
uint32_t UpdateConfigChecksum(const std::string& sStoredRecords);
// A whole "updtconf.dat" of the records: "UPCN", checksum, count, records.
std::string BuildUpdateConfig(const std::vector<tagUPDATECONFIG_INFO>& records);
// Rewrites the checksum of configuration bytes (at least 12) over everything after the header.
void SetUpdateConfigChecksum(std::string& sBytes);

#endif
