// Deltas on the wire: signed snapshot updates by update-client from nginx on loopback (started here on
// a free port, with its own prefix), once with deltas from its cache of applied files and once with
// --no-deltas, against "rsync -a --no-whole-file --stats" of the same engine files into a copy of the
// previous ones. Bytes are nginx's $body_bytes_sent of the update's requests, and rsync's "Total bytes
// sent" plus "Total bytes received". Cases: (a) 4 KiB changed in one engine file of 1 MiB among 200,
// with stored and with compressed payloads; (b) thirty daily releases of one engine file (8 MiB by
// default, --size-mib N; at most about 110 so that the grown file stays within half the delta window at
// UPDATE_DELTA_WINDOW_LOG 28) each adding 0.5% new content. nginx serves the tree with the README's
// settings: the signed manifest and the type indexes gzip-encoded. Each side of (a) is the fastest of
// --runs N (default 3) from the same start; (b) sums one run of each update.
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

typedef std::chrono::steady_clock Clock;

// Bytes and seconds of one side of one update.
struct tagCOST {
    long long nBytes = 0;      // bytes on the wire
    long long nManifest = 0;   // of them, the signed manifest's (manifest.json and manifest.sig)
    long long nDeltaFiles = 0; // of them, the delta files'
    long long nIndexes = 0;    // of them, the type indexes'
    double dSeconds = 0;       // wall-clock seconds
    void Add(const tagCOST& c)
    {
        nBytes += c.nBytes;
        nManifest += c.nManifest;
        nDeltaFiles += c.nDeltaFiles;
        nIndexes += c.nIndexes;
        dSeconds += c.dSeconds;
    }
};

// The three sides of a case.
struct tagSIDES {
    tagCOST deltas;  // update-client with deltas
    tagCOST whole;   // update-client --no-deltas
    tagCOST rsync;   // rsync of the engine files
};

double SecondsSince(const Clock::time_point& t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool EndsWith(const std::string& s, const char* pszTail)
{
    const size_t n = strlen(pszTail);
    return s.size() >= n && s.compare(s.size() - n, n, pszTail) == 0;
}

bool Shell(const std::string& sCommand) { return system(sCommand.c_str()) == 0; }

// Text that compresses about as well as a signature database: lines of hexadecimal words.
std::string Content(size_t nSize, unsigned nSeed)
{
    std::string s;
    s.reserve(nSize + 32);
    char sz[32];
    for (unsigned n = nSeed * 2654435761u + 7; s.size() < nSize;) {
        n = n * 1103515245u + 12345u;
        snprintf(sz, sizeof sz, "sig %04x %08x\n", n >> 20, n * 2246822519u);
        s += sz;
    }
    s.resize(nSize);
    return s;
}

// One definition file of the benchmark's stream.
std::string FileJson(int i, int nDay, bool bCompress)
{
    char sz[256];
    snprintf(sz, sizeof sz, "{\"name\": \"vd%05d.def\", \"from\": \"12.00\", \"to\": \"12.09\", \"date\": "
             "\"2026-12-%02d 10:00:00\"%s, \"engine_files\": [\"e%05d.vdb\"]}", i, nDay,
             bCompress ? ", \"compress\": true" : "", i);
    return sz;
}

// A manifest of nFiles definition files in one stream, file i dated day vDays[i] of December.
std::string ManifestOf(const std::vector<int>& vDays, bool bCompress)
{
    std::string s = "{\"layout\": \"folders\", \"product\": {\"version\": \"12.05\", \"date\": \"2026-11-01 08:00:00\"},"
                    "\n\"streams\": [{\"id\": 2, \"type\": 2, \"folder\": \"defs/s0\", \"revision\": 1, \"source\": "
                    "\"engine\", \"connection\": true, \"files\": [";
    for (size_t i = 0; i < vDays.size(); ++i)
        s += (i ? ",\n" : "\n") + FileJson(static_cast<int>(i), vDays[i], bCompress);
    return s + "]}],\n\"incremental\": {\"revision\": 1, \"source\": \"extra\", \"files\": [{\"name\": "
               "\"iu202612_weekly.dat\", \"kind\": \"i\", \"date\": \"2026-12-01 12:00:00\", \"engine_files\": "
               "[\"vinc.vdb\"]}]},\n\"outbreak\": {\"source\": \"extra/outbreak.txt\"}}\n";
}

std::string EngineName(int i)
{
    char sz[32];
    snprintf(sz, sizeof sz, "e%05d.vdb", i);
    return sz;
}

// The README's server settings for a tree: the signed manifest (JSON) and the type indexes go gzip-encoded
// to clients that ask for it; definition files, stamps, signatures and deltas go as they are.
constexpr char kTreeTypes[] = "types { application/json json; }\ndefault_type application/octet-stream;\n"
                              "gzip on; gzip_comp_level 6; gzip_vary on;\n"
                              "gzip_types application/json application/x-update-index;\n";
constexpr char kIndexLocation[] = "location ~ index\\.dat$ { types { } default_type application/x-update-index; }\n";

// One benchmark tree: engine files, keys, the snapshot server, nginx and the clients' folders.
class CBench {
public:
    bool Open();
    bool Publish(int nRelease, const std::vector<int>& vDays, bool bCompress);
    tagCOST Client(const std::string& sInstall, bool bDeltas);
    tagCOST Rsync();
    bool Keep();
    bool Restore();
    const CTempDir& Dir() const { return m_dir; }

private:
    tagCOST LoggedBytes() const;

    CTempDir m_dir;
    CNginx m_nginx;
    std::string m_sUrl;
};

bool CBench::Open()
{
    chmod(m_dir.Root().c_str(), 0755);  // the fetch child of a client started as root reads the tree
    const int nPort = FreeLoopbackPort();
    const std::string sServer = "log_format bytes '$body_bytes_sent $uri';\nsendfile on; keepalive_requests 100000;\n" +
                                std::string(kTreeTypes) + "server { listen 127.0.0.1:" + std::to_string(nPort) +
                                "; root " + m_dir.Path("server") + "; access_log " + m_dir.Path("nginx/bytes.log") +
                                " bytes;\n" + kIndexLocation + "}\n";
    m_sUrl = "http://127.0.0.1:" + std::to_string(nPort);
    return mkdir(m_dir.Path("engine").c_str(), 0755) == 0 && mkdir(m_dir.Path("extra").c_str(), 0755) == 0 &&
           mkdir(m_dir.Path("keys").c_str(), 0700) == 0 && mkdir(m_dir.Path("server").c_str(), 0755) == 0 &&
           WriteBytes(m_dir.Path("extra/vinc.vdb"), "incremental signatures\n") &&
           WriteBytes(m_dir.Path("extra/outbreak.txt"), "no outbreak\n") &&
           RunQuietly({UPDATE_PUBLISH_PATH, "keygen", "--secret", m_dir.Path("keys/update.key"), "--public",
                m_dir.Path("keys/update.pub")}) == 0 &&
           nPort > 0 && m_nginx.Start(m_dir.Path("nginx"), sServer, {nPort});
}

// Publishes the engine files as snapshot release nRelease with deltas from the release before; the
// first release also seeds "install0".
bool CBench::Publish(int nRelease, const std::vector<int>& vDays, bool bCompress)
{
    std::vector<std::string> v = {UPDATE_PUBLISH_PATH, "-m", m_dir.Path("manifest.json"), "-o", m_dir.Path("server"),
                                  "--snapshots", "--key", m_dir.Path("keys/update.key"), "--release",
                                  std::to_string(nRelease), "--published", "2026-12-01 00:00:00", "--expires",
                                  "2099-01-01 00:00:00", "--deltas", "1"};
    if (nRelease == 1)
        v.insert(v.end(), {"--install", m_dir.Path("install0"), "--modules", UPDATE_MODULE_DIR});
    return WriteBytes(m_dir.Path("manifest.json"), ManifestOf(vDays, bCompress)) && RunQuietly(v) == 0;
}

// The bytes nginx sent so far, split by kind of file.
tagCOST CBench::LoggedBytes() const
{
    tagCOST c;
    FILE* p = fopen(m_dir.Path("nginx/bytes.log").c_str(), "r");
    char szUri[1024];
    for (long long n = 0; p != nullptr && fscanf(p, "%lld %1023s", &n, szUri) == 2;) {
        const std::string sUri = szUri;
        c.nBytes += n;
        c.nManifest += sUri.find("/manifest.") != std::string::npos ? n : 0;
        c.nDeltaFiles += EndsWith(sUri, ".zst") ? n : 0;
        c.nIndexes += EndsWith(sUri, "index.dat") ? n : 0;
    }
    if (p != nullptr)
        fclose(p);
    return c;
}

// One update of sInstall (made from install0 when missing), with or without deltas; -1 seconds on failure.
tagCOST CBench::Client(const std::string& sInstall, bool bDeltas)
{
    tagCOST c;
    const std::string sPath = m_dir.Path(sInstall);
    if (access(sPath.c_str(), F_OK) != 0 && !Shell("cp -a '" + m_dir.Path("install0") + "' '" + sPath + "'"))
        return c.dSeconds = -1, c;
    std::vector<std::string> v = {UPDATE_CLIENT_PATH, "run", "-i", sPath, "-d", m_dir.Path("download"), "-s", m_sUrl,
                                  "--state", m_dir.Path("state"), "-q", "--key", m_dir.Path("keys/update.pub")};
    if (!bDeltas)
        v.push_back("--no-deltas");
    const tagCOST before = LoggedBytes();
    Clock::time_point t0 = Clock::now();
    int nExit = RunQuietly(v);
    c.dSeconds = nExit == 0 ? SecondsSince(t0) : -1;
    const tagCOST after = LoggedBytes();
    c.nBytes = after.nBytes - before.nBytes;
    c.nManifest = after.nManifest - before.nManifest;
    c.nDeltaFiles = after.nDeltaFiles - before.nDeltaFiles;
    c.nIndexes = after.nIndexes - before.nIndexes;
    if (nExit != 0)
        fprintf(stderr, "update-client exited with %d\n", nExit);
    return c;
}

// The clients' install and state folders and rsync's copy as they are now, kept for Restore.
bool CBench::Keep()
{
    const std::string sSaved = m_dir.Path("saved");
    return Shell("rm -rf '" + sSaved + "' && mkdir '" + sSaved + "' && cd '" + m_dir.Root() +
                 "' && cp -a install-d install-w state mirror '" + sSaved + "/'");
}

// Puts back what Keep kept, at the same paths (a client's state folder is named by its install folder's).
bool CBench::Restore()
{
    return Shell("cd '" + m_dir.Root() + "' && rm -rf install-d install-w state mirror download && cp -a saved/install-d "
                 "saved/install-w saved/state saved/mirror .");
}

// Reads "Total bytes sent: 1,234" style numbers out of rsync's statistics.
long long StatNumber(const std::string& sOut, const char* pszLabel)
{
    size_t n = sOut.find(pszLabel);
    long long nValue = 0;
    for (n = n == std::string::npos ? sOut.size() : n + strlen(pszLabel); n < sOut.size() && sOut[n] != '\n'; ++n)
        if (sOut[n] >= '0' && sOut[n] <= '9')
            nValue = nValue * 10 + (sOut[n] - '0');
    return nValue;
}

// rsync of the engine files into "mirror" (which holds the previous ones), with its delta algorithm.
tagCOST CBench::Rsync()
{
    tagCOST c;
    const std::string sCommand = "rsync -a --no-whole-file --stats '" + m_dir.Path("engine") + "/' '" +
                                 m_dir.Path("mirror") + "/'";
    Clock::time_point t0 = Clock::now();
    FILE* p = popen(sCommand.c_str(), "r");
    std::string sOut;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        sOut.append(buf, n);
    c.dSeconds = p != nullptr && pclose(p) == 0 ? SecondsSince(t0) : -1;
    c.nBytes = StatNumber(sOut, "Total bytes sent:") + StatNumber(sOut, "Total bytes received:");
    return c;
}

void Print(const char* pszName, const tagSIDES& s)
{
    printf("%s: deltas %lld bytes (delta files %lld, signed manifest %lld, type indexes %lld) %.3f s; whole files "
           "%lld bytes (signed manifest %lld) %.3f s; rsync %lld bytes %.3f s\n", pszName, s.deltas.nBytes,
           s.deltas.nDeltaFiles, s.deltas.nManifest, s.deltas.nIndexes, s.deltas.dSeconds, s.whole.nBytes,
           s.whole.nManifest, s.whole.dSeconds, s.rsync.nBytes, s.rsync.dSeconds);
    printf("%s: bytes deltas/whole %.4f, deltas/rsync %.2f; time deltas/whole %.2f, deltas/rsync %.2f\n", pszName,
           double(s.deltas.nBytes) / double(s.whole.nBytes), double(s.deltas.nBytes) / double(s.rsync.nBytes),
           s.deltas.dSeconds / s.whole.dSeconds, s.deltas.dSeconds / s.rsync.dSeconds);
}

bool Failed(const tagCOST& c) { return c.dSeconds < 0; }

// Release 1 (the engine files written after b.Open) applied to both install folders (their caches filled) and mirrored, not counted.
bool FirstRelease(CBench& b, const std::vector<int>& vDays, bool bCompress)
{
    if (!b.Publish(1, vDays, bCompress))
        return fprintf(stderr, "publishing release 1 failed\n"), false;
    return !Failed(b.Client("install-d", true)) && !Failed(b.Client("install-w", false)) && !Failed(b.Rsync());
}

// The faster of two measurements of one side (their bytes are the same).
tagCOST Faster(const tagCOST& a, const tagCOST& b) { return b.dSeconds < a.dSeconds ? b : a; }

// The sides of one update to nRelease, each the fastest of nRuns from the same start.
bool Measure(CBench& b, int nRelease, const std::vector<int>& vDays, bool bCompress, tagSIDES& s, int nRuns = 1)
{
    if (!b.Publish(nRelease, vDays, bCompress) || (nRuns > 1 && !b.Keep()))
        return fprintf(stderr, "publishing release %d failed\n", nRelease), false;
    tagSIDES best;
    for (int i = 0; i < nRuns; ++i) {
        if (i > 0 && !b.Restore())
            return fprintf(stderr, "restoring the clients' folders failed\n"), false;
        tagSIDES one = {b.Client("install-d", true), b.Client("install-w", false), b.Rsync()};
        if (Failed(one.deltas) || Failed(one.whole) || Failed(one.rsync))
            return fprintf(stderr, "an update to release %d failed\n", nRelease), false;
        best = i == 0 ? one : tagSIDES{Faster(best.deltas, one.deltas), Faster(best.whole, one.whole),
                                       Faster(best.rsync, one.rsync)};
    }
    s.deltas.Add(best.deltas);
    s.whole.Add(best.whole);
    s.rsync.Add(best.rsync);
    return true;
}

// (a): 200 engine files of 1 MiB; 4 KiB of one of them changed (its definition file dated a day later).
bool CaseA(bool bCompress, int nRuns)
{
    CBench b;
    std::vector<int> vDays(200, 1);
    bool bOk = b.Open();
    for (int i = 0; bOk && i < 200; ++i)
        bOk = WriteBytes(b.Dir().Path("engine/" + EngineName(i)), Content(1 << 20, static_cast<unsigned>(i)));
    tagSIDES s;
    if (!bOk || !FirstRelease(b, vDays, bCompress))
        return fprintf(stderr, "(a): setting up failed\n"), false;
    std::string sFile = ReadBytes(b.Dir().Path("engine/" + EngineName(0)));
    sFile.replace(512 << 10, 4096, Content(4096, 999));
    vDays[0] = 2;
    if (!WriteBytes(b.Dir().Path("engine/" + EngineName(0)), sFile) || !Measure(b, 2, vDays, bCompress, s, nRuns))
        return false;
    Print(bCompress ? "(a) 4 KiB of 1 of 200 x 1 MiB, compressed payloads" : "(a) 4 KiB of 1 of 200 x 1 MiB, stored payloads", s);
    return true;
}

// Inserts 0.5% new content into the file, in eight places.
void Grow(std::string& s, int nDay)
{
    const size_t nPart = s.size() / 200 / 8;
    for (int k = 0; k < 8; ++k)
        s.insert(s.size() / 8 * k + 4096, Content(nPart, static_cast<unsigned>(nDay * 100 + k)));
}

// (b): thirty daily releases of one engine file of nMiB MiB, each adding 0.5% new content.
bool CaseB(size_t nMiB)
{
    CBench b;
    std::string sFile = Content(nMiB << 20, 1);
    std::vector<int> vDays = {1};
    tagSIDES s;
    if (!b.Open() || !WriteBytes(b.Dir().Path("engine/" + EngineName(0)), sFile) || !FirstRelease(b, vDays, false))
        return fprintf(stderr, "(b): setting up failed\n"), false;
    for (int nDay = 2; nDay <= 30; ++nDay) {
        Grow(sFile, nDay);
        vDays[0] = nDay;
        if (!WriteBytes(b.Dir().Path("engine/" + EngineName(0)), sFile) || !Measure(b, nDay, vDays, false, s))
            return false;
    }
    char sz[96];
    snprintf(sz, sizeof sz, "(b) 29 daily updates of a %zu MiB file (+0.5%% each), stored payloads", nMiB);
    Print(sz, s);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    size_t nMiB = 8;
    int nRuns = 3;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc)
            nMiB = static_cast<size_t>(std::max(1, atoi(argv[++i])));
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            nRuns = std::max(1, atoi(argv[++i]));
        else
            return fprintf(stderr, "usage: %s [--size-mib N] [--runs N]\n", argv[0]), 2;
    }
    return CaseA(false, nRuns) && CaseA(true, nRuns) && CaseB(nMiB) ? 0 : 1;
}
