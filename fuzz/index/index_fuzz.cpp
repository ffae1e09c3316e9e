// Fuzz target of the type index reader and the stamp checks: the input is an index file. It is read
// as it is and, when that changes it, once more with a valid signature (chosen by the first byte)
// and its checksum repaired, so the fuzzer also reaches the check and entry reads behind the open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "index.h"
#include "scratch_file.h"

namespace {

const int kMaxWalk = 1024;   // check entries and entries read per input

// Reads every part of an opened index, checking what the reader promises.
void Walk(CVtIndexFile& index)
{
    unsigned int nChecks = index.GetNoOfChecks();
    tagINDEX_CHECK_ENTRY check;
    for (int i = 0; i < kMaxWalk && static_cast<unsigned int>(i) <= nChecks; ++i)
        if (!index.GetCheckEntry(i, &check))
            break;
    int nCount = index.GetCount();
    tagINDEX_ENTRY entry;
    for (int i = 0; i < kMaxWalk && i <= nCount; ++i) {
        if (!index.GetEntry(i, &entry))
            break;
        if (strnlen(entry.szFileName, INDEX_NAME_SIZE) >= INDEX_NAME_SIZE)
            abort();  // an entry name always ends within its field
        IsSafeIndexEntryName(&entry);
    }
    if (!index.ValidateChecksum())
        abort();  // it opened, so the checksum holds
}

// Opens the file as the planning steps do and walks it.
void ReadAll(const std::string& sPath)
{
    CVtIndexFile index;
    if (index.OpenIndexFileEx(sPath.c_str()))
        Walk(index);
    for (unsigned int nType = INDEX_FILE_TYPE_DBDF; nType <= INDEX_FILE_TYPE_DDDF; ++nType)
        IsThisIndexDatFileEx(sPath.c_str(), nType);
    IsThisIndexBinFileEx(sPath.c_str());
    int bEqual = 0;
    CompareIndexFile(sPath.c_str(), sPath.c_str(), &bEqual);
}

// The input with a valid signature and checksum; empty when it is shorter than a header.
std::string Repaired(const uint8_t* pData, size_t nSize)
{
    if (nSize < INDEX_HEADER_SIZE)
        return std::string();
    std::string s(reinterpret_cast<const char*>(pData), nSize);
    uint32_t dwSignature = IndexSignatureOfFileType(INDEX_FILE_TYPE_DBDF + pData[0] % 3);
    uint32_t dwSum = 0;
    for (size_t i = INDEX_HEADER_SIZE; i < s.size(); ++i)
        dwSum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(s[i])));
    memcpy(&s[0], &dwSignature, 4);
    memcpy(&s[4], &dwSum, 4);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    ReadAll(fuzzfile::PutScratchFile("t.dat", pData, nSize));
    std::string sRepaired = Repaired(pData, nSize);
    if (!sRepaired.empty() && sRepaired.compare(0, std::string::npos, reinterpret_cast<const char*>(pData), nSize) != 0)
        ReadAll(fuzzfile::PutScratchFile("t.dat", sRepaired.data(), sRepaired.size()));
    return 0;
}
