// Stored-method ARJ writer and the arj program run for compressed payloads.
#include "arjwrite.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crc32.h"
#include "format_date.h"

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

// Standard CRC-32 of the bytes.
uint32_t Crc32(const std::string& sBytes)
{
    return ExtendCrc32(0, reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size());
}

// The fields of one basic header that differ between the main header and a member.
struct tagBASIC_FIELDS {
    uint8_t byFileType;     // kFileMain or kFileBinary
    uint8_t byMethod;       // 0 stored, 1 to 4 compressed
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
    for (uint8_t by : {kFixedHeaderSize, kArchiverVersion, kExtractVersion, kHostUnix, uint8_t(0), f.byMethod,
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

// Writes each member into sFolder. Their dates and modes do not matter: Rewrap replaces every header.
bool WriteMembers(const std::string& sFolder, const std::vector<tagARJ_MEMBER>& members)
{
    for (const tagARJ_MEMBER& m : members) {
        std::ofstream out(sFolder + "/" + m.sName, std::ios::binary | std::ios::trunc);
        out << m.sBytes;
        out.close();
        if (!out.good())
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

uint32_t Get16(const std::string& s, size_t n)
{
    return static_cast<uint8_t>(s[n]) | static_cast<uint32_t>(static_cast<uint8_t>(s[n + 1])) << 8;
}

uint32_t Get32(const std::string& s, size_t n) { return Get16(s, n) | Get16(s, n + 2) << 16; }

// One member of an archive the arj program wrote: its header fields and compressed data.
struct tagPACKED_MEMBER {
    uint8_t byMethod;        // compression method
    uint32_t dwOrigSize;     // original bytes
    uint32_t dwCrc;          // CRC-32 of the original bytes
    std::string sName;       // stored name
    std::string sData;       // compressed bytes
};

// Reads the header at n: false at the end marker or when it does not fit. Sets n past its data.
bool NextHeader(const std::string& s, size_t& n, bool bMain, tagPACKED_MEMBER& m)
{
    if (n + 4 > s.size() || Get16(s, n) != kHeaderId || Get16(s, n + 2) == 0)
        return false;
    size_t nBasic = n + 4, nSize = Get16(s, n + 2);
    size_t nFirst = nBasic < s.size() ? static_cast<uint8_t>(s[nBasic]) : 0;
    if (nSize < kFixedHeaderSize || nFirst < kFixedHeaderSize || nFirst >= nSize || nBasic + nSize + 6 > s.size())
        return false;
    size_t nExt = nBasic + nSize + 4;
    while (nExt + 2 <= s.size() && Get16(s, nExt) != 0)
        nExt += 2 + Get16(s, nExt) + 4;
    size_t nData = nExt + 2, nComp = bMain ? 0 : Get32(s, nBasic + 12);
    if (nData > s.size() || nComp > s.size() - nData)
        return false;
    const char* pName = s.data() + nBasic + nFirst;
    m = {static_cast<uint8_t>(s[nBasic + 5]), Get32(s, nBasic + 16), Get32(s, nBasic + 20),
         std::string(pName, strnlen(pName, nSize - nFirst)), s.substr(nData, nComp)};
    n = nData + nComp;
    return true;
}

// The members of an archive made by the arj program, or false when it cannot be walked.
bool ReadPackedMembers(const std::string& sArchive, std::vector<tagPACKED_MEMBER>& members)
{
    size_t n = 0;
    tagPACKED_MEMBER m;
    if (!NextHeader(sArchive, n, true, m))
        return false;
    while (NextHeader(sArchive, n, false, m))
        members.push_back(m);
    return n + 4 <= sArchive.size() && Get16(sArchive, n) == kHeaderId && Get16(sArchive, n + 2) == 0;
}

// The archive again with our own headers (fixed date, no host-specific fields) around arj's data.
std::string Rewrap(const std::vector<tagPACKED_MEMBER>& members, const tagVTSYSTEMTIME& stDate)
{
    const uint32_t dwTime = DosTime(stDate);
    const std::string sArchiveName = "files.arj";
    std::string s = Header({kFileMain, 0, dwTime, dwTime, 0, 0, 0, &sArchiveName});
    for (const tagPACKED_MEMBER& m : members) {
        s += Header({kFileBinary, m.byMethod, dwTime, static_cast<uint32_t>(m.sData.size()), m.dwOrigSize, m.dwCrc,
                     kMemberMode, &m.sName});
        s += m.sData;
    }
    Put16(s, kHeaderId);
    Put16(s, 0);
    return s;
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
    std::string s = Header({kFileMain, 0, dwTime, dwTime, 0, 0, 0, &sArchiveName});
    for (const tagARJ_MEMBER& m : members) {
        uint32_t dwSize = static_cast<uint32_t>(m.sBytes.size());
        s += Header({kFileBinary, 0, dwTime, dwSize, dwSize, Crc32(m.sBytes), kMemberMode, &m.sName});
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
    bool bOk = WriteMembers(sFolder, members) && RunArjProgram(sFolder, args);
    std::string sMade;
    if (bOk)
        sMade = ReadAll(sFolder + "/files.arj", bOk);
    std::vector<tagPACKED_MEMBER> packed;
    bOk = bOk && ReadPackedMembers(sMade, packed) && packed.size() == members.size();
    if (bOk)
        sArchive = Rewrap(packed, stDate);
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
    if (!bOk)
        sError = "the arj program could not compress the payload (is the arj package installed?)";
    return bOk;
}
