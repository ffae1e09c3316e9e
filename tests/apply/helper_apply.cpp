// Fixtures of the apply suites.
#include "helper_apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "crc32.h"
#include "extarj.h"
#include "initapp.h"

int PermissionBits(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> ListFolder(const std::string& sFolder)
{
    std::vector<std::string> vNames;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sFolder, ec))
        vNames.push_back(entry.path().filename().string());
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}

long long FileSizeOf(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

namespace {

uint16_t Le16(const std::string& s, size_t nAt)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[nAt]) | (static_cast<uint8_t>(s[nAt + 1]) << 8));
}

uint32_t Le32(const std::string& s, size_t nAt)
{
    return Le16(s, nAt) | (static_cast<uint32_t>(Le16(s, nAt + 2)) << 16);
}

// Standard CRC-32 of a byte range, from the library's register CRC.
uint32_t Crc32Of(const std::string& s, size_t nAt, size_t nLen)
{
    CVTCrc32 crc;
    unsigned int dwReg = 0;
    crc.GetBuffCrc32(reinterpret_cast<const unsigned char*>(s.data() + nAt), static_cast<int>(nLen), &dwReg);
    return ~dwReg;
}

// One header of an archive: where its basic header lies and where the next header starts.
struct tagHEADER_POS {
    size_t nBasic;      // offset of the basic header
    size_t nBasicSize;  // its size
    size_t nNext;       // offset after the header, its extended headers and its data
};

// Reads the header at nAt. False at the end marker or on malformed bytes.
bool WalkHeader(const std::string& s, size_t nAt, tagHEADER_POS& pos)
{
    if (nAt + 4 > s.size() || static_cast<uint8_t>(s[nAt]) != 0x60 || static_cast<uint8_t>(s[nAt + 1]) != 0xEA)
        return false;
    pos.nBasicSize = Le16(s, nAt + 2);
    pos.nBasic = nAt + 4;
    if (pos.nBasicSize == 0 || pos.nBasic + pos.nBasicSize + 6 > s.size())
        return false;
    size_t nExt = pos.nBasic + pos.nBasicSize + 4;
    while (nExt + 2 <= s.size() && Le16(s, nExt) != 0)
        nExt += 2 + Le16(s, nExt) + 4;
    size_t nData = nExt + 2;
    bool bMain = static_cast<uint8_t>(s[pos.nBasic + 6]) == 2;
    pos.nNext = nData + (bMain ? 0 : Le32(s, pos.nBasic + 12));
    return pos.nNext <= s.size();
}

} // namespace

bool PatchStoredName(std::string& sArchive, const std::string& sFrom, const std::string& sTo)
{
    tagHEADER_POS pos;
    for (size_t nAt = 0; sFrom.size() == sTo.size() && WalkHeader(sArchive, nAt, pos); nAt = pos.nNext) {
        size_t nName = pos.nBasic + static_cast<uint8_t>(sArchive[pos.nBasic]);
        if (sArchive.compare(nName, sFrom.size() + 1, sFrom + std::string(1, '\0')) != 0)
            continue;
        sArchive.replace(nName, sTo.size(), sTo);
        uint32_t dwCrc = Crc32Of(sArchive, pos.nBasic, pos.nBasicSize);
        for (int i = 0; i < 4; ++i)
            sArchive[pos.nBasic + pos.nBasicSize + i] = static_cast<char>((dwCrc >> (8 * i)) & 0xFF);
        return true;
    }
    return false;
}

size_t FirstEntryDataOffset(const std::string& sArchive)
{
    tagHEADER_POS main;
    tagHEADER_POS entry;
    if (!WalkHeader(sArchive, 0, main) || !WalkHeader(sArchive, main.nNext, entry))
        return 0;
    return entry.nNext - Le32(sArchive, entry.nBasic + 12);
}

namespace {

// Copies a file, keeping its bytes; false on failure.
bool CopyModule(const std::string& sFrom, const std::string& sTo)
{
    std::error_code ec;
    return std::filesystem::copy_file(sFrom, sTo, std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace

CModuleInstall::CModuleInstall(const std::string& sArjModule) : m_bLoaded(false)
{
    EXPECT_TRUE(CopyModule(std::string(UPDATE_MODULE_DIR) + "/platform.so", m_dir.Path("platform.so")));
    EXPECT_TRUE(CopyModule(sArjModule, m_dir.Path("arjsdk.so")));
    m_bLoaded = InitArjSdk(Folder().c_str()) == 1;
}

CModuleInstall::~CModuleInstall()
{
    if (m_bLoaded)
        DeinitArjSdk();
}

namespace {

void AppendLe32(std::string& s, uint32_t dw)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((dw >> (8 * i)) & 0xFF);
}

} // namespace

std::string ScriptArchive(const std::vector<tagSCRIPT_ENTRY>& vEntries)
{
    std::string s = "FAKEARJ1";
    for (const tagSCRIPT_ENTRY& e : vEntries) {
        AppendLe32(s, static_cast<uint32_t>(e.nResult));
        AppendLe32(s, e.bWriteName ? static_cast<uint32_t>(e.sName.size()) : 0xFFFFFFFFu);
        if (e.bWriteName)
            s += e.sName;
        AppendLe32(s, e.bWriteOutput ? static_cast<uint32_t>(e.sContent.size()) : 0xFFFFFFFFu);
        if (e.bWriteOutput)
            s += e.sContent;
    }
    return s;
}

tagSCRIPT_ENTRY ScriptEntry(int nResult, const std::string& sName, const std::string& sContent)
{
    return tagSCRIPT_ENTRY{nResult, true, sName + std::string(1, '\0'), true, sContent};
}

CLogWatch::CLogWatch() : m_nStart(FileSizeOf(EXTARJ_DEBUG_LOG))
{
}

std::string CLogWatch::Appended() const
{
    std::string s = ReadBytes(EXTARJ_DEBUG_LOG);
    if (s == "<missing>" || static_cast<long long>(s.size()) < m_nStart)
        return "";
    return s.substr(static_cast<size_t>(m_nStart));
}
