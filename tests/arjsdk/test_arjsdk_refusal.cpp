// Failures while an entry is written refuse the archive instead of ending it: an output that cannot
// be written or closed, a failed read of the archive file, and an entry decoded in full that does not
// match its CRC-32 (outputs that cannot be created: test_arjsdk_contract). The reader then gives ARJSDK_EXTRACT_REFUSED, no name and no output file,
// and entries written before stay. write, close and read are interposed in this executable; the
// module's calls bind to them.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "helper_arjfixture.h"

namespace {

// The call a case makes fail.
enum class Fault { None, Write, Close, Read };

Fault g_eFault = Fault::None;  // the failing call; None: every call goes through
std::string g_sTarget;         // the failing call's descriptor names a path ending in this
int g_nErrno = 0;              // errno of the failing call
int g_nCallsLeft = 0;          // matching calls let through before the failing one

// The path a descriptor names, or "" when it cannot be read.
std::string DescriptorPath(int nFd)
{
    char szLink[64];
    char szPath[4096];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", nFd);
    ssize_t nLen = readlink(szLink, szPath, sizeof(szPath) - 1);
    return nLen > 0 ? std::string(szPath, static_cast<size_t>(nLen)) : std::string();
}

// True when this call is the one to fail.
bool Fails(Fault eFault, int nFd)
{
    if (g_eFault != eFault)
        return false;
    std::string sPath = DescriptorPath(nFd);
    if (sPath.size() < g_sTarget.size() || sPath.compare(sPath.size() - g_sTarget.size(), g_sTarget.size(), g_sTarget) != 0)
        return false;
    return g_nCallsLeft-- == 0;
}

// Arms one failing call for the life of the object.
class FaultScope {
public:
    FaultScope(Fault eFault, const std::string& sTarget, int nErrno, int nCallsBefore)
    {
        g_sTarget = sTarget;
        g_nErrno = nErrno;
        g_nCallsLeft = nCallsBefore;
        g_eFault = eFault;
    }
    ~FaultScope() { g_eFault = Fault::None; }
};

} // namespace

extern "C" ssize_t write(int nFd, const void* pData, size_t nLen)
{
    if (Fails(Fault::Write, nFd)) {
        errno = g_nErrno;
        return -1;
    }
    return syscall(SYS_write, nFd, pData, nLen);
}

extern "C" ssize_t read(int nFd, void* pData, size_t nLen)
{
    if (Fails(Fault::Read, nFd)) {
        errno = g_nErrno;
        return -1;
    }
    return syscall(SYS_read, nFd, pData, nLen);
}

// A failing close still releases the descriptor, as the kernel does.
extern "C" int close(int nFd)
{
    bool bFails = Fails(Fault::Close, nFd);
    int nResult = static_cast<int>(syscall(SYS_close, nFd));
    if (bFails) {
        errno = g_nErrno;
        return -1;
    }
    return nResult;
}

namespace {

tagARJ_ENTRY_DESC WithBadCrc(tagARJ_ENTRY_DESC desc)
{
    desc.dwCrc ^= 1;
    return desc;
}

struct tagREFUSAL_CASE {
    const char* szName;                      // what the case pins
    std::vector<tagARJ_ENTRY_DESC> vEntries; // the archive's entries
    Fault eFault;                            // the failing call
    const char* szTarget;                    // its descriptor's path ends in this
    int nErrno;                              // its errno
    int nCallsBefore;                        // matching calls that go through first
    size_t nWrittenBefore;                   // entries extracted (result 1) before the refusal
};

void PrintTo(const tagREFUSAL_CASE& c, std::ostream* os) { *os << c.szName; }

std::vector<tagREFUSAL_CASE> RefusalCases()
{
    const std::string sBig = RandomContent(1024 * 1024 + 17, 3);
    return {
        {"crc_mismatch", {WithBadCrc(StoredEntry("a", "abc"))}, Fault::None, "", 0, 0, 0},
        {"crc_mismatch_after_a_good_entry", {StoredEntry("a", "abc"), WithBadCrc(StoredEntry("b", sBig))}, Fault::None,
         "", 0, 0, 1},
        {"compressed_entry_crc_mismatch", {WithBadCrc(HugeClaimEntry("h", 255))}, Fault::None, "", 0, 0, 0},
        {"stored_write_out_of_space", {StoredEntry("a", sBig)}, Fault::Write, "/out0", ENOSPC, 0, 0},
        {"stored_write_io_error_after_a_good_entry", {StoredEntry("a", "abc"), StoredEntry("b", sBig)}, Fault::Write,
         "/out1", EIO, 0, 1},
        {"compressed_write_out_of_space", {HugeClaimEntry("h", 255)}, Fault::Write, "/out0", ENOSPC, 0, 0},
        {"close_io_error", {StoredEntry("a", "abc")}, Fault::Close, "/out0", EIO, 0, 0},
        {"compressed_close_out_of_space", {StoredEntry("a", "abc"), HugeClaimEntry("h", 255)}, Fault::Close, "/out1",
         ENOSPC, 0, 1},
        // The reader's first read takes 256 KiB; the second lies inside the 1 MiB entry.
        {"archive_read_error_inside_an_entry", {StoredEntry("a", sBig)}, Fault::Read, "/t.arj", EIO, 1, 0},
    };
}

class ArjEntryFailure : public ::testing::TestWithParam<tagREFUSAL_CASE> {};

TEST_P(ArjEntryFailure, failed_entry_refuses_the_archive_and_leaves_no_output)
{
    const tagREFUSAL_CASE& c = GetParam();
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes(c.vEntries)));
    std::vector<tagEXTRACTED> v;
    {
        FaultScope fault(c.eFault, c.szTarget, c.nErrno, c.nCallsBefore);
        v = ExtractAll(dir.Path("t.arj"), dir.Root());
    }
    ASSERT_EQ(c.nWrittenBefore + 1, v.size());
    for (size_t i = 0; i < c.nWrittenBefore; ++i) {
        EXPECT_EQ(1, v[i].nResult) << i;
        EXPECT_TRUE(v[i].sBytes == c.vEntries[i].sData) << i;
    }
    EXPECT_EQ(ARJSDK_EXTRACT_REFUSED, v.back().nResult);
    EXPECT_EQ("", v.back().sName) << "a refused entry gives no name";
    EXPECT_FALSE(v.back().bFileLeft) << "the refused entry's partial output is removed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjEntryFailure, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<tagREFUSAL_CASE>& info) { return info.param.szName; });

// After a refusal the object extracts nothing more, even when the fault is gone.
TEST(ArjEntryFailure, nothing_follows_a_refusal)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({StoredEntry("a", "abc"), StoredEntry("b", "def")})));
    IArjSdk* p = CArjModule::Get().Create();
    ASSERT_NE(0, p->Open(-1, dir.Path("t.arj").c_str()));
    char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
    {
        FaultScope fault(Fault::Write, "/out0", EIO, 0);
        EXPECT_EQ(ARJSDK_EXTRACT_REFUSED, p->ExtractNext(dir.Path("out0").c_str(), szName));
    }
    EXPECT_EQ(0, p->ExtractNext(dir.Path("out1").c_str(), szName));
    EXPECT_FALSE(PathExists(dir.Path("out1")));
    p->Close();
    CArjModule::Get().Delete(p);
}

} // namespace
