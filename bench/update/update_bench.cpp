// Whole-update speed: update-client over HTTP from nginx on loopback (started here on a free port, with
// its own prefix) against "rsync -a" of the same engine files into a staging folder, flushed with
// "sync -f" and renamed into place, the two taking turns in the same run. Cases: (a) 200 files of
// 1 MiB, (b) 2,000 files of 4 KiB, and with --large (c) 10,000 files of 4 KiB. Prints the seconds of
// each, the ratio client/rsync of the best runs and the peak resident size of update-client (with its
// fetch child, when started as root).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "quiet_run.h"
#include "tls_server.h"

namespace {

constexpr int kStreamFiles = 250;  // definition files per stream (a stream holds at most 256)

// One size of update.
struct tagCASE {
    const char* pszName;  // label in the output
    int nFiles;           // definition files, one engine file each
    size_t nBytes;        // bytes of each engine file
};

// What one timed run of update-client came to.
struct tagCLIENT_RUN {
    double dSeconds = -1;  // wall-clock seconds, -1 when the run failed
    long nMaxRssKiB = 0;   // peak resident size of the client and its reaped children, KiB
};

typedef std::chrono::steady_clock Clock;

double SecondsSince(const Clock::time_point& t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string Numbered(const char* pszFormat, int i)
{
    char sz[64];
    snprintf(sz, sizeof sz, pszFormat, i);
    return sz;
}

// The files of stream nStream (from 0): definition files from nFirst, one engine file each.
std::string StreamJson(int nStream, int nFirst, int nCount)
{
    std::string s = "{\"id\": " + std::to_string(nStream + 2) + ", \"type\": 2, \"folder\": \"defs/s" +
                    std::to_string(nStream) + "\", \"revision\": 1, \"source\": \"engine\"" +
                    (nStream == 0 ? ", \"connection\": true" : "") + ", \"files\": [";
    for (int i = nFirst; i < nFirst + nCount; ++i)
        s += std::string(i > nFirst ? ",\n" : "\n") + "{\"name\": \"" + Numbered("vd%05d.def", i) +
             "\", \"from\": \"12.00\", \"to\": \"12.09\", \"date\": \"2026-12-01 10:00:00\", \"engine_files\": [\"" +
             Numbered("e%05d.vdb", i) + "\"]}";
    return s + "]}";
}

// A manifest of c.nFiles definition files in streams of kStreamFiles, with the incremental and
// outbreak streams a tree always holds (their sources in "extra", outside the compared files).
std::string ManifestOf(const tagCASE& c)
{
    std::string s = "{\"layout\": \"folders\", \"product\": {\"version\": \"12.05\", \"date\": \"2026-11-01 08:00:00\"},"
                    "\n\"streams\": [";
    for (int nFirst = 0, nStream = 0; nFirst < c.nFiles; nFirst += kStreamFiles, ++nStream)
        s += (nStream ? ",\n" : "\n") + StreamJson(nStream, nFirst, std::min(kStreamFiles, c.nFiles - nFirst));
    return s + "],\n\"incremental\": {\"revision\": 1, \"source\": \"extra\", \"files\": [{\"name\": "
               "\"iu202612_weekly.dat\", \"kind\": \"i\", \"date\": \"2026-12-04 12:00:00\", \"engine_files\": "
               "[\"vinc.vdb\"]}]},\n\"outbreak\": {\"source\": \"extra/outbreak.txt\"}}\n";
}

// Writes the engine files and the manifest of c into dir and publishes the tree into "server" with a
// seeded install in "install0"; false on failure.
bool PublishTree(const CTempDir& dir, const tagCASE& c)
{
    bool bOk = mkdir(dir.Path("engine").c_str(), 0755) == 0 && mkdir(dir.Path("extra").c_str(), 0755) == 0 &&
               WriteBytes(dir.Path("extra/vinc.vdb"), "incremental signatures\n") &&
               WriteBytes(dir.Path("extra/outbreak.txt"), "no outbreak\n") &&
               WriteBytes(dir.Path("manifest.json"), ManifestOf(c));
    for (int i = 0; bOk && i < c.nFiles; ++i)
        bOk = WriteBytes(dir.Path("engine/" + Numbered("e%05d.vdb", i)), NoiseContent(c.nBytes, i));
    struct rusage ru;
    return bOk && RunQuietly({UPDATE_PUBLISH_PATH, "-m", dir.Path("manifest.json"), "-o", dir.Path("server"),
                              "--install", dir.Path("install0"), "--modules", UPDATE_MODULE_DIR}, &ru) == 0;
}

bool Shell(const std::string& sCommand) { return system(sCommand.c_str()) == 0; }

// The client's --parallel, empty for its default.
std::string g_sParallel;

// One whole update of a fresh copy of the seeded install from sUrl, timed from start to exit.
tagCLIENT_RUN TimeClient(const CTempDir& dir, const std::string& sUrl)
{
    tagCLIENT_RUN r;
    if (!Shell("rm -rf '" + dir.Path("install") + "' '" + dir.Path("download") + "' '" + dir.Path("state") +
               "' && cp -a '" + dir.Path("install0") + "' '" + dir.Path("install") + "' && sync"))
        return r;
    struct rusage ru {};
    Clock::time_point t0 = Clock::now();
    std::vector<std::string> vArgs = {UPDATE_CLIENT_PATH, "run", "-i", dir.Path("install"), "-d", dir.Path("download"),
                                      "-s", sUrl, "--state", dir.Path("state"), "-q"};
    if (!g_sParallel.empty())
        vArgs.insert(vArgs.end(), {"--parallel", g_sParallel});
    int nExit = RunQuietly(vArgs, &ru);
    double d = SecondsSince(t0);
    if (nExit != 0) {
        fprintf(stderr, "update-client exited with %d\n", nExit);
        return r;
    }
    r.dSeconds = d;
    r.nMaxRssKiB = ru.ru_maxrss;
    return r;
}

// "rsync -a" of the engine files into a fresh staging folder, "sync -f" of it and its rename into
// place, timed together; -1 on failure.
double TimeRsync(const CTempDir& dir)
{
    const std::string sStaging = dir.Path("staging"), sPlace = dir.Path("synced");
    if (!Shell("rm -rf '" + sStaging + "' '" + sPlace + "' && sync"))
        return -1;
    Clock::time_point t0 = Clock::now();
    if (!Shell("rsync -a '" + dir.Path("engine") + "/' '" + sStaging + "/' && sync -f '" + sStaging + "'") ||
        rename(sStaging.c_str(), sPlace.c_str()) != 0)
        return -1;
    return SecondsSince(t0);
}

// nginx serving dir's "server" folder on a free loopback port; its URL, "" when it did not start.
std::string StartServer(const CTempDir& dir, CNginx& nginx)
{
    const int nPort = FreeLoopbackPort();
    const std::string sServer = "sendfile on; keepalive_requests 100000; server { listen 127.0.0.1:" +
                                std::to_string(nPort) + "; root " + dir.Path("server") + "; }\n";
    return nPort > 0 && nginx.Start(dir.Path("nginx"), sServer, {nPort}) ? "http://127.0.0.1:" + std::to_string(nPort)
                                                                          : "";
}

// Times nRuns of each side of case c, taking turns, and prints them; false on failure.
bool RunCase(const tagCASE& c, int nRuns)
{
    CTempDir dir;
    CNginx nginx;
    chmod(dir.Root().c_str(), 0755);  // the fetch child of a client started as root reads nothing here
    std::string sUrl = PublishTree(dir, c) ? StartServer(dir, nginx) : "";
    if (sUrl.empty())
        return fprintf(stderr, "%s: publishing or nginx failed\n", c.pszName), false;
    double dBestClient = 1e9, dBestRsync = 1e9;
    long nRss = 0;
    for (int i = 0; i < nRuns; ++i) {
        double dRsync = TimeRsync(dir);
        tagCLIENT_RUN r = TimeClient(dir, sUrl);
        if (dRsync < 0 || r.dSeconds < 0)
            return fprintf(stderr, "%s: a run failed\n", c.pszName), false;
        printf("%s run %d: update-client %.3f s (peak RSS %ld KiB), rsync + sync -f + rename %.3f s\n", c.pszName,
               i + 1, r.dSeconds, r.nMaxRssKiB, dRsync);
        dBestClient = std::min(dBestClient, r.dSeconds);
        dBestRsync = std::min(dBestRsync, dRsync);
        nRss = std::max(nRss, r.nMaxRssKiB);
    }
    printf("%s: best update-client %.3f s, best rsync %.3f s, ratio client/rsync %.2f, peak RSS %ld KiB\n",
           c.pszName, dBestClient, dBestRsync, dBestClient / dBestRsync, nRss);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<tagCASE> vCases = {{"(a) 200 x 1 MiB", 200, 1 << 20}, {"(b) 2000 x 4 KiB", 2000, 4096}};
    int nRuns = 3;
    setvbuf(stdout, nullptr, _IOLBF, 0);  // lines in order with the client's warnings on stderr
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--large") == 0)
            vCases.push_back({"(c) 10000 x 4 KiB", 10000, 4096});
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            nRuns = std::max(1, atoi(argv[++i]));
        else if (strcmp(argv[i], "--parallel") == 0 && i + 1 < argc)
            g_sParallel = argv[++i];
        else
            return fprintf(stderr, "usage: %s [--large] [--runs N] [--parallel N]\n", argv[0]), 2;
    }
    printf("update-client runs as %s\n", geteuid() == 0 ? "root (fetching in its unprivileged child)"
                                                        : "the invoking user (fetching in its own process)");
    for (const tagCASE& c : vCases)
        if (!RunCase(c, nRuns))
            return 1;
    return 0;
}
