// update-mirror: keeps a local mirror of an upstream snapshot tree, verified with a pinned key. One
// line on failure; on success one line with what was transferred.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <exception>

#include "fetch.h"
#include "mirror.h"

namespace {

// Turns the command line into a request and fetch settings, runs one mirror pass and maps its
// result to an exit code. AddOptions binds the parser to a tagMIRROR_COMMAND, parsing fills it,
// and Run then reads it. MirrorSnapshot reports failure as a message string, while exceptions are
// caught in main; both end on standard error with the same code.
constexpr int kExitFailed = 1;  // refused, or a fetch or a write failed; the target's root is as it was
constexpr int kExitUsage = 2;   // a command line that cannot run

struct tagMIRROR_COMMAND {
    tagMIRROR_REQUEST request;   // what to mirror
    tagFETCH_SETTINGS fetch;     // how downloads behave
    bool bQuiet = false;         // no progress
};

// The parser keeps references to the fields of c and writes them during parse, so c must stay
// alive and in place until then. An option left out keeps its field's initial value.
void AddOptions(CLI::App& app, tagMIRROR_COMMAND& c)
{
    tagMIRROR_REQUEST& r = c.request;
    app.add_option("SOURCE", r.sSource, "the upstream snapshot tree: a folder or a file://, http://, https:// URL")
        ->required();
    app.add_option("TARGET", r.sTarget, "the local snapshot tree to keep as its mirror")->required();
    app.add_option("-k,--key", r.sKeyFile, "the public key file the upstream tree is signed with")->required();
    // The range starts at 1, so a count of 0 is a usage error and never reaches the pruning of
    // releases.
    app.add_option("--keep", r.nKeep, "release folders kept (default 3)")->check(CLI::Range(1u, 1000000u));
    app.add_option("--retries", c.fetch.nRetries, "retries in the whole run (default 4)")->check(CLI::NonNegativeNumber);
    app.add_option("--backoff-ms", c.fetch.nBackoffMs, "pause before the first retry (default 1000)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--connect-timeout", c.fetch.nConnectTimeoutSec, "seconds to connect (default 15)")
        ->check(CLI::PositiveNumber);
    app.add_option("--deadline", c.fetch.nDeadlineSec, "seconds for the whole run's downloads (default 1800)")
        ->check(CLI::PositiveNumber);
    app.add_option("--ca-file", c.fetch.sCaFile, "certificate authorities (PEM file) for https");
    app.add_flag("-q,--quiet", c.bQuiet, "no progress on standard error");
}

int Run(const tagMIRROR_COMMAND& c)
{
    std::unique_ptr<IFetchProgress> progress = MakeProgress(c.bQuiet);
    // The fetcher is handed *progress, so progress is declared first and destroyed after it.
    CFetcher fetcher(c.request.sSource, c.fetch, *progress);
    tagMIRROR_REPORT report;
    std::string sError = MirrorSnapshot(c.request, fetcher, report);
    if (!sError.empty()) {
        fprintf(stderr, "update-mirror: %s\n", sError.c_str());
        return kExitFailed;
    }
    printf("mirrored release %llu to %s: fetched %d files (%lld bytes), copied %d files (%lld bytes) locally, "
           "root manifest %lld bytes\n", static_cast<unsigned long long>(report.nRelease), c.request.sTarget.c_str(),
           report.nFetched, report.nFetchedBytes, report.nCopied, report.nCopiedBytes, report.nRootBytes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"update-mirror: keeps a local mirror of an upstream snapshot tree"};
    tagMIRROR_COMMAND c;
    AddOptions(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it must be caught first, or asking for help
        // would return kExitUsage.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; the library's own exit code is dropped in favour of
        // kExitUsage.
        app.exit(e);
        return kExitUsage;
    }
    try {
        return Run(c);
    } catch (const std::exception& e) {
        fprintf(stderr, "update-mirror: unexpected error: %s\n", e.what());
        return kExitFailed;
    }
}
