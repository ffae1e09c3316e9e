// Producer's side of "scanver.cnf" and "enupinfo.dat".
#include "installed_writer.h"

#include <cstring>

// Turns plain records into the bytes of two installed files by copying their in-memory layout, so
// field order and byte order pass straight into the output.
tagVTVERINFO MakeVerInfo(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate)
{
    tagVTVERINFO verInfo;
    memset(&verInfo, 0, sizeof verInfo);
    verInfo.nMajor = nMajor;
    verInfo.nMinor = nMinor;
    verInfo.stDate = stDate;
    // A caller's wReserved would otherwise reach the file, as BuildScanVer copies the whole
    // record.
    verInfo.stDate.wReserved = 0;
    return verInfo;
}

std::string BuildScanVer(const tagVTVERINFO& verInfo)
{
    return std::string(reinterpret_cast<const char*>(&verInfo), sizeof verInfo);
}

std::string BuildEnupInfo(const tagCOMPATIBILITY_INFO& compat)
{
    std::string sBytes(ENUPINFO_SIZE, '\0');
    memcpy(&sBytes[0], ENUPINFO_SIGNATURE, sizeof ENUPINFO_SIGNATURE - 1);
    memcpy(&sBytes[ENUPINFO_COMPAT_OFFSET], &compat, sizeof compat);
    return sBytes;
}
