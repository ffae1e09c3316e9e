// Throughput of the file digest (GetMD5) over a 64 MiB file against md5sum on the same file, and of
// the buffer CRC-32 (GetBuffCrc32, and its table loop alone) against zlib's crc32() on the same
// buffer, all in the same run; prints the three ratios. The file lives in a private folder made with
// mkdtemp below $TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "crc32.h"
#include "md5lib.h"

extern char** environ;

namespace {

constexpr size_t kDataSize = 64u << 20;

std::string g_dataFile;              // the 64 MiB input file
std::vector<unsigned char> g_data;   // the same bytes in memory

// Fills the buffer with reproducible pseudo-random bytes and writes it as the input file.
bool MakeInput(const std::string& path)
{
    g_data.resize(kDataSize);
    unsigned int x = 2463534242u;
    for (unsigned char& b : g_data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < g_data.size()) {
        ssize_t n = write(fd, g_data.data() + done, g_data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == g_data.size();
}

void BM_GetMD5File(benchmark::State& state)
{
    unsigned char digest[16];
    for (auto _ : state) {
        if (!GetMD5(g_dataFile.c_str(), digest))
            state.SkipWithError("GetMD5 failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

void BM_GetBuffCrc32(benchmark::State& state)
{
    CVTCrc32 crc;
    unsigned int reg = 0;
    for (auto _ : state) {
        crc.GetBuffCrc32(g_data.data(), static_cast<int>(g_data.size()), &reg);
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

void BM_Crc32TableLoop(benchmark::State& state)
{
    unsigned int reg = 0;
    for (auto _ : state) {
        reg = crc32path::RunTable(0xFFFFFFFFu, g_data.data(), g_data.size());
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

void BM_ZlibCrc32(benchmark::State& state)
{
    uLong reg = 0;
    for (auto _ : state) {
        reg = crc32_z(0, g_data.data(), g_data.size());
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

// One run of md5sum over the file, output discarded; false when it could not run.
bool RunMd5sum()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("md5sum"), const_cast<char*>(g_dataFile.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Md5sumFile(benchmark::State& state)
{
    for (auto _ : state)
        if (!RunMd5sum())
            state.SkipWithError("md5sum did not run");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}

BENCHMARK(BM_GetMD5File)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Md5sumFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetBuffCrc32)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Crc32TableLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The console report, also keeping each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time per iteration of the named benchmark (registered as above), 0 when it did not run.
    double TimeOf(const std::string& name) { return m_seconds[name + "/min_time:2.000/real_time"]; }
    std::map<std::string, double> m_seconds;  // benchmark name -> real time per iteration (report unit)
};

// Prints the throughput of ours over the baseline's (the inverse ratio of their times).
void PrintRatio(RatioReporter& reporter, const char* label, const char* ours, const char* base, const char* goal)
{
    double tOurs = reporter.TimeOf(ours), tBase = reporter.TimeOf(base);
    if (tOurs > 0 && tBase > 0)
        printf("%s = %.2f (goal %s)\n", label, tBase / tOurs, goal);
}

// A private folder below $TMPDIR or /tmp; empty when it cannot be made.
std::string MakePrivateFolder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/digest_bench_XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = MakePrivateFolder();
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    g_dataFile = dir + "/data.bin";
    bool made = MakeInput(g_dataFile);
    if (made) {
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintRatio(reporter, "GetMD5 throughput / md5sum throughput", "BM_GetMD5File", "BM_Md5sumFile", ">= 0.80");
        PrintRatio(reporter, "GetBuffCrc32 throughput / zlib crc32 throughput", "BM_GetBuffCrc32", "BM_ZlibCrc32",
                   crc32path::HasCarrylessMultiply() ? ">= 1.0, carry-less path" : ">= 0.5, table loop");
        PrintRatio(reporter, "table loop throughput / zlib crc32 throughput", "BM_Crc32TableLoop", "BM_ZlibCrc32",
                   ">= 0.5");
        benchmark::Shutdown();
    } else {
        fprintf(stderr, "cannot write %s\n", g_dataFile.c_str());
    }
    unlink(g_dataFile.c_str());
    rmdir(dir.c_str());
    return made ? 0 : 1;
}
