// Records a backup (TxUpdAddToBackup into one "tmpbkup" object) and a rollback record
// (TxUpdUpdateRollBackDB into one "rbmdata.dat" object) of n = 300 and n = 3000 small files, and copies
// the same files with one flush per file, in the same run, taking turns every 50 files. Prints the
// times, t(3000)/t(300) of the copies and of both recordings, and each recording's time over the
// copies' time.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "md5lib.h"
#include "txupdate_api.h"

namespace {

constexpr size_t kFileSize = 2048;   // bytes of each small file
constexpr int kRuns = 5;             // each measurement is the best of this many runs
constexpr size_t kChunk = 50;        // files copied, backed up and recorded in one turn

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// n installed files "file00000.dat"... of distinct content in the install folder, with their digests.
struct InstalledFiles {
    std::vector<std::string> paths;                      // full paths
    std::vector<std::vector<unsigned char>> digests;     // 16-byte digest of each
};

bool MakeFiles(const std::string& folder, size_t n, InstalledFiles* files)
{
    std::string content(kFileSize, 'x');
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "file%05zu.dat", i);
        std::string path = folder + name;
        memcpy(&content[0], name, strlen(name));
        std::vector<unsigned char> digest(16);
        if (!WriteBytes(path, content) || !GetMD5(path.c_str(), digest.data()))
            return false;
        files->paths.push_back(path);
        files->digests.push_back(digest);
    }
    return true;
}

// Copies a file with one flush: the baseline of a backup copy.
bool CopyWithFlush(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    char buffer[65536];
    for (ssize_t got; ok && (got = read(in, buffer, sizeof(buffer))) > 0;)
        ok = write(out, buffer, static_cast<size_t>(got)) == got;
    ok = ok && fsync(out) == 0;
    if (in >= 0)
        close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

// The objects one run records into, created on first use and given back at the end.
struct Recorders {
    CBkupMDataFile* backup = nullptr;     // the backup being built in "tmpbkup"
    CRollBkMDataFile* record = nullptr;   // the new rollback record
};

bool CopyRange(const CTempDir& copies, const InstalledFiles& files, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const std::string& path = files.paths[i];
        if (!CopyWithFlush(path, copies.Path(path.substr(path.rfind('/') + 1))))
            return false;
    }
    return true;
}

bool BackupRange(Recorders* recorders, const InstalledFiles& files, size_t from, size_t to)
{
    unsigned int error = 0;
    if (recorders->backup == nullptr && (recorders->backup = TxUpdCreateBkMdataObject(&error)) == nullptr)
        return false;
    for (size_t i = from; i < to; ++i)
        if (!TxUpdAddToBackup(recorders->backup, files.paths[i].c_str(), &error))
            return false;
    return true;
}

bool RecordRange(Recorders* recorders, const InstalledFiles& files, size_t from, size_t to)
{
    unsigned int error = 0;
    if (recorders->record == nullptr) {
        TxUpdDeleteRollBackDB(&error);
        if ((recorders->record = TxUpdCreateRBMdataObject(&error)) == nullptr)
            return false;
    }
    for (size_t i = from; i < to; ++i)
        if (!TxUpdUpdateRollBackDB(recorders->record, files.paths[i].c_str(), static_cast<unsigned int>(kFileSize),
                                   files.digests[i].data(), &error))
            return false;
    return true;
}

// Times of one file count.
struct Times {
    double copy = 1e30;     // copies with one flush each
    double backup = 1e30;   // backup of every file into one object
    double record = 1e30;   // rollback record of every file into one object
};

// Every folder of the run. None is removed before the last measurement: the file system makes
// creating files slow for a while after many were deleted, which would weigh on whatever runs next.
std::vector<std::unique_ptr<CTempDir>> g_folders;

// A new folder that lives until the end of the run.
const CTempDir& NewFolder()
{
    g_folders.push_back(std::make_unique<CTempDir>());
    return *g_folders.back();
}

// Adds the time a step takes to *pTotal; false when it failed.
template <class Step>
bool Timed(double* pTotal, Step step)
{
    double t0 = Now();
    bool ok = step();
    *pTotal += Now() - t0;
    return ok;
}

// One run of the three in a fresh install folder, taking turns every kChunk files so that the disk's
// slow and fast moments fall on all three alike; false when a step failed.
bool MeasureOnce(size_t n, Times* times)
{
    const CTempDir& install = NewFolder();
    InstalledFiles files;
    if (!TxUpdSetVantrelPath((install.Root() + "/").c_str()) || !MakeFiles(install.Root() + "/", n, &files))
        return false;
    const CTempDir& copies = NewFolder();
    sync(); // the files just made are not written out on the time of whatever flushes first
    Recorders recorders;
    Times run{0, 0, 0};
    bool ok = true;
    for (size_t from = 0; ok && from < n; from += kChunk) {
        size_t to = std::min(n, from + kChunk);
        ok = Timed(&run.copy, [&] { return CopyRange(copies, files, from, to); }) &&
             Timed(&run.backup, [&] { return BackupRange(&recorders, files, from, to); }) &&
             Timed(&run.record, [&] { return RecordRange(&recorders, files, from, to); });
    }
    Timed(&run.backup, [&] { TxUpdDeleteBkMdataObject(recorders.backup); return true; });
    Timed(&run.record, [&] { TxUpdDeleteRBMdataObject(recorders.record); return true; });
    times->copy = std::min(times->copy, run.copy);
    times->backup = std::min(times->backup, run.backup);
    times->record = std::min(times->record, run.record);
    return ok;
}

// Best of kRuns for each of the three.
bool Measure(size_t n, Times* times)
{
    for (int run = 0; run < kRuns; ++run)
        if (!MeasureOnce(n, times))
            return false;
    return true;
}

} // namespace

int main()
{
    Times small, large;
    if (!Measure(300, &small) || !Measure(3000, &large)) {
        fprintf(stderr, "a recording step failed\n");
        g_folders.clear();
        return 1;
    }
    printf("n=300:  copy %.3f s, backup %.3f s, rollback record %.3f s\n", small.copy, small.backup, small.record);
    printf("n=3000: copy %.3f s, backup %.3f s, rollback record %.3f s\n", large.copy, large.backup, large.record);
    printf("copy with one flush t(3000)/t(300) = %.2f (the work itself)\n", large.copy / small.copy);
    printf("backup t(3000)/t(300) = %.2f (goal <= 12)\n", large.backup / small.backup);
    printf("rollback record t(3000)/t(300) = %.2f (goal <= 12)\n", large.record / small.record);
    printf("backup / copy with one flush, n=3000 = %.2f (goal <= 1.5)\n", large.backup / large.copy);
    printf("backup / copy with one flush, n=300 = %.2f\n", small.backup / small.copy);
    printf("rollback record / copy with one flush, n=3000 = %.2f\n", large.record / large.copy);
    g_folders.clear();
    return 0;
}
