// Apply speed: N definition files (200 unless the first argument says), each unpacking one engine file
// of a given size (1 MiB unless the second argument says, in bytes; stored by arj), applied through the
// factory over an installed set of the same N names, against "cp" of the same files into a fresh
// folder followed by "sync". Prints both times, the ratio apply/copy and the time of each part of the
// apply (taken at the first file-system call of the part).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper_apply_interpose.h"
#include "helper_apply_rig.h"

namespace {

int g_nFiles = 200;                 // definition files, one engine file each
size_t g_nFileSize = 1024 * 1024;   // bytes of each engine file

typedef std::chrono::steady_clock Clock;

double SecondsSince(const Clock::time_point& t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string EngineName(int i)
{
    char szName[32];
    snprintf(szName, sizeof(szName), "e%03d.dat", i);
    return szName;
}

// Parts of the apply, each starting at the first call that matches its marker.
struct tagPART {
    const char* pszName;     // what the part does
    ApplyCall eCall;         // kind of its first call
    const char* pszMarker;   // text its first call's path holds
    double dStart;           // seconds from the start of the apply; < 0 while not reached
};
tagPART g_aParts[] = {{"unpacking", APPLY_CALL_MKDIR, "/defext", -1},
                      {"backup of the installed files", APPLY_CALL_MKDIR, "/txbkup/tmpbkup", -1},
                      {"commit and status 1", APPLY_CALL_RENAME, "/txbkup/", -1},
                      {"installing (flush and move of the unpacked files)", APPLY_CALL_FSYNC, "/defext/e", -1},
                      {"rollback record", APPLY_CALL_UNLINK, "/txbkup/rbmdata.dat", -1},
                      {"removing the extraction folder, status 2", APPLY_CALL_RMDIR, "/defext", -1}};
constexpr int kParts = sizeof(g_aParts) / sizeof(g_aParts[0]);
int g_nPart = 0;                 // next part to look for
Clock::time_point g_tApplyStart; // start of the timed apply

int MarkParts(ApplyCall eCall, const char* pszPath)
{
    if (g_nPart < kParts && eCall == g_aParts[g_nPart].eCall && strstr(pszPath, g_aParts[g_nPart].pszMarker) != nullptr)
        g_aParts[g_nPart++].dStart = SecondsSince(g_tApplyStart);
    return 0;
}

// Seconds of "cp" of every file of the source folder into a fresh folder, then "sync"; -1 on failure.
double CopyBaseline(const std::string& sSource, const std::string& sTarget)
{
    std::string sCommand = "cp " + sSource + "/* " + sTarget + "/ && sync";
    if (system("sync") != 0)
        return -1;
    Clock::time_point t0 = Clock::now();
    if (system(sCommand.c_str()) != 0)
        return -1;
    return SecondsSince(t0);
}

// Writes the engine files, the installed set of the same names and the planned definition files.
bool Prepare(ApplyRig& rig, const std::string& sSource)
{
    if (!rig.Create())
        return false;
    for (int i = 0; i < g_nFiles; ++i) {
        std::string sBytes = NoiseContent(g_nFileSize, static_cast<unsigned>(i));
        if (!WriteBytes(sSource + "/" + EngineName(i), sBytes) ||
            !WriteBytes(rig.Install(EngineName(i)), NoiseContent(g_nFileSize, static_cast<unsigned>(i + g_nFiles))))
            return false;
        std::string sDef = ApplyDefFile({{EngineName(i), sBytes}}, Date(2010, 5, 1, 0, 0, i % 60), 0);
        if (sDef.empty())
            return false;
        rig.Plan(APPLY_STREAM_DEFS, "d" + EngineName(i), sDef);
    }
    rig.ListedForApply();
    return true;
}

// Processor seconds (user and system) this process and its threads have used so far.
double CpuSeconds()
{
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double g_dApplyCpu = 0; // processor seconds of the timed apply, less sensitive to other load than its time

// Seconds of the apply with its parts marked; -1 when it did not apply.
double TimedApply(ApplyRig& rig)
{
    if (system("sync") != 0)
        return -1;
    g_pfnApplyCallHook = MarkParts;
    double dCpuStart = CpuSeconds();
    g_tApplyStart = Clock::now();
    int nResult = rig.Apply();
    double dSeconds = SecondsSince(g_tApplyStart);
    g_dApplyCpu = CpuSeconds() - dCpuStart;
    g_pfnApplyCallHook = nullptr;
    return nResult == VTUPDATE_SUCCESS ? dSeconds : -1;
}

void PrintParts(double dTotal)
{
    for (int i = 0; i < kParts; ++i) {
        double dEnd = i + 1 < kParts && g_aParts[i + 1].dStart >= 0 ? g_aParts[i + 1].dStart : dTotal;
        if (g_aParts[i].dStart >= 0)
            printf("  %-50s %7.3f s\n", g_aParts[i].pszName, dEnd - g_aParts[i].dStart);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        g_nFiles = atoi(argv[1]);
    if (argc > 2)
        g_nFileSize = static_cast<size_t>(atol(argv[2]));
    if (g_nFiles <= 0 || g_nFileSize == 0) {
        printf("usage: bench_apply [files [bytes per file]]\n");
        return 1;
    }
    if (!ArjAvailable()) {
        printf("arj is not installed\n");
        return 1;
    }
    ApplyRig rig;
    CTempDir copyFolders;
    std::string sSource = copyFolders.Path("source");
    std::string sTarget = copyFolders.Path("target");
    if (mkdir(sSource.c_str(), 0700) != 0 || mkdir(sTarget.c_str(), 0700) != 0 || !Prepare(rig, sSource)) {
        printf("setup failed\n");
        return 1;
    }
    double dCopy = CopyBaseline(sSource, sTarget);
    double dApply = TimedApply(rig);
    if (dCopy <= 0 || dApply < 0) {
        printf("copy %.3f s, apply %.3f s: a run failed\n", dCopy, dApply);
        return 1;
    }
    printf("apply of %d definition files of %zu bytes: %.3f s\n", g_nFiles, g_nFileSize, dApply);
    printf("  processor time of the apply (all threads)           %7.3f s\n", g_dApplyCpu);
    PrintParts(dApply);
    printf("cp of the same files and sync: %.3f s\n", dCopy);
    printf("ratio apply/copy: %.2f\n", dApply / dCopy);
    return 0;
}
