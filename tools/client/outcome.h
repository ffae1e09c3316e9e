// Outcomes of one run of the reference host: the line it prints, the JSON object that --json prints
// in its place, and the exit code of each.
#ifndef OUTCOME_H
#define OUTCOME_H

#include <string>
#include <vector>

// Every way a run can end; each has its own exit code.
enum class Outcome {
    Applied,        // an update was applied                                   exit 0
    Failed,         // the update or the run failed                             exit 1
    Usage,          // the command line was not understood                     exit 2
    ServerFileBad,  // a listed file is missing, empty or invalid on the server exit 3
    NothingToDo,    // nothing newer on the server                             exit 4
    Refused,        // installed files were altered; rolled back at release    exit 5
    Busy,           // another update holds the install folder                 exit 6
    Deferred,       // the server asked to wait; the time is not yet reached   exit 7
    StaleServer,    // the server's files are older than its stamp announced   exit 8
    Repaired,       // repair mode: the updater object was created and released exit 0
    UnsignedTree,   // a key is pinned but the server has no signed manifest    exit 9
    BadSignature,   // the manifest's signature does not verify with the key    exit 10
    BadManifest,    // the signed manifest cannot be read                       exit 11
    ManifestTooLarge,  // the manifest is longer than the fixed bound           exit 12
    Expired,        // the signed manifest has expired                          exit 13
    OlderRelease,   // the release is below the highest one applied             exit 14
    NotInManifest,  // a file to fetch is not listed in the signed manifest     exit 15
    FileTooLong,    // a file grew past its listed size; cut off                exit 16
    FileMismatch,   // a file's size or SHA-256 differs from its listing        exit 17
    BadKey,         // the pinned public key file cannot be read                exit 18
    UnsafeFolder,   // the download or state folder can be changed by others   exit 19
};
// Number of outcomes: every value from Applied to the last one has a row in the outcome table.
constexpr int OUTCOME_COUNT = static_cast<int>(Outcome::UnsafeFolder) + 1;

// The outcome of a run with what the line shows.
struct tagRUN_OUTCOME {
    Outcome eOutcome = Outcome::Failed;  // how the run ended
    std::string sDetail;                 // the file, the reason or the server's words
    std::string sVersion;                // installed definitions version after the run, when known
    bool bVerified = false;              // the files came from a tree signed by the pinned key
    bool bServerFault = false;           // a fetch from the server ended the run: another server may do better
    bool bApplyBegun = false;            // the library began applying: no other server may be tried
    std::string sServer{};               // with several servers: the one used last; "" with one server
    std::vector<std::string> vSkipped{}; // with several servers: each one left, "URL: why"
    int nDeltaFiles = 0;                 // files rebuilt from deltas
    long long nDeltaBytesSaved = 0;      // their listed sizes minus the sizes of their deltas
};

// An outcome with its detail.
tagRUN_OUTCOME MakeOutcome(Outcome eOutcome, const std::string& sDetail = "");
// "YYYY-MM-DD HH:MM:SS UTC" of a time in seconds since 1970, or the number itself when it cannot be shown
// as a date (a time far out of range is never printed as a garbled date).
std::string UtcText(long long t);
// Exit code of an outcome.
int ExitCodeOf(Outcome eOutcome);
// Short name of an outcome ("applied", "nothing-to-do", ...), the "outcome" member of the JSON form.
const char* NameOf(Outcome eOutcome);
// The one line printed for the outcome (no line feed).
std::string OutcomeLine(const tagRUN_OUTCOME& outcome);
// The same as one JSON object on one line: outcome, exit_code, message, version, detail and verified,
// with several servers, server and skipped, and when files came as deltas, delta_files and
// delta_bytes_saved.
std::string OutcomeJson(const tagRUN_OUTCOME& outcome);

#endif
