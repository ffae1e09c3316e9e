// Fixtures of the archive reader suites: temporary folders, archives made by the arj program or
// assembled byte by byte, and extraction through "arjsdk.so" loaded as the library loads it.
#ifndef HELPER_ARJFIXTURE_H
#define HELPER_ARJFIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "arjsdk_api.h"
#include "file_helpers.h"

// nSize bytes alternating compressible text and random runs, seeded by nSeed.
std::string MixedContent(size_t nSize, unsigned nSeed);
// nSize pseudo-random bytes seeded by nSeed.
std::string RandomContent(size_t nSize, unsigned nSeed);


// One ExtractNext call: its result, the stored name, and what the output path holds afterwards.
struct tagEXTRACTED {
    int nResult;          // ExtractNext's result
    std::string sName;    // the stored-name buffer up to its first NUL
    bool bFileLeft;       // whether the output path exists after the call
    std::string sBytes;   // content of the output path when it exists
};

// An archive reader module ("arjsdk.so" from the build's module folder by default), loaded once per
// process and path with dlopen.
class CArjModule {
public:
    // The loaded module; aborts the test binary when it cannot be loaded.
    static CArjModule& Get();
    // The module at sPath (a test build of the reader), loaded at the first call for that path.
    static CArjModule& Get(const std::string& sPath);
    // A new reader object (never null).
    IArjSdk* Create() const;
    void Delete(IArjSdk* pObject) const { m_pfnDelete(pObject); }

private:
    explicit CArjModule(const std::string& sPath);
    PFN_CREATE_ARJSDK_OBJECT m_pfnCreate;  // "CreateArjSdkObject"
    PFN_DELETE_ARJSDK_OBJECT m_pfnDelete;  // "DeleteArjSdkObject"
};

// Opens sArchive with a new object of the module and calls ExtractNext until it returns other than
// 1, each time into a fresh path "outN" of sOutFolder; an archive that does not open yields nothing.
std::vector<tagEXTRACTED> ExtractAll(const std::string& sArchive, const std::string& sOutFolder,
                                     CArjModule& module = CArjModule::Get());

// Position of one header and its data in an archive's bytes.
struct tagARJ_ENTRY_POS {
    size_t nHeader;    // offset of the header id
    size_t nBasic;     // offset of the basic header (after id and size)
    size_t nBasicSize; // bytes of the basic header
    size_t nData;      // offset of the entry data
    size_t nCompSize;  // bytes of entry data
    int nMethod;       // compression method field
};
// The main header (first) and every local header, up to the end marker or the first header that
// does not fit in sArchive.
std::vector<tagARJ_ENTRY_POS> WalkArj(const std::string& sArchive);
// Offsets of fields in a basic header.
enum { ARJ_OFF_COMP_SIZE = 12, ARJ_OFF_ORIG_SIZE = 16 };
// Adds nDelta to the 32-bit field at nField of the basic header of e and stores the basic
// header's CRC-32 again, so the header stays valid but lies.
void AdjustHeaderField(std::string& sArchive, const tagARJ_ENTRY_POS& e, size_t nField, int32_t nDelta);

// Fields of a hand-assembled header.
struct tagARJ_ENTRY_DESC {
    uint8_t byFlags = 0;        // header flags
    uint8_t byMethod = 0;       // compression method
    uint8_t byFileType = 0;     // 0 binary, 2 main header, 3 directory
    std::string sName;          // stored name
    std::string sData;          // entry data, written as stored
    uint32_t dwOrigSize = 0;    // original size field
    uint32_t dwCrc = 0;         // CRC-32 field of the decoded data
    std::vector<std::string> vExtended; // extended headers, each written with its CRC-32
};
// Standard CRC-32 of sBytes.
uint32_t TestCrc32(const std::string& sBytes);
// A header with its CRC-32 and extended headers, followed by the data; the main header when
// byFileType is 2.
std::string ArjHeaderBytes(const tagARJ_ENTRY_DESC& desc);
// A stored entry of sData named sName with correct sizes and CRC-32.
tagARJ_ENTRY_DESC StoredEntry(const std::string& sName, const std::string& sData);
// A method 1 entry whose every table has one symbol, so that no symbol costs a bit: one literal
// 'A', then nMatches matches of 256 bytes one byte back, in blocks of at most 65535 symbols. A few
// bytes claim 1 + 256 * nMatches bytes of output; the CRC-32 field is right up to 64 MiB of output.
tagARJ_ENTRY_DESC HugeClaimEntry(const std::string& sName, uint32_t nMatches);
// Main header, the entries, and the end-of-archive marker.
std::string ArjArchiveBytes(const std::vector<tagARJ_ENTRY_DESC>& vEntries, uint8_t byMainFlags = 0);

#endif
