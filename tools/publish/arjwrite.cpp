// Stored-method ARJ writer and the arj program run for compressed payloads.
#include "arjwrite.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crc32.h"

extern char** environ;

namespace {

constexpr uint16_t kHeaderId = 0xEA60;        // every header starts with these two bytes
constexpr uint8_t kFixedHeaderSize = 30;      // bytes of the fixed part of a basic header
constexpr uint8_t kArchiverVersion = 11;      // written by
constexpr uint8_t kExtractVersion = 1;        // needed to extract
constexpr uint8_t kHostUnix = 2;              // host system of the names and modes
constexpr uint8_t kFileBinary = 0;            // file type of a member
constexpr uint8_t kFileMain = 2;              // file type of the main header
constexpr uint16_t kMemberMode = 0644;        // access mode stored for members
constexpr size_t kMainTimesOffset = 8;        // creation and modification times in the main header

// Little-endian appends.
void Put16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Standard CRC-32: the complement of the library's register value.
uint32_t Crc32(const std::string& sBytes)
{
    CVTCrc32 crc;
    unsigned int dwRegister = 0xFFFFFFFFu;
    if (!sBytes.empty())
        crc.GetBuffCrc32(reinterpret_cast<const unsigned char*>(sBytes.data()), static_cast<int>(sBytes.size()),
                         &dwRegister);
    return ~dwRegister;
}

// The fields of one basic header that differ between the main header and a member.
struct tagBASIC_FIELDS {
    uint8_t byFileType;     // kFileMain or kFileBinary
    uint32_t dwTime;        // DOS date and time
    uint32_t dwCompSize;    // stored bytes (main header: modification time)
    uint32_t dwOrigSize;    // original bytes
    uint32_t dwCrc;         // CRC-32 of the original bytes
    uint16_t wMode;         // access mode
    const std::string* pName;  // stored name
};

// Header id, size, basic header, its CRC-32, and an empty extended header list.
std::string Header(const tagBASIC_FIELDS& f)
{
    std::string b;
    for (uint8_t by : {kFixedHeaderSize, kArchiverVersion, kExtractVersion, kHostUnix, uint8_t(0), uint8_t(0),
                       f.byFileType, uint8_t(0)})
        b.push_back(static_cast<char>(by));
    for (uint32_t v : {f.dwTime, f.dwCompSize, f.dwOrigSize, f.dwCrc})
        Put32(b, v);
    Put16(b, 0);         // position of the name after its folder part: no folder part
    Put16(b, f.wMode);
    Put16(b, 0);         // host data
    b += *f.pName;
    b.push_back('\0');
    b.push_back('\0');   // empty comment
    std::string s;
    Put16(s, kHeaderId);
    Put16(s, static_cast<uint32_t>(b.size()));
    s += b;
    Put32(s, Crc32(b));
    Put16(s, 0);
    return s;
}

std::string ReadAll(const std::string& sPath, bool& bOk)
{
    std::ifstream in(sPath, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bOk = in.good() || in.eof();
    return s;
}

// Writes each member into sFolder, dated dwTime's date, mode 0644.
bool WriteMembers(const std::string& sFolder, const std::vector<tagARJ_MEMBER>& members, time_t tDate)
{
    for (const tagARJ_MEMBER& m : members) {
        std::string sPath = sFolder + "/" + m.sName;
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << m.sBytes;
        out.close();
        struct timespec times[2] = {{tDate, 0}, {tDate, 0}};
        if (!out.good() || chmod(sPath.c_str(), kMemberMode) != 0 || utimensat(AT_FDCWD, sPath.c_str(), times, 0) != 0)
            return false;
    }
    return true;
}

// Runs arj in sFolder with the arguments and its output discarded; true on exit code 0.
bool RunArjProgram(const std::string& sFolder, std::vector<std::string> args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, sFolder.c_str());
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int nSpawn = posix_spawnp(&pid, "arj", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int nStatus = 0;
    while (nSpawn == 0 && waitpid(pid, &nStatus, 0) < 0)
        if (errno != EINTR)
            return false;
    return nSpawn == 0 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

uint32_t Get32(const std::string& s, size_t n)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[n + static_cast<size_t>(i)]);
    return v;
}

// Sets the main header's creation and modification times and stores its CRC-32 again.
bool FixMainHeaderTimes(std::string& sArchive, uint32_t dwTime)
{
    if (sArchive.size() < 4 || static_cast<uint8_t>(sArchive[0]) != 0x60 || static_cast<uint8_t>(sArchive[1]) != 0xEA)
        return false;
    size_t nBasic = static_cast<uint8_t>(sArchive[2]) | static_cast<size_t>(static_cast<uint8_t>(sArchive[3])) << 8;
    if (nBasic < kFixedHeaderSize || sArchive.size() < 4 + nBasic + 4)
        return false;
    std::string sTimes;
    Put32(sTimes, dwTime);
    Put32(sTimes, dwTime);
    sArchive.replace(4 + kMainTimesOffset, 8, sTimes);
    std::string sCrc;
    Put32(sCrc, Crc32(sArchive.substr(4, nBasic)));
    sArchive.replace(4 + nBasic, 4, sCrc);
    return Get32(sArchive, 4 + nBasic) == Crc32(sArchive.substr(4, nBasic));
}

time_t LocalTimeOf(const tagVTSYSTEMTIME& st)
{
    struct tm t = {};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    t.tm_isdst = -1;
    return mktime(&t);
}

} // namespace

uint32_t DosTime(const tagVTSYSTEMTIME& st)
{
    uint32_t nYear = st.wYear < 1980 ? 0 : st.wYear - 1980u;
    return (nYear & 0x7F) << 25 | (st.wMonth & 0x0Fu) << 21 | (st.wDay & 0x1Fu) << 16 | (st.wHour & 0x1Fu) << 11 |
           (st.wMinute & 0x3Fu) << 5 | ((st.wSecond / 2u) & 0x1Fu);
}

std::string BuildStoredArj(const std::string& sArchiveName, const std::vector<tagARJ_MEMBER>& members,
                           const tagVTSYSTEMTIME& stDate)
{
    const uint32_t dwTime = DosTime(stDate);
    std::string s = Header({kFileMain, dwTime, dwTime, 0, 0, 0, &sArchiveName});
    for (const tagARJ_MEMBER& m : members) {
        uint32_t dwSize = static_cast<uint32_t>(m.sBytes.size());
        s += Header({kFileBinary, dwTime, dwSize, dwSize, Crc32(m.sBytes), kMemberMode, &m.sName});
        s += m.sBytes;
    }
    Put16(s, kHeaderId);
    Put16(s, 0);
    return s;
}

bool BuildCompressedArj(const std::string& sWorkFolder, const std::vector<tagARJ_MEMBER>& members,
                        const tagVTSYSTEMTIME& stDate, std::string& sArchive, std::string& sError)
{
    std::string sFolder = sWorkFolder + "/arj-XXXXXX";
    if (mkdtemp(sFolder.data()) == nullptr) {
        sError = "cannot make a scratch folder below " + sWorkFolder;
        return false;
    }
    std::vector<std::string> args = {"arj", "a", "-y", "-e", "-m1", "files.arj"};
    for (const tagARJ_MEMBER& m : members)
        args.push_back(m.sName);
    bool bOk = WriteMembers(sFolder, members, LocalTimeOf(stDate)) && RunArjProgram(sFolder, args);
    if (bOk)
        sArchive = ReadAll(sFolder + "/files.arj", bOk);
    bOk = bOk && FixMainHeaderTimes(sArchive, DosTime(stDate));
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
    if (!bOk)
        sError = "the arj program could not compress the payload (is the arj package installed?)";
    return bOk;
}
