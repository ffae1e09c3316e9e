// Outcome lines, JSON objects and exit codes of the reference host.
#include "outcome.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// One row per outcome: its code, its name and the start of its line.
struct tagOUTCOME_ROW {
    Outcome eOutcome;      // the outcome
    int nExitCode;         // exit code of the process
    const char* pszName;   // short name
    const char* pszLine;   // fixed start of the line
};

// Codes are not row numbers: Applied and Repaired share exit code 0, so from UnsignedTree on the
// code is one below the index (row 10 has code 9, row 20 has code 19).
constexpr tagOUTCOME_ROW kRows[] = {
    {Outcome::Applied, 0, "applied", "update applied"},
    {Outcome::Failed, 1, "failed", "update failed"},
    {Outcome::Usage, 2, "usage", "bad command line"},
    {Outcome::ServerFileBad, 3, "server-file-bad", "a file on the server is missing or invalid"},
    {Outcome::NothingToDo, 4, "nothing-to-do", "nothing to do: no newer update on the server"},
    {Outcome::Refused, 5, "refused",
     "update refused: installed files were altered since the last update; it is rolled back at release"},
    {Outcome::Busy, 6, "busy", "another update is running"},
    {Outcome::Deferred, 7, "deferred", "not contacting the server yet"},
    {Outcome::StaleServer, 8, "stale-server", "the server's files are older than its stamp announced"},
    {Outcome::Repaired, 0, "repaired", "repair done: an interrupted update, if any, was rolled back"},
    {Outcome::UnsignedTree, 9, "unsigned-tree", "update refused: the server's tree is not signed"},
    {Outcome::BadSignature, 10, "bad-signature",
     "update refused: manifest.sig is not a signature of manifest.json by the pinned key"},
    {Outcome::BadManifest, 11, "bad-manifest", "update refused: the signed manifest is not valid"},
    {Outcome::ManifestTooLarge, 12, "manifest-too-large", "update refused: the signed manifest is too large"},
    {Outcome::Expired, 13, "expired", "update refused: the signed manifest has expired"},
    {Outcome::OlderRelease, 14, "older-release",
     "update refused: the server's release is below the one applied to this install folder"},
    {Outcome::NotInManifest, 15, "not-in-manifest", "update refused: a file to fetch is not in the signed manifest"},
    {Outcome::FileTooLong, 16, "file-too-long",
     "update refused: a file is longer than the signed manifest lists; its download was cut off"},
    {Outcome::FileMismatch, 17, "file-mismatch", "update refused: a file does not match the signed manifest"},
    {Outcome::BadKey, 18, "bad-key", "update refused: the pinned public key cannot be read"},
    {Outcome::UnsafeFolder, 19, "unsafe-folder", "refusing an unsafe folder"},
};

// True when the table has one row per outcome, in the enumeration's order, so a row is found by index.
constexpr bool RowsInOrder()
{
    // Evaluated by the compiler through the static_assert below, so a swapped row stops the build
    // and costs nothing at run time.
    for (int i = 0; i < OUTCOME_COUNT; ++i)
        if (static_cast<int>(kRows[i].eOutcome) != i)
            return false;
    return true;
}
// The count is derived from UnsafeFolder, so an outcome added after it must take its place in
// OUTCOME_COUNT, or its row makes this check fail.
static_assert(sizeof kRows / sizeof kRows[0] == OUTCOME_COUNT, "one row per outcome");
static_assert(RowsInOrder(), "rows in the order of the enumeration");

const tagOUTCOME_ROW& RowOf(Outcome e)
{
    int n = static_cast<int>(e);
    // A value outside the enumeration, such as one cast from an integer, gets the Failed row
    // instead of reading past the table.
    return kRows[n >= 0 && n < OUTCOME_COUNT ? n : static_cast<int>(Outcome::Failed)];
}

} // namespace

tagRUN_OUTCOME MakeOutcome(Outcome eOutcome, const std::string& sDetail)
{
    // The other members keep their defaults (not verified, no version, no server), and the caller
    // sets those it knows.
    tagRUN_OUTCOME o;
    o.eOutcome = eOutcome;
    o.sDetail = sDetail;
    return o;
}

std::string UtcText(long long t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmUtc;
    char sz[64];
    // gmtime_r gives null when the year does not fit its int, and strftime gives 0 when the text
    // does not fit sz; both fall back to the plain number. For 86400 the result is "1970-01-02
    // 00:00:00 UTC".
    if (gmtime_r(&tt, &tmUtc) == nullptr || strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S UTC", &tmUtc) == 0)
        return std::to_string(t);
    return sz;
}

int ExitCodeOf(Outcome eOutcome) { return RowOf(eOutcome).nExitCode; }

const char* NameOf(Outcome eOutcome) { return RowOf(eOutcome).pszName; }

std::string OutcomeLine(const tagRUN_OUTCOME& o)
{
    // Parts are appended in a fixed order: version, detail, server, skipped servers. Applied with
    // version 7, no detail, server A and one skipped entry "B: down" gives "update applied,
    // version 7: server A; skipped B: down".
    std::string s = RowOf(o.eOutcome).pszLine;
    // Only an applied update shows its version here; the JSON form carries it for any outcome that
    // has one.
    if (o.eOutcome == Outcome::Applied && !o.sVersion.empty())
        s += ", version " + o.sVersion;
    if (!o.sDetail.empty())
        s += ": " + o.sDetail;
    // The first addition after the fixed text takes a colon and later ones a semicolon, so the
    // separator depends on whether a detail was written.
    if (!o.sServer.empty())
        s += (o.sDetail.empty() ? ": server " : "; server ") + o.sServer;
    for (size_t i = 0; i < o.vSkipped.size(); ++i)
        s += (i == 0 ? "; skipped " : "; ") + o.vSkipped[i];
    return s;
}

std::string OutcomeJson(const tagRUN_OUTCOME& o)
{
    // The message is the complete text line, so detail, server and skipped appear both inside it
    // and as members of their own.
    nlohmann::json j = {{"outcome", NameOf(o.eOutcome)}, {"exit_code", ExitCodeOf(o.eOutcome)},
                        {"message", OutcomeLine(o)}, {"verified", o.bVerified}};
    if (!o.sVersion.empty())
        j["version"] = o.sVersion;
    if (!o.sDetail.empty())
        j["detail"] = o.sDetail;
    if (!o.sServer.empty())
        j["server"] = o.sServer;
    // Once a server is named, skipped is present even as an empty array, so a reader can tell that
    // none was left from a run with one server.
    if (!o.sServer.empty() || !o.vSkipped.empty())
        j["skipped"] = o.vSkipped;
    if (o.nDeltaFiles > 0) {
        j["delta_files"] = o.nDeltaFiles;
        j["delta_bytes_saved"] = o.nDeltaBytesSaved;
    }
    // The default error handler would throw on invalid UTF-8; replace substitutes U+FFFD. Indent
    // -1 keeps the object on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);  // names from a server may be any bytes
}
