// ARJ archives of engine files for definition file payloads: a writer of the stored method (no
// compression), and compressed archives made by the arj program with their dates made fixed, so
// that the same files always give the same bytes.
#ifndef ARJWRITE_H
#define ARJWRITE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vtupdate_api.h"

// One file of an archive: its bare name and its bytes.
struct tagARJ_MEMBER {
    std::string sName;   // stored name, without a folder part
    std::string sBytes;  // content
};

// The DOS date and time of a date (years before 1980 are taken as 1980).
uint32_t DosTime(const tagVTSYSTEMTIME& stDate);
// A whole archive: main header named sArchiveName, each member stored (method 0) with the date,
// then the end marker. Every header carries its CRC-32.
std::string BuildStoredArj(const std::string& sArchiveName, const std::vector<tagARJ_MEMBER>& members,
                           const tagVTSYSTEMTIME& stDate);
// The same members compressed by the arj program (method 1) in a scratch folder below sWorkFolder;
// its compressed data is wrapped again in headers of our own, dated stDate, so that nothing of the
// machine or the moment of the run reaches the archive. False, with a message in sError, when the
// program is missing or fails.
bool BuildCompressedArj(const std::string& sWorkFolder, const std::vector<tagARJ_MEMBER>& members,
                        const tagVTSYSTEMTIME& stDate, std::string& sArchive, std::string& sError);

#endif
