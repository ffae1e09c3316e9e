// Fuzz target of the "updtconf.dat" reader through its record unscrambling. The first input byte
// selects the form: even, the rest is the file as it is; odd, the rest are stored records put behind
// a header with a matching signature, count and checksum, so every input reaches the records. A list
// that reads is turned into update types, written back, read again and compared record by record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "scratch_file.h"
#include "updtconf.h"

namespace {

// The stored records behind a valid header; empty when not one whole record is given.
std::string WithHeader(const uint8_t* pData, size_t nSize)
{
    size_t nRecords = nSize / UPDTCONF_RECORD_SIZE;
    if (nRecords > UPDTCONF_MAX_RECORDS)
        nRecords = UPDTCONF_MAX_RECORDS;
    if (nRecords == 0)
        return std::string();
    tagUPDATECONFIG_HEADER header;
    memcpy(header.szSignature, UPDTCONF_SIGNATURE, sizeof header.szSignature);
    header.nRecords = static_cast<uint32_t>(nRecords);
    CVTCrc32 crc;
    unsigned int dwCrc = 0;
    crc.GetBuffCrc32(pData, static_cast<int>(nRecords * UPDTCONF_RECORD_SIZE), &dwCrc);
    header.dwChecksum = dwCrc;
    std::string s(reinterpret_cast<const char*>(&header), sizeof header);
    return s.append(reinterpret_cast<const char*>(pData), nRecords * UPDTCONF_RECORD_SIZE);
}

// Builds an update type of each record as initialisation does; the stored texts must fit.
void MakeTypes(tagUPDATECONFIG_INFO* pHead)
{
    for (tagUPDATECONFIG_INFO* p = pHead; p != nullptr; p = p->pNext) {
        CNorvikUpdateType type;
        type.SetData(p->nUpdateId, p->nUpdateType, p->szFolder, p->dwFlags & 1, p->dwFlags & 2);
        type.SetUrl(p->szFolder, static_cast<int>(p->dwFlags >> 2 & 1));
        if (strlen(type.GetFolder()) >= UPDTYPE_TEXT_SIZE || strlen(type.GetUrl()) >= UPDTYPE_TEXT_SIZE)
            abort();
        const char* pszKept = UpdateFolderFits(p->szFolder) ? p->szFolder + (p->szFolder[0] == '/' ? 1 : 0) : "";
        if (strcmp(type.GetFolder(), pszKept) != 0)
            abort();  // a folder that fits is kept whole, one that does not is refused
    }
}

// Writes the list, reads it back and compares the stored bytes of each record.
void RoundTrip(tagUPDATECONFIG_INFO* pHead)
{
    std::string sPath = std::string(fuzzfile::ScratchFolder()) + "/copy.dat";
    if (!WriteUpdateConfigData(sPath.c_str(), pHead))
        abort();
    tagUPDATECONFIG_INFO* pCopy = nullptr;
    if (!ReadUpdateConfigData(sPath.c_str(), &pCopy))
        abort();
    tagUPDATECONFIG_INFO *p = pHead, *q = pCopy;
    for (; p != nullptr && q != nullptr; p = p->pNext, q = q->pNext)
        if (memcmp(p, q, UPDTCONF_RECORD_SIZE) != 0)
            abort();
    if (p != nullptr || q != nullptr)
        abort();
    FreeUpdateConfigDataList(&pCopy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    std::string sFile = pData[0] & 1 ? WithHeader(pData + 1, nSize - 1)
                                     : std::string(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    std::string sPath = fuzzfile::PutScratchFile(UPDTCONF_FILE_NAME, sFile.data(), sFile.size());
    tagUPDATECONFIG_INFO* pHead = nullptr;
    if (!ReadUpdateConfigData(sPath.c_str(), &pHead))
        return 0;
    MakeTypes(pHead);
    RoundTrip(pHead);
    DeleteRecord(&pHead, static_cast<int>(nSize % 7));
    FreeUpdateConfigDataList(&pHead);
    return 0;
}
