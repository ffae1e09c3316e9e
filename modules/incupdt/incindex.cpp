// Validation and parsing of the incremental stream's type index; every byte of the file is untrusted.
#include "incindex.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "updtincr.h"

namespace {

constexpr uint32_t kIncrementalSignature = 0x0000DBDF;  // index file type 2
constexpr size_t kHeaderSize = 8;                       // signature, checksum
constexpr size_t kInfoSize = 20;                        // update id, revision, check count, reserved
constexpr size_t kCheckSize = 16;                       // one check entry
constexpr size_t kEntrySize = 77;                       // one definition file entry
constexpr size_t kNameOffset = 6;                       // szFileName inside an entry
constexpr size_t kNameMax = 49;                         // the 50th name byte is always a terminator
constexpr size_t kMaxEntries = 256;                     // more entries make the index invalid
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;         // a type index is far smaller

uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Sum of every byte from offset 8 on, each as a signed 8-bit value, modulo 2^32.
uint32_t ByteSum(const std::vector<unsigned char>& file) {
    uint32_t sum = 0;
    for (size_t i = kHeaderSize; i < file.size(); ++i) sum += static_cast<uint32_t>(static_cast<int8_t>(file[i]));
    return sum;
}

// Reads the whole regular file at path into file. Missing when it does not exist.
IncIndexRead ReadWholeFile(const std::string& path, std::vector<unsigned char>& file) {
    // Never blocks on a FIFO; O_NONBLOCK changes nothing for the regular file that alone is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? IncIndexRead::Missing : IncIndexRead::Invalid;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) file.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < file.size()) {
        ssize_t n = read(fd, file.data() + got, file.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;  // an error, or a file that shrank under us
        else got += static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    return ok ? IncIndexRead::Ok : IncIndexRead::Invalid;
}

// Checks signature, checksum and layout; on success gives the offset and count of the entries.
bool LocateEntries(const std::vector<unsigned char>& file, size_t& first, size_t& count) {
    if (file.size() < kHeaderSize + kInfoSize) return false;
    if (ReadLe32(&file[0]) != kIncrementalSignature || ReadLe32(&file[4]) != ByteSum(file)) return false;
    uint64_t nChecks = ReadLe32(&file[kHeaderSize + 8]);
    uint64_t entriesAt = kHeaderSize + kInfoSize + kCheckSize * nChecks;
    if (entriesAt > file.size()) return false;
    first = static_cast<size_t>(entriesAt);
    count = (file.size() - first) / kEntrySize;
    return count <= kMaxEntries;
}

// Reads n decimal digits at p into value.
bool ReadDigits(const char* p, size_t n, int32_t& value) {
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// Kind of the name's tail after the digits ("" / "_weekly" / "_monthly", then ".dat").
bool ParseSuffix(const std::string& tail, int32_t& kind) {
    static const struct {
        const char* pszTail;
        int32_t nKind;
    } kTails[] = {{".dat", INCUPDT_KIND_PLAIN},
                  {"_weekly.dat", INCUPDT_KIND_WEEKLY},
                  {"_monthly.dat", INCUPDT_KIND_MONTHLY}};
    for (const auto& t : kTails) {
        if (tail == t.pszTail) {
            kind = t.nKind;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseIncrementalName(const char* pszName, size_t nMax, tagINCINDEX_VERSION& version) {
    std::string name(pszName, strnlen(pszName, nMax));
    if (name.size() < 8 || name.compare(0, 2, "iu") != 0) return false;
    return ReadDigits(name.data() + 2, 4, version.nFirst) && ReadDigits(name.data() + 6, 2, version.nSecond) &&
           ParseSuffix(name.substr(8), version.nKind);
}

IncIndexRead ReadIncrementalIndex(const std::string& path, std::vector<tagINCINDEX_VERSION>& versions) {
    std::vector<unsigned char> file;
    IncIndexRead read = ReadWholeFile(path, file);
    if (read != IncIndexRead::Ok) return read;
    size_t first = 0;
    size_t count = 0;
    if (!LocateEntries(file, first, count)) return IncIndexRead::Invalid;
    for (size_t i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(&file[first + i * kEntrySize + kNameOffset]);
        tagINCINDEX_VERSION v;
        if (!ParseIncrementalName(name, kNameMax, v)) continue;
        auto same = [&v](const tagINCINDEX_VERSION& w) { return SameIncrementalVersion(v, w); };
        if (std::none_of(versions.begin(), versions.end(), same)) versions.push_back(v);
    }
    return IncIndexRead::Ok;
}

bool SameIncrementalVersion(const tagINCINDEX_VERSION& a, const tagINCINDEX_VERSION& b) {
    return a.nFirst == b.nFirst && a.nSecond == b.nSecond && a.nKind == b.nKind;
}

std::string JoinModulePath(const char* pszFolder, const char* pszName) {
    std::string path(pszFolder);
    if (path.empty() || path.back() != '/') path += '/';
    return path + pszName;
}
