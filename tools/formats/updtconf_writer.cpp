// Producer's side of "updtconf.dat".
#include "updtconf_writer.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

// Builds the file from the inside out: zero-filled records are cut to their stored length,
// nibble-swapped and appended to a plain header, and the checksum is filled in last. It covers the
// bytes as stored, after the swap, so a change to them needs SetUpdateConfigChecksum again.
tagUPDATECONFIG_INFO MakeUpdateConfigRecord(uint32_t nUpdateId, uint32_t nUpdateType, const std::string& sFolder,
                                            uint32_t dwFlags)
{
    tagUPDATECONFIG_INFO record;
    memset(&record, 0, sizeof record);
    record.nUpdateId = nUpdateId;
    record.nUpdateType = nUpdateType;
    memcpy(record.szFolder, sFolder.data(), std::min(sFolder.size(), sizeof record.szFolder));
    record.dwFlags = dwFlags;
    return record;
}

std::string ScrambleUpdateConfigRecords(const std::vector<tagUPDATECONFIG_INFO>& records)
{
    std::string sStored;
    for (const tagUPDATECONFIG_INFO& record : records)
        sStored.append(reinterpret_cast<const char*>(&record), UPDTCONF_RECORD_SIZE);
    for (char& ch : sStored) {
        unsigned char by = static_cast<unsigned char>(ch);
        // 0xA3 becomes 0x30 | 0x0A = 0x3A; a second swap gives 0xA3 back.
        ch = static_cast<char>((by & 0x0F) << 4 | by >> 4);
    }
    return sStored;
}

uint32_t UpdateConfigChecksum(const std::string& sStoredRecords)
{
    CVTCrc32 crc;
    unsigned int dwCrc = 0;
    crc.GetBuffCrc32(reinterpret_cast<const unsigned char*>(sStoredRecords.data()),
                     static_cast<int>(sStoredRecords.size()), &dwCrc);
    return dwCrc;
}

std::string BuildUpdateConfig(const std::vector<tagUPDATECONFIG_INFO>& records)
{
    tagUPDATECONFIG_HEADER header;
    memcpy(header.szSignature, UPDTCONF_SIGNATURE, sizeof header.szSignature);
    // Only a placeholder: the sum leaves the header out, so this value cannot affect it.
    header.dwChecksum = 0;
    header.nRecords = static_cast<uint32_t>(records.size());
    std::string sBytes(reinterpret_cast<const char*>(&header), sizeof header);
    sBytes += ScrambleUpdateConfigRecords(records);
    SetUpdateConfigChecksum(sBytes);
    return sBytes;
}

void SetUpdateConfigChecksum(std::string& sBytes)
{
    // substr throws std::out_of_range when sBytes is shorter than the header; a header alone gives
    // the checksum of no bytes.
    uint32_t dwCrc = UpdateConfigChecksum(sBytes.substr(UPDTCONF_HEADER_SIZE));
    memcpy(&sBytes[offsetof(tagUPDATECONFIG_HEADER, dwChecksum)], &dwCrc, sizeof dwCrc);
}
