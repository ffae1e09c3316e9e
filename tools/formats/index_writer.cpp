// Producer's side of the stamps and type indexes.
#include "index_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format_date.h"

namespace {

// "%08x_" of the id followed by the suffix.
std::string IdName(uint32_t nUpdateId, const char* pszSuffix)
{
    char szName[64];
    snprintf(szName, sizeof szName, "%08x_%s", nUpdateId, pszSuffix);
    return szName;
}

template <class T>
void AppendRecord(std::string& sBytes, const T& record)
{
    sBytes.append(reinterpret_cast<const char*>(&record), sizeof record);
}

} // namespace

std::string BuildStamp(unsigned char byValue) { return std::string(1, static_cast<char>(byValue)); }

std::string TypeStampName(uint32_t nUpdateId) { return IdName(nUpdateId, INDEX_STAMP_SUFFIX); }

std::string TypeIndexName(uint32_t nUpdateId) { return IdName(nUpdateId, INDEX_DAT_SUFFIX); }

tagINDEX_CHECK_ENTRY MakeCheckEntry(uint32_t nUpdateId, uint32_t nMinRevision)
{
    tagINDEX_CHECK_ENTRY check;
    memset(&check, 0, sizeof check);
    check.nUpdateId = nUpdateId;
    check.nMinRevision = nMinRevision;
    return check;
}

tagINDEX_ENTRY MakeIndexEntry(const tagINDEX_ENTRY_FIELDS& fields)
{
    tagINDEX_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    entry.byKind = static_cast<uint8_t>(fields.chKind);
    entry.bySubKind = fields.bySubKind;
    entry.byFromMajor = fields.byFromMajor;
    entry.byFromMinor = fields.byFromMinor;
    entry.byToMajor = fields.byToMajor;
    entry.byToMinor = fields.byToMinor;
    memcpy(entry.szFileName, fields.sFileName.data(), std::min(fields.sFileName.size(), sizeof entry.szFileName));
    entry.RequiredCompat = fields.RequiredCompat;
    PutRecordDate(entry, fields.stDate);
    return entry;
}

tagINDEX_ENTRY MakeRangeEntry(char chKind, const std::string& sFileName, uint8_t byFromMajor, uint8_t byFromMinor,
                              uint8_t byToMajor, uint8_t byToMinor, const tagVTSYSTEMTIME& stDate,
                              const tagCOMPATIBILITY_INFO& compat)
{
    tagINDEX_ENTRY_FIELDS fields;
    fields.chKind = chKind;
    fields.sFileName = sFileName;
    fields.byFromMajor = byFromMajor;
    fields.byFromMinor = byFromMinor;
    fields.byToMajor = byToMajor;
    fields.byToMinor = byToMinor;
    fields.stDate = stDate;
    fields.RequiredCompat = compat;
    return MakeIndexEntry(fields);
}

tagINDEX_ENTRY MakeJumpEntry(uint8_t byFromMajor, uint8_t byFromMinor, uint8_t byToMajor, uint8_t byToMinor,
                             const std::string& sFileName, const tagVTSYSTEMTIME& stDate)
{
    return MakeRangeEntry(static_cast<char>(INDEX_KIND_JUMP), sFileName, byFromMajor, byFromMinor, byToMajor,
                          byToMinor, stDate);
}

std::string BuildTypeIndex(const tagTYPE_INDEX_FIELDS& fields)
{
    tagINDEX_HEADER header = {fields.dwSignature, 0};
    tagINDEX_INFO info;
    memset(&info, 0, sizeof info);
    info.nUpdateId = fields.nUpdateId;
    info.nRevision = fields.nRevision;
    info.nChecks = static_cast<uint32_t>(fields.checks.size());
    std::string sBytes;
    AppendRecord(sBytes, header);
    AppendRecord(sBytes, info);
    for (const tagINDEX_CHECK_ENTRY& check : fields.checks)
        AppendRecord(sBytes, check);
    for (const tagINDEX_ENTRY& entry : fields.entries)
        AppendRecord(sBytes, entry);
    SetIndexChecksum(sBytes);
    return sBytes;
}

std::string BuildNamedTypeIndex(const std::vector<std::string>& names, uint32_t nChecks, uint32_t dwSignature,
                                uint32_t nUpdateId)
{
    tagTYPE_INDEX_FIELDS fields;
    fields.dwSignature = dwSignature;
    fields.nUpdateId = nUpdateId;
    fields.checks.assign(nChecks, MakeCheckEntry(0, 0));
    for (const std::string& sName : names) {
        tagINDEX_ENTRY_FIELDS entry;
        entry.chKind = 'i';
        entry.sFileName = sName;
        fields.entries.push_back(MakeIndexEntry(entry));
    }
    return BuildTypeIndex(fields);
}

uint32_t IndexByteSum(const std::string& sBytes)
{
    uint32_t dwSum = 0;
    for (size_t i = INDEX_HEADER_SIZE; i < sBytes.size(); ++i)
        dwSum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(sBytes[i])));
    return dwSum;
}

void SetIndexChecksum(std::string& sBytes)
{
    uint32_t dwSum = IndexByteSum(sBytes);
    memcpy(&sBytes[offsetof(tagINDEX_HEADER, dwChecksum)], &dwSum, sizeof dwSum);
}
