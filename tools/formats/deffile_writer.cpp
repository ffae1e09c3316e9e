// Producer's side of the definition file format.
#include "deffile_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "crc32.h"
#include "format_date.h"

uint32_t DefPayloadChecksum(const std::string& sStoredPayload)
{
    CVTCrc32 crc;
    uint32_t dwSum = 0;
    for (size_t nAt = 0; nAt < sStoredPayload.size(); nAt += DEF_BLOCK_SIZE) {
        size_t nLen = std::min(sStoredPayload.size() - nAt, static_cast<size_t>(DEF_BLOCK_SIZE));
        unsigned int dwCrc = 0;
        crc.GetBuffCrc32(reinterpret_cast<const unsigned char*>(sStoredPayload.data() + nAt),
                         static_cast<int>(nLen), &dwCrc);
        dwSum += dwCrc;
    }
    return dwSum;
}

tagDEF_HEADER MakeDefHeader(const tagDEF_FILE_FIELDS& fields, const std::string& sStoredPayload)
{
    tagDEF_HEADER header;
    memset(&header, 0, sizeof(header));
    header.dwSignature = fields.dwSignature;
    header.dwChecksum = DefPayloadChecksum(sStoredPayload);
    header.RequiredCompat = fields.RequiredCompat;
    header.byKind = static_cast<uint8_t>(fields.chKind);
    header.byFromMajor = fields.byFromMajor;
    header.byFromMinor = fields.byFromMinor;
    header.byToMajor = fields.byToMajor;
    header.byToMinor = fields.byToMinor;
    header.bRestart = fields.bRestart ? 1 : 0;
    PutRecordDate(header, fields.stDate);
    return header;
}

std::string ScramblePayload(const std::string& sArchive, unsigned char byKey)
{
    std::string sStored = sArchive;
    size_t nScrambled = std::min(sStored.size(), static_cast<size_t>(DEF_SCRAMBLED_SIZE));
    for (size_t i = 0; i < nScrambled; ++i)
        sStored[i] = static_cast<char>(sStored[i] ^ byKey);
    return sStored;
}

std::string BuildDefFile(const tagDEF_FILE_FIELDS& fields, const std::string& sArchive)
{
    std::string sPayload = ScramblePayload(sArchive);
    tagDEF_HEADER header = MakeDefHeader(fields, sPayload);
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + sPayload;
}

std::string BuildLatestInx(const std::string& sBody)
{
    return std::string(DEF_INX_MAGIC, 4) + sBody;
}

bool WriteFormatFile(const std::string& sPath, const std::string& sBytes)
{
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0)
        return false;
    size_t nDone = 0;
    while (nDone < sBytes.size()) {
        ssize_t n = write(nFd, sBytes.data() + nDone, sBytes.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    bool bClosed = close(nFd) == 0;
    return bClosed && nDone == sBytes.size();
}
