// Fuzz target of the client's state file readers: the input is written as both state files of a
// scratch state folder and read back through the file readers and the byte parsers, which must agree,
// never throw, and take back exactly what the client would write for the record they found.
#include <stdlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "runstate.h"
#include "scratch_file.h"

namespace {

constexpr char kInstall[] = "/";  // the install folder whose release is looked up: its real path is itself

// The state text the client writes for an object (as SaveStateFile does).
std::string StateText(const nlohmann::json& j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The cool-down read from the file is the parsed one, and a found one survives being written again.
void CheckCoolDown(const std::string& sBytes)
{
    tagCOOLDOWN fromFile = LoadCoolDown(fuzzfile::ScratchFolder());
    tagCOOLDOWN parsed = ParseCoolDown(sBytes);
    if (fromFile.tNotBefore != parsed.tNotBefore || fromFile.sReason != parsed.sReason)
        abort();
    nlohmann::json k = nlohmann::json::parse(sBytes, nullptr, false);
    bool bTimed = k.is_object() && k.contains("not_before") && k["not_before"].is_number_integer();
    if (!bTimed && (parsed.tNotBefore != 0 || !parsed.sReason.empty()))
        abort();  // a record is only taken with its time
    nlohmann::json j = {{"not_before", static_cast<long long>(parsed.tNotBefore)}, {"reason", parsed.sReason}};
    tagCOOLDOWN again = ParseCoolDown(StateText(j));
    if (again.tNotBefore != parsed.tNotBefore || again.sReason != parsed.sReason)
        abort();
}

// The release read from the file is the parsed one; a refusal says why and records nothing; a found
// release survives being written again.
void CheckRelease(const std::string& sBytes)
{
    const std::string sKey = kInstall;
    uint64_t nFile = 1, nParsed = 1;
    std::string sFileError, sParseError;
    bool bFile = LoadAppliedRelease(fuzzfile::ScratchFolder(), kInstall, nFile, sFileError);
    bool bParsed = ParseAppliedRelease(sBytes, sKey, nParsed, sParseError);
    if (bFile != bParsed || nFile != nParsed)
        abort();
    if (!bParsed && (sParseError.empty() || nParsed != 0))
        abort();
    uint64_t nAgain = 0;
    if (bParsed && (!ParseAppliedRelease(StateText({{sKey, nParsed}}), sKey, nAgain, sParseError) || nAgain != nParsed))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string sBytes(reinterpret_cast<const char*>(pData), nSize);
    fuzzfile::PutScratchFile(CLIENT_STATE_FILE, pData, nSize);
    fuzzfile::PutScratchFile(CLIENT_RELEASES_FILE, pData, nSize);
    CheckCoolDown(sBytes);
    CheckRelease(sBytes);
    return 0;
}
