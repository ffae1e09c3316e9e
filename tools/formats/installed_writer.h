// Writers of the two small installed records: "scanver.cnf" (the installed version record) and
// "enupinfo.dat" (the installed compatibility record behind its signature).
#ifndef INSTALLED_WRITER_H
#define INSTALLED_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vtupdate_api.h"

// Layout of "enupinfo.dat" as the library reads it.
constexpr char ENUPINFO_SIGNATURE[] = "ENGUPD";   // six bytes at offset 0, no terminator
constexpr size_t ENUPINFO_COMPAT_OFFSET = 786;    // the tagCOMPATIBILITY_INFO
constexpr size_t ENUPINFO_SIZE = 792;             // bytes read; reserved bytes are zero

// A version record of the numbers and date.
tagVTVERINFO MakeVerInfo(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate = {});
// The 20 bytes of "scanver.cnf".
std::string BuildScanVer(const tagVTVERINFO& verInfo);
// The 792 bytes of "enupinfo.dat" carrying the record.
std::string BuildEnupInfo(const tagCOMPATIBILITY_INFO& compat);

#endif
