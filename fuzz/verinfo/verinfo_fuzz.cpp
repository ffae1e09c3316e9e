// Fuzz target of the two small installed records: the input is written as "scanver.cnf" and as
// "enupinfo.dat" of a scratch install folder and read back by the updater object's readers, which
// must take exactly the bytes the formats place where they place them and nothing else.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pathjoin.h"
#include "scratch_file.h"
#include "vtupdate.h"

namespace {

constexpr size_t kVerInfoSize = sizeof(tagVTVERINFO);   // "scanver.cnf" is read whole from its start
constexpr size_t kCompatFileSize = 792;                 // "enupinfo.dat" bytes read
constexpr size_t kCompatOffset = 786;                   // the installed record inside it

// Reads the version record back and checks it against the input.
void CheckVersionRecord(CVTUpdate& update, const uint8_t* pData, size_t nSize)
{
    tagVTVERINFO verInfo;
    memset(&verInfo, 0xA5, sizeof(verInfo));
    int bRead = update.ReadVersionInfo(&verInfo);
    bool bWhole = nSize >= kVerInfoSize;
    bool bNumbered = bWhole && (pData[0] | pData[1] | pData[2] | pData[3]) != 0;
    if (bRead != (bNumbered ? 1 : 0))
        abort();  // read exactly when 20 bytes are there and a version number is not 0
    if (bWhole && memcmp(&verInfo, pData, kVerInfoSize) != 0)
        abort();  // a whole record is taken as it is
    char szVersion[VTUPDATE_PATH_SIZE];
    if (bRead && snprintf(szVersion, sizeof(szVersion), "%d.%02d", verInfo.nMajor, verInfo.nMinor) <= 0)
        abort();
}

// Reads the compatibility record back and checks it against the input.
void CheckCompatRecord(CVTUpdate& update, const uint8_t* pData, size_t nSize)
{
    tagCOMPATIBILITY_INFO compat = {};
    int bRead = update.ReadCompatibilityInfo(&compat);
    bool bValid = nSize >= kCompatFileSize && memcmp(pData, "ENGUPD", 6) == 0;
    if (bRead != (bValid ? 1 : 0))
        abort();  // read exactly when the signature and all 792 bytes are there
    if (bRead && memcmp(&compat, pData + kCompatOffset, sizeof(compat)) != 0)
        abort();  // the record is the last six bytes read
    update.m_bCompatKnown = bRead;
    update.m_CompatInfo = compat;
    if (update.CheckCompatibility(&compat, &compat) != 1)
        abort();  // an installation meets its own record
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzzfile::PutScratchFile("scanver.cnf", pData, nSize);
    fuzzfile::PutScratchFile("enupinfo.dat", pData, nSize);
    CVTUpdate update;
    if (!JoinPath(update.m_szInstallFolder, sizeof(update.m_szInstallFolder), fuzzfile::ScratchFolder(), ""))
        abort();
    CheckVersionRecord(update, pData, nSize);
    CheckCompatRecord(update, pData, nSize);
    return 0;
}
