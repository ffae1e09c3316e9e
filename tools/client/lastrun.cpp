// The last-run record: one JSON object replaced whole after every run.
#include "lastrun.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "durable_file.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxRecordSize = 64 * 1024;  // two short records

Json ToJson(const tagRUN_RECORD& r)
{
    Json j = {{"time", static_cast<long long>(r.tTime)}, {"outcome", r.sOutcome}, {"exit_code", r.nExitCode},
              {"server", r.sServer}, {"version", r.sVersion}, {"release", r.nRelease}};
    // Left out when empty; FromJson then falls back to an empty list.
    if (!r.vSkipped.empty())
        j["skipped"] = r.vSkipped;
    return j;
}

// A record's members, each taken only when it has its type.
tagRUN_RECORD FromJson(const Json& j)
{
    // value() gives its default only for a missing key. A key of an unconvertible type throws, and
    // ParseLastRun then drops all three records, not just this one.
    tagRUN_RECORD r;
    if (!j.is_object())
        return r;
    r.tTime = j.value("time", 0LL) > 0 ? static_cast<time_t>(j.value("time", 0LL)) : 0;
    r.sOutcome = j.value("outcome", std::string());
    r.nExitCode = j.value("exit_code", 0);
    r.sServer = j.value("server", std::string());
    r.sVersion = j.value("version", std::string());
    r.nRelease = j.value("release", static_cast<uint64_t>(0));
    r.vSkipped = j.value("skipped", std::vector<std::string>());
    return r;
}

std::string PathIn(const std::string& sFolder) { return sFolder + "/" + CLIENT_LASTRUN_FILE; }

} // namespace

tagLASTRUN ParseLastRun(const std::string& sBytes)
{
    tagLASTRUN l;
    // The false turns exceptions off for the parse; malformed text comes back as a discarded value
    // instead.
    Json j = Json::parse(sBytes, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return l;
    try {
        l.last = FromJson(j.value("last", Json()));
        l.applied = FromJson(j.value("applied", Json()));
        l.current = FromJson(j.value("current", Json()));
    } catch (const Json::exception&) {
        return tagLASTRUN();  // a member of the wrong type: the record is damaged
    }
    return l;
}

tagLASTRUN LoadLastRun(const std::string& sStateFolder)
{
    std::string sBytes;
    if (ReadUntrustedFile(PathIn(sStateFolder), kMaxRecordSize, sBytes) != ReadStatus::Ok)
        return tagLASTRUN();
    return ParseLastRun(sBytes);
}

bool SaveLastRun(const std::string& sStateFolder, const tagRUN_RECORD& run, std::string& sError)
{
    // Loaded first so that the applied and current records survive a run that sets neither. After
    // an applied run, one with nothing to do and a failed one, applied holds the first, current
    // the second and last the third. An unreadable file starts again from empty records.
    tagLASTRUN l = LoadLastRun(sStateFolder);
    l.last = run;
    if (run.sOutcome == NameOf(Outcome::Applied))
        l.applied = run;
    if (run.sOutcome == NameOf(Outcome::Applied) || run.sOutcome == NameOf(Outcome::NothingToDo))
        l.current = run;
    // ToJson writes an empty record with time 0, which FromJson reads back as no run.
    const Json j = {{"last", ToJson(l.last)}, {"applied", ToJson(l.applied)}, {"current", ToJson(l.current)}};
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // one would throw and lose the record.
    if (ReplaceFile(PathIn(sStateFolder), j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n",
                    UPDATE_MODE_PRIVATE))
        return true;
    sError = "cannot write " + PathIn(sStateFolder) + ": " + strerror(errno);
    return false;
}
