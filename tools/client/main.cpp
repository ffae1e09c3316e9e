// update-client: the reference host. Holds the install folder's lock, then the checked download folder
// with a private folder of the run inside it, honours a recorded cool-down, runs one update (or a
// repair) and prints one outcome line, or one JSON object with --json.
#include <errno.h>
#include <exception>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <vector>

#include "config.h"
#include "download_folder.h"
#include "log.h"
#include "hooks.h"
#include "lastrun.h"
#include "log_events.h"
#include "mirrors.h"
#include "runstate.h"
#include "sandbox.h"
#include "stageloop.h"
#include "state_folder.h"
#include "status.h"
#include "update_config.h"

namespace {

// The command line of one invocation.
struct tagCOMMAND {
    std::string sMode = "run";      // "run" or "repair"
    tagRUN_OPTIONS run;             // the run's folders, server, factory arguments and downloads
    bool bJson = false;             // print the outcome as JSON
    bool bQuiet = false;            // no progress on standard error
    bool bIgnoreCoolDown = false;   // contact the server even when a cool-down is recorded
    std::string sStateRoot = DEFAULT_STATE_FOLDER;  // the state folder (--state)
    std::string sLogFormat = "auto";                // how event lines on standard error look (--log-format)
    tagHOOKS hooks;                                 // commands run once the outcome is known
};

// The hooks: commands (a program's absolute path and its arguments, no shell) and their limits.
void AddHookOptions(CLI::App& app, tagHOOKS& h)
{
    app.add_option("--on-update", h.vOnUpdate, "command run after an update was applied")->expected(-1);
    app.add_option("--on-error", h.vOnError, "command run after a run that ended in a fault")->expected(-1);
    app.add_option("--on-outdated", h.vOnOutdated, "command run when no run left the folder current for too long")
        ->expected(-1);
    app.add_option("--outdated-age", h.nOutdatedSec, "seconds after which the install folder counts as outdated")
        ->check(CLI::Range(1L, 315360000L));
    app.add_option("--hook-timeout", h.nTimeoutSec, "seconds a hook may run before it is killed")
        ->check(CLI::Range(1L, 86400L));
}

// Bounds of the downloads: waits, the run's deadline, sizes, slow transfers; TLS and proxy.
void AddDownloadBounds(CLI::App& app, tagFETCH_SETTINGS& f)
{
    app.add_option("--max-cooldown", f.nMaxCooldownSec, "longest wait a server may ask for, seconds (default 86400)")
        ->check(CLI::Range(1L, 31536000L));
    app.add_option("--parallel", f.nParallel, "files of one listing fetched at once (default 4; 1: one after the other)")
        ->check(CLI::Range(1, 64));
    app.add_option("--deadline", f.nDeadlineSec, "seconds for all downloads of the run (default 1800)")
        ->check(CLI::Range(1L, 604800L));
    app.add_option("--low-speed-limit", f.nLowSpeedLimit, "bytes a second below which a transfer is too slow")
        ->check(CLI::Range(0L, 1L << 30));
    app.add_option("--low-speed-time", f.nLowSpeedTimeSec, "seconds a transfer may stay too slow before it is cut")
        ->check(CLI::Range(1L, 86400L));
    app.add_option("--max-file-size", f.nMaxFileSize, "largest definition file without a pinned key, bytes")
        ->check(CLI::Range(1LL, 1LL << 40));
    app.add_option("--free-space-margin", f.nFreeSpaceMargin, "free bytes a download leaves in the download folder")
        ->check(CLI::Range(0LL, 1LL << 50));
    app.add_option("--cacert", f.sCaFile, "PEM file of the certificate authorities to trust");
    app.add_option("--capath", f.sCaPath, "folder of hashed certificate authority files to trust");
    app.add_option("--proxy", f.sProxy, "proxy URL (default: http_proxy, https_proxy, ALL_PROXY, no_proxy)");
}

constexpr mode_t kDownloadFolderMode = 0755;  // a download folder made when missing: only this user writes

void AddOptions(CLI::App& app, tagCOMMAND& c)
{
    tagRUN_OPTIONS& r = c.run;
    app.add_option("mode", c.sMode, "run (default), repair or status")
        ->check(CLI::IsMember({"run", "repair", "status"}));
    app.add_option("-i,--install", r.sInstallFolder, "install folder of the product")->required();
    app.add_option("-d,--download", r.sDownloadFolder, "download folder (default for repair: the install folder)");
    app.add_option("-s,--server,--servers", r.vServers,
                   "update server: a folder, or a file://, http:// or https:// URL; given again for mirrors, "
                   "tried in order")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-b,--backup", r.sBackupFolder, "copy the applied update into this existing folder");
    app.add_option("--state", c.sStateRoot, "state folder (default: " + std::string(DEFAULT_STATE_FOLDER) + ")");
    app.add_option("--key", r.sPublicKey, "pinned public key file (default: update.pub in the install folder)");
    app.add_flag("--flat{1}", r.nFlatLayout, "flat layout: every file is fetched from the server's root");
    app.add_flag("--path-source{1}", r.nPathSource, "the source is a local path (plans every stream in full)");
    app.add_flag("--full{1}", r.nFullUpdate, "full update: plan every stream in full, no folders");
    app.add_flag("--notify-engine{1}", r.nNotifyEngine, "hand the applied update to the scanner engine");
    app.add_option("--connect-timeout", r.fetch.nConnectTimeoutSec, "seconds to connect")->check(CLI::PositiveNumber);
    app.add_option("--timeout", r.fetch.nTransferTimeoutSec, "seconds for one transfer")->check(CLI::PositiveNumber);
    app.add_option("--retries", r.fetch.nRetries, "retries in the whole run")->check(CLI::Range(0, 100));
    app.add_option("--backoff-ms", r.fetch.nBackoffMs, "first pause before a retry, doubled each time")
        ->check(CLI::Range(0L, 600000L));
    app.add_option("--backoff-max-ms", r.fetch.nBackoffMaxMs, "longest pause before a retry")
        ->check(CLI::Range(0L, 3600000L));
    AddDownloadBounds(app, r.fetch);
    app.add_option("--cache-size", r.deltas.nCacheBytes,
                   "bytes of applied definition files kept as bases of deltas (default 256 MiB, 0: none)")
        ->check(CLI::Range(uint64_t(0), uint64_t(1) << 50));
    app.add_flag("--no-deltas", r.deltas.bNoDeltas, "fetch whole files only");
    app.add_option("--fetch-user", r.fetch.sFetchUser, "started as root: the user downloads run as")
        ->check(CLI::Validator(FetchUserProblem, "USER"));
    app.add_flag("--ignore-cooldown", c.bIgnoreCoolDown, "contact the server although it asked to wait");
    app.add_flag("--json", c.bJson, "print the outcome as one JSON object");
    app.add_flag("-q,--quiet", c.bQuiet, "no progress output");
    app.add_option("--log-format", c.sLogFormat, "event lines on standard error: auto, plain, journal or json")
        ->check(CLI::IsMember({"auto", "plain", "journal", "json"}));
    AddHookOptions(app, c.hooks);
}

int Report(const tagCOMMAND& c, const tagRUN_OUTCOME& o)
{
    printf("%s\n", c.bJson ? OutcomeJson(o).c_str() : OutcomeLine(o).c_str());
    fflush(stdout);
    return ExitCodeOf(o.eOutcome);
}

tagRUN_OUTCOME Simple(Outcome e, const std::string& sDetail) { return MakeOutcome(e, sDetail); }

// How the refused folder stands to the given one, for the line: "" when it is that folder.
std::string RefusedPart(const std::string& sGiven, const std::string& sRefused)
{
    if (sRefused == sGiven)
        return "";
    char* p = realpath(sGiven.c_str(), nullptr);
    bool bAbove = sRefused == "/" || (p != nullptr && std::string(p).rfind(sRefused + "/", 0) == 0);
    free(p);
    return (bAbove ? ": the folder above it " : ": its folder for this install folder ") + sRefused;
}

tagRUN_OUTCOME UnsafeFolder(const char* pszRole, const std::string& sGiven, const tagFOLDER_CHECK& check)
{
    std::string sAbove = RefusedPart(sGiven, check.sFolder);
    return Simple(Outcome::UnsafeFolder,
                  std::string("the ") + pszRole + " folder " + sGiven + sAbove + ": " + check.sWhy);
}

// Checks the download folder (made first when bMake) and holds it in d, its lock taken unless the
// install folder's lock is the same; sReal is its resolved path. False with the end of the run.
bool HoldDownload(const tagRUN_OPTIONS& r, bool bMake, CDownloadFolder& d, std::string& sReal, tagRUN_OUTCOME& end)
{
    const std::string& sFolder = r.sDownloadFolder;
    if (bMake && mkdir(sFolder.c_str(), kDownloadFolderMode) != 0 && errno != EEXIST) {
        end = Simple(Outcome::Failed, "cannot make the download folder " + sFolder + ": " + strerror(errno));
        return false;
    }
    tagFOLDER_CHECK check = CheckFolderChain(sFolder);
    if (!check.Safe()) {
        end = UnsafeFolder("download", sFolder, check);
        return false;
    }
    std::string sError;
    LockResult e = d.Hold(check.sReal, SameFolder(check.sReal, r.sInstallFolder), sError);
    if (e != LockResult::Held)
        end = e == LockResult::Busy ? Simple(Outcome::Busy, "") : Simple(Outcome::Failed, sError);
    sReal = check.sReal;
    return e == LockResult::Held;
}

// The folders of a run: the download folder held with the run's private folder, which r then names
// as its download folder, and the install folder's state folder in r. False with the end of the run.
bool OpenRunFolders(const tagCOMMAND& c, CDownloadFolder& d, tagRUN_OPTIONS& r, tagRUN_OUTCOME& end)
{
    std::string sReal, sError;
    if (!HoldDownload(r, true, d, sReal, end))
        return false;
    tagFOLDER_CHECK state = OpenStateFolder(c.sStateRoot, r.sInstallFolder, r.sStateFolder, sError);
    if (!state.Safe()) {
        end = UnsafeFolder("state", c.sStateRoot, state);
        return false;
    }
    if (r.sStateFolder.empty() || !d.MakePrivate(sError)) {
        end = Simple(Outcome::Failed, sError);
        return false;
    }
    if (!CarryOverRelease(sReal, r.sStateFolder, r.sInstallFolder, sError))
        LogLine(LogSeverity::Warning,
                "update-client: the old record of applied releases is not carried over: " + sError);
    r.sDownloadFolder = d.Private();
    return true;
}

// After the update: records the server's request to wait, or clears the one that was recorded.
void RecordCoolDown(const std::string& sStateFolder, const tagCOOLDOWN& was, time_t tNotBefore, tagRUN_OUTCOME& o)
{
    std::string sError;
    if (o.eOutcome == Outcome::Deferred) {
        if (!SaveCoolDown(sStateFolder, {tNotBefore, o.sDetail}, sError))
            LogLine(LogSeverity::Error, sError);
        o.sDetail += ": not asking again before " + UtcText(tNotBefore);
    } else if (was.tNotBefore != 0 && !ClearCoolDown(sStateFolder)) {
        LogLine(LogSeverity::Warning, "cannot remove the cool-down state file");
    }
}

// The cool-down, then the update, then the new cool-down, in the run's folders: one server.
tagRUN_OUTCOME RunOneServer(const tagCOMMAND& c, const tagRUN_OPTIONS& r)
{
    tagCOOLDOWN cool = LoadCoolDown(r.sStateFolder);
    const time_t tNow = time(nullptr);
    if (cool.tNotBefore > tNow + r.fetch.nMaxCooldownSec)
        LogLine(LogSeverity::Warning,
                "ignoring the recorded wait: it lies further ahead than the longest cool-down (damaged)");
    else if (!c.bIgnoreCoolDown && cool.tNotBefore > tNow)
        return Simple(Outcome::Deferred, "the server asked to wait until " + UtcText(cool.tNotBefore) +
                                             (cool.sReason.empty() ? "" : " (" + cool.sReason + ")"));
    std::unique_ptr<IFetchProgress> progress = MakeLogProgress(c.bQuiet);
    time_t tNotBefore = 0;
    tagRUN_OUTCOME o = RunUpdate(r, *progress, tNotBefore);
    RecordCoolDown(r.sStateFolder, cool, tNotBefore, o);
    return o;
}

// The same over several servers, each with its own cool-down.
tagRUN_OUTCOME RunServers(const tagCOMMAND& c, const tagRUN_OPTIONS& r)
{
    std::map<std::string, tagCOOLDOWN> cool = LoadServerCoolDowns(r.sStateFolder, r.vServers.front());
    std::unique_ptr<IFetchProgress> progress = MakeLogProgress(c.bQuiet);
    time_t tNotBefore = 0;
    tagRUN_OUTCOME o = RunMirrored(r, *progress, cool, c.bIgnoreCoolDown, tNotBefore);
    std::string sError;
    if (!SaveServerCoolDowns(r.sStateFolder, cool, sError))
        LogLine(LogSeverity::Error, sError);
    if (o.eOutcome == Outcome::Deferred && !o.sServer.empty())
        o.sDetail += ": not asking again before " + UtcText(tNotBefore);
    return o;
}

tagRUN_OUTCOME RunInFolders(const tagCOMMAND& c, const tagRUN_OPTIONS& r)
{
    return r.vServers.size() > 1 ? RunServers(c, r) : RunOneServer(c, r);
}

// Records the run's end in the state folder for status; a failure is one line on standard error.
void RecordLastRun(const tagRUN_OPTIONS& r, const tagRUN_OUTCOME& o)
{
    tagRUN_RECORD run{time(nullptr), NameOf(o.eOutcome), ExitCodeOf(o.eOutcome), o.sServer.empty() ? r.sServer : o.sServer,
                      o.sVersion, 0, o.vSkipped};
    uint64_t nRelease = 0;
    std::string sError;
    if (o.eOutcome == Outcome::Applied && o.bVerified &&
        LoadAppliedRelease(r.sStateFolder, r.sInstallFolder, nRelease, sError))
        run.nRelease = nRelease;
    if (!SaveLastRun(r.sStateFolder, run, sError))
        LogLine(LogSeverity::Warning, sError);
}

// The run proper, under the lock: the folders, then the run in them, then its record.
tagRUN_OUTCOME RunLocked(const tagCOMMAND& c)
{
    CDownloadFolder download;
    tagRUN_OPTIONS r = c.run;
    tagRUN_OUTCOME o;
    if (!OpenRunFolders(c, download, r, o)) {
        const time_t tNow = time(nullptr);  // no state to judge the age by: not outdated
        RunHooks(c.hooks, o.eOutcome, {NameOf(o.eOutcome), ExitCodeOf(o.eOutcome), "", r.sInstallFolder}, tNow, tNow);
        return o;
    }
    o = RunInFolders(c, r);
    RecordLastRun(r, o);
    RunHooks(c.hooks, o.eOutcome, {NameOf(o.eOutcome), ExitCodeOf(o.eOutcome), o.sVersion, r.sInstallFolder},
             LoadLastRun(r.sStateFolder).current.tTime, time(nullptr));
    return o;
}

// Repair under the lock: an existing download folder is checked, held and swept of what killed runs
// left, then the updater object is created and released.
tagRUN_OUTCOME RepairLocked(const tagCOMMAND& c)
{
    CDownloadFolder download;
    std::string sReal;
    tagRUN_OUTCOME o;
    struct stat st;
    bool bMissing = lstat(c.run.sDownloadFolder.c_str(), &st) != 0 && errno == ENOENT;
    if (!bMissing && !HoldDownload(c.run, false, download, sReal, o))
        return o;
    return RunRepair(c.run);
}

// Prints the install folder's status; reads only, takes no lock and contacts no server.
int ShowStatus(const tagCOMMAND& c)
{
    tagINSTALL_STATUS s = CollectStatus(c.run.sInstallFolder, c.sStateRoot, c.run.sPublicKey);
    const time_t tNow = time(nullptr);
    printf("%s", c.bJson ? (StatusJson(s, tNow) + "\n").c_str() : StatusText(s, tNow).c_str());
    fflush(stdout);
    return 0;
}

// Takes the install folder's lock and runs the chosen mode under it.
int RunCommand(const tagCOMMAND& c)
{
    if (c.sMode == "status")
        return ShowStatus(c);
    CInstallLock lock;
    std::string sError;
    CInstallLock::Result eLock = lock.Acquire(c.run.sInstallFolder, sError);
    if (eLock != CInstallLock::Result::Held)
        return Report(c, eLock == CInstallLock::Result::Busy ? Simple(Outcome::Busy, "")
                                                             : Simple(Outcome::Failed, sError));
    return Report(c, c.sMode == "repair" ? RepairLocked(c) : RunLocked(c));
}

// One run of the invocation: its defaults and checks, then the command under the locks.
int RunOne(tagCOMMAND& c)
{
    if (c.run.sDownloadFolder.empty() && c.sMode == "repair")
        c.run.sDownloadFolder = c.run.sInstallFolder;
    bool bNoServer = c.run.vServers.empty() ||
                     std::any_of(c.run.vServers.begin(), c.run.vServers.end(), [](const std::string& s) { return s.empty(); });
    if (c.sMode == "run" && (c.run.sDownloadFolder.empty() || bNoServer))
        return Report(c, Simple(Outcome::Usage, "--download and --server are required to run an update"));
    c.run.sServer = c.run.vServers.empty() ? "" : c.run.vServers.front();
    try {
        return RunCommand(c);
    } catch (const std::exception& e) {
        return Report(c, Simple(Outcome::Failed, std::string("unexpected error: ") + e.what()));
    }
}

// The exit code of several runs: the first fault's; else 0 when one applied; else the first run's.
int CombinedExit(const std::vector<int>& codes)
{
    for (int n : codes)
        if (n != ExitCodeOf(Outcome::Applied) && n != ExitCodeOf(Outcome::NothingToDo) &&
            n != ExitCodeOf(Outcome::Deferred))
            return n;
    for (int n : codes)
        if (n == ExitCodeOf(Outcome::Applied))
            return n;
    return codes.empty() ? ExitCodeOf(Outcome::Usage) : codes.front();
}

// Event lines in the first run's format (one format for the whole invocation).
void SetUpLog(const tagCOMMAND& c)
{
    LogFormat eFormat = LogFormat::Auto;
    ParseLogFormat(c.sLogFormat, eFormat);
    SetLogFormat(ResolveLogFormat(eFormat, STDERR_FILENO, getenv("JOURNAL_STREAM")));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<tagCOMMAND> runs;
    std::string sMessage;
    ConfigParse eParse = ConfigParse::Usage;
    try {
        eParse = ParseRuns<tagCOMMAND>(argc, argv, AddOptions, runs, sMessage);
    } catch (const std::exception& e) {
        sMessage = e.what();
    }
    if (eParse == ConfigParse::Help) {
        printf("%s", sMessage.c_str());
        return 0;
    }
    if (eParse != ConfigParse::Ok || runs.empty()) {
        fprintf(stderr, "%s\n", sMessage.c_str());
        return ExitCodeOf(Outcome::Usage);
    }
    SetUpLog(runs.front());
    std::vector<int> codes;
    for (tagCOMMAND& c : runs)
        codes.push_back(RunOne(c));
    return CombinedExit(codes);
}
