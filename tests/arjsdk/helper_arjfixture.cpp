// Fixture implementations; the archive walker and writer follow the public ARJ header layout.
#include "helper_arjfixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void PutLe16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void PutLe32(std::string& s, uint32_t v)
{
    PutLe16(s, v & 0xFFFF);
    PutLe16(s, v >> 16);
}

uint32_t GetLe16(const std::string& s, size_t n)
{
    return uint32_t(uint8_t(s[n])) | uint32_t(uint8_t(s[n + 1])) << 8;
}

uint32_t GetLe32(const std::string& s, size_t n)
{
    return GetLe16(s, n) | GetLe16(s, n + 2) << 16;
}

// Basic header: 30-byte fixed part, name, empty comment.
std::string BasicHeader(const tagARJ_ENTRY_DESC& desc)
{
    std::string s;
    s += static_cast<char>(30);
    s += static_cast<char>(11);   // archiver version
    s += static_cast<char>(1);    // version needed
    s += static_cast<char>(2);    // host OS: UNIX
    s += static_cast<char>(desc.byFlags);
    s += static_cast<char>(desc.byMethod);
    s += static_cast<char>(desc.byFileType);
    s += '\0';
    PutLe32(s, 0x5A210000);       // date and time
    PutLe32(s, static_cast<uint32_t>(desc.sData.size()));
    PutLe32(s, desc.dwOrigSize);
    PutLe32(s, desc.dwCrc);
    PutLe16(s, 0);                // position of the name within the path
    PutLe16(s, 0644);             // access mode
    PutLe16(s, 0);                // host data
    s += desc.sName;
    s += '\0';
    s += '\0';
    return s;
}

} // namespace

std::string RandomContent(size_t nSize, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::string s(nSize, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string MixedContent(size_t nSize, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::string s;
    while (s.size() < nSize) {
        if (rng() % 3 == 0) {
            s += RandomContent(1000 + rng() % 20000, rng());
            continue;
        }
        for (int i = 0, n = 50 + static_cast<int>(rng() % 400); i < n; ++i)
            s += "line " + std::to_string(rng() % 5000) + " of the definition text\n";
    }
    s.resize(nSize);
    return s;
}

CArjModule::CArjModule(const std::string& sPath)
{
    void* h = dlopen(sPath.c_str(), RTLD_NOW);
    if (h == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", sPath.c_str(), dlerror());
        abort();
    }
    m_pfnCreate = reinterpret_cast<PFN_CREATE_ARJSDK_OBJECT>(dlsym(h, "CreateArjSdkObject"));
    m_pfnDelete = reinterpret_cast<PFN_DELETE_ARJSDK_OBJECT>(dlsym(h, "DeleteArjSdkObject"));
    if (m_pfnCreate == nullptr || m_pfnDelete == nullptr)
        abort();
}

CArjModule& CArjModule::Get()
{
    return Get(UPDATE_MODULE_DIR "/arjsdk.so");
}

CArjModule& CArjModule::Get(const std::string& sPath)
{
    static std::map<std::string, std::unique_ptr<CArjModule>> modules;
    std::unique_ptr<CArjModule>& pModule = modules[sPath];
    if (!pModule)
        pModule.reset(new CArjModule(sPath));
    return *pModule;
}

IArjSdk* CArjModule::Create() const
{
    IArjSdk* p = nullptr;
    if (m_pfnCreate(&p) == 0 || p == nullptr)
        abort();
    return p;
}

std::vector<tagEXTRACTED> ExtractAll(const std::string& sArchive, const std::string& sOutFolder, CArjModule& module)
{
    std::vector<tagEXTRACTED> v;
    IArjSdk* p = module.Create();
    if (p->Open(-1, sArchive.c_str()) != 0) {
        for (int nResult = 1; nResult == 1;) {
            std::string sOut = sOutFolder + "/out" + std::to_string(v.size());
            char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
            nResult = p->ExtractNext(sOut.c_str(), szName);
            bool bLeft = PathExists(sOut);
            v.push_back({nResult, std::string(szName, strnlen(szName, sizeof szName)), bLeft,
                         bLeft ? ReadBytes(sOut) : std::string()});
        }
        p->Close();
    }
    module.Delete(p);
    return v;
}

std::vector<tagARJ_ENTRY_POS> WalkArj(const std::string& s)
{
    std::vector<tagARJ_ENTRY_POS> v;
    size_t n = 0;
    while (n + 4 <= s.size() && GetLe16(s, n) == 0xEA60 && GetLe16(s, n + 2) != 0) {
        tagARJ_ENTRY_POS e{n, n + 4, GetLe16(s, n + 2), 0, 0, 0};
        size_t nExt = e.nBasic + e.nBasicSize + 4;
        while (nExt + 2 <= s.size() && GetLe16(s, nExt) != 0)
            nExt += 2 + GetLe16(s, nExt) + 4;
        if (nExt + 2 > s.size() || e.nBasicSize < 30)
            break;
        e.nData = nExt + 2;
        e.nCompSize = v.empty() ? 0 : GetLe32(s, e.nBasic + ARJ_OFF_COMP_SIZE);
        e.nMethod = static_cast<uint8_t>(s[e.nBasic + 5]);
        v.push_back(e);
        n = e.nData + e.nCompSize;
    }
    return v;
}

void AdjustHeaderField(std::string& s, const tagARJ_ENTRY_POS& e, size_t nField, int32_t nDelta)
{
    std::string sValue;
    PutLe32(sValue, GetLe32(s, e.nBasic + nField) + static_cast<uint32_t>(nDelta));
    s.replace(e.nBasic + nField, 4, sValue);
    std::string sCrc;
    PutLe32(sCrc, TestCrc32(s.substr(e.nBasic, e.nBasicSize)));
    s.replace(e.nBasic + e.nBasicSize, 4, sCrc);
}

uint32_t TestCrc32(const std::string& sBytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : sBytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::string ArjHeaderBytes(const tagARJ_ENTRY_DESC& desc)
{
    std::string sBasic = BasicHeader(desc);
    std::string s;
    PutLe16(s, 0xEA60);
    PutLe16(s, static_cast<uint32_t>(sBasic.size()));
    s += sBasic;
    PutLe32(s, TestCrc32(sBasic));
    for (const std::string& sExt : desc.vExtended) {
        PutLe16(s, static_cast<uint32_t>(sExt.size()));
        s += sExt;
        PutLe32(s, TestCrc32(sExt));
    }
    PutLe16(s, 0);
    return s + desc.sData;
}

tagARJ_ENTRY_DESC StoredEntry(const std::string& sName, const std::string& sData)
{
    tagARJ_ENTRY_DESC desc;
    desc.sName = sName;
    desc.sData = sData;
    desc.dwOrigSize = static_cast<uint32_t>(sData.size());
    desc.dwCrc = TestCrc32(sData);
    return desc;
}

namespace {

// Bits written most significant first, as the decoders read them.
class CBitWriter {
public:
    // Appends the low nBits bits of v.
    void Put(uint32_t v, int nBits)
    {
        for (int i = nBits - 1; i >= 0; --i) {
            m_nAcc = static_cast<uint8_t>((m_nAcc << 1) | ((v >> i) & 1));
            if (++m_nHeld == 8) {
                m_s += static_cast<char>(m_nAcc);
                m_nAcc = 0;
                m_nHeld = 0;
            }
        }
    }
    // The bytes, the last one filled with zero bits, and two zero bytes of slack.
    std::string Bytes()
    {
        if (m_nHeld > 0)
            Put(0, 8 - m_nHeld);
        return m_s + std::string(2, '\0');
    }

private:
    std::string m_s;    // whole bytes so far
    uint8_t m_nAcc = 0; // bits of the byte being filled
    int m_nHeld = 0;    // how many bits m_nAcc holds
};

// One block whose three tables each have the one symbol given: nSymbols symbols, no bit each.
void PutSingleSymbolBlock(CBitWriter& bits, uint32_t nSymbols, uint32_t nChar)
{
    bits.Put(nSymbols, 16);
    bits.Put(0, 5); // code-length code: a single symbol
    bits.Put(0, 5);
    bits.Put(0, 9); // literal/length code: a single symbol
    bits.Put(nChar, 9);
    bits.Put(0, 5); // position code: a single symbol, position 0 (one byte back)
    bits.Put(0, 5);
}

// CRC-32 of nSize bytes 'A', or 0 above 64 MiB.
uint32_t RepeatedACrc(uint64_t nSize)
{
    if (nSize > (64u << 20))
        return 0;
    return TestCrc32(std::string(static_cast<size_t>(nSize), 'A'));
}

} // namespace

tagARJ_ENTRY_DESC HugeClaimEntry(const std::string& sName, uint32_t nMatches)
{
    CBitWriter bits;
    PutSingleSymbolBlock(bits, 1, 'A');
    for (uint32_t nLeft = nMatches; nLeft > 0;) {
        uint32_t nBlock = nLeft < 65535 ? nLeft : 65535;
        PutSingleSymbolBlock(bits, nBlock, 509); // match length 256
        nLeft -= nBlock;
    }
    tagARJ_ENTRY_DESC desc;
    desc.byMethod = 1;
    desc.sName = sName;
    desc.sData = bits.Bytes();
    desc.dwOrigSize = 1 + 256 * nMatches;
    desc.dwCrc = RepeatedACrc(desc.dwOrigSize);
    return desc;
}

std::string ArjArchiveBytes(const std::vector<tagARJ_ENTRY_DESC>& vEntries, uint8_t byMainFlags)
{
    tagARJ_ENTRY_DESC main;
    main.byFlags = byMainFlags;
    main.byFileType = 2;
    main.sName = "test.arj";
    std::string s = ArjHeaderBytes(main);
    for (const tagARJ_ENTRY_DESC& e : vEntries)
        s += ArjHeaderBytes(e);
    PutLe16(s, 0xEA60);
    PutLe16(s, 0);
    return s;
}
