// The reader object's contract on hand-assembled archives: open, entry rules, name buffer,
// header bounds and checks, and calls out of order.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <type_traits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper_arjfixture.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// An archive of the given entries followed by one plain file "last.txt".
std::string WithLast(std::vector<tagARJ_ENTRY_DESC> v)
{
    v.push_back(StoredEntry("last.txt", "last"));
    return ArjArchiveBytes(v);
}

tagARJ_ENTRY_DESC Modified(tagARJ_ENTRY_DESC desc, const std::function<void(tagARJ_ENTRY_DESC&)>& fChange)
{
    fChange(desc);
    return desc;
}

// One archive and the ExtractNext results it must give, in order (the last one is 0).
struct tagENTRY_CASE {
    const char* szName;                  // what the case pins
    std::function<std::string()> fBuild; // the archive bytes
    std::vector<std::string> vExtracted; // stored names of the entries extracted before the 0
};

std::string LocalHeaderCrcDamaged()
{
    std::string s = WithLast({StoredEntry("a.txt", "alpha")});
    s[WalkArj(s).at(1).nBasic + 2] ^= 0x40;
    return s;
}

std::string ExtendedCrcDamaged()
{
    tagARJ_ENTRY_DESC e = StoredEntry("a.txt", "alpha");
    e.vExtended = {"extended data"};
    std::string s = WithLast({e});
    s[WalkArj(s).at(1).nData - 3] ^= 0x01;  // last byte of the extended header's CRC-32
    return s;
}

std::vector<tagENTRY_CASE> EntryCases()
{
    const std::string sName1023 = Repeat('n', 1023);
    return {
        {"directory_is_skipped", [] { return WithLast({Modified(StoredEntry("sub", ""), [](tagARJ_ENTRY_DESC& e) { e.byFileType = 3; })}); },
         {"last.txt"}},
        {"volume_label_is_skipped", [] { return WithLast({Modified(StoredEntry("label", "xx"), [](tagARJ_ENTRY_DESC& e) { e.byFileType = 4; })}); },
         {"last.txt"}},
        {"extended_header_is_skipped", [] { return WithLast({Modified(StoredEntry("a.txt", "alpha"), [](tagARJ_ENTRY_DESC& e) { e.vExtended = {"x1", "second"}; })}); },
         {"a.txt", "last.txt"}},
        {"name_of_1023_bytes_fits", [sName1023] { return WithLast({StoredEntry(sName1023, "long")}); }, {sName1023, "last.txt"}},
        {"name_of_1024_bytes_fails", [] { return WithLast({StoredEntry(Repeat('n', 1024), "long")}); }, {}},
        {"empty_name_fails", [] { return WithLast({StoredEntry("", "data")}); }, {}},
        {"encrypted_entry_fails", [] { return WithLast({Modified(StoredEntry("a", "x"), [](tagARJ_ENTRY_DESC& e) { e.byFlags = 0x01; })}); }, {}},
        {"entry_continued_in_next_volume_fails", [] { return WithLast({Modified(StoredEntry("a", "x"), [](tagARJ_ENTRY_DESC& e) { e.byFlags = 0x04; })}); }, {}},
        {"entry_continued_from_previous_volume_fails", [] { return WithLast({Modified(StoredEntry("a", "x"), [](tagARJ_ENTRY_DESC& e) { e.byFlags = 0x08; })}); }, {}},
        {"unknown_method_fails", [] { return WithLast({Modified(StoredEntry("a", "x"), [](tagARJ_ENTRY_DESC& e) { e.byMethod = 5; })}); }, {}},
        {"stored_size_mismatch_fails", [] { return WithLast({Modified(StoredEntry("a", "abc"), [](tagARJ_ENTRY_DESC& e) { e.dwOrigSize = 2; })}); }, {}},
        {"basic_header_over_2600_bytes_fails", [] { return WithLast({StoredEntry(Repeat('n', 2600), "x")}); }, {}},
        {"local_header_crc_mismatch_fails", LocalHeaderCrcDamaged, {}},
        {"extended_header_crc_mismatch_fails", ExtendedCrcDamaged, {}},
        {"archive_ending_inside_a_header_fails", [] { std::string s = WithLast({}); return s.substr(0, s.size() - 20); }, {}},
        {"compressed_size_past_the_end_fails", [] { std::string s = ArjArchiveBytes({StoredEntry("a", "abcdef")}); return s.substr(0, s.size() - 6); }, {}},
    };
}

void PrintTo(const tagENTRY_CASE& c, std::ostream* os) { *os << c.szName; }

class ArjEntryRules : public ::testing::TestWithParam<tagENTRY_CASE> {};

TEST_P(ArjEntryRules, extracts_the_expected_entries_then_stops)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), GetParam().fBuild()));
    std::vector<tagEXTRACTED> v = ExtractAll(dir.Path("t.arj"), dir.Root());
    const std::vector<std::string>& vWant = GetParam().vExtracted;
    ASSERT_EQ(vWant.size() + 1, v.size());
    for (size_t i = 0; i < vWant.size(); ++i) {
        EXPECT_EQ(1, v[i].nResult);
        EXPECT_EQ(vWant[i], v[i].sName);
    }
    EXPECT_EQ(0, v.back().nResult);
    EXPECT_FALSE(v.back().bFileLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjEntryRules, ::testing::ValuesIn(EntryCases()),
                         [](const ::testing::TestParamInfo<tagENTRY_CASE>& info) { return info.param.szName; });

TEST(ArjEntryContent, stored_bytes_come_out_unchanged)
{
    CTempDir dir;
    std::string sData = RandomContent(3 * 1024 * 1024 + 5, 1);
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({StoredEntry("blob", sData)})));
    std::vector<tagEXTRACTED> v = ExtractAll(dir.Path("t.arj"), dir.Root());
    ASSERT_EQ(2u, v.size());
    EXPECT_TRUE(v[0].sBytes == sData);
}

// Archives that must not open.
struct tagOPEN_CASE {
    const char* szName;                  // what the case pins
    int nMode;                           // first argument of Open
    std::function<std::string()> fBuild; // archive bytes; nullptr: no file at the path
};

std::string MainHeaderCrcDamaged()
{
    std::string s = ArjArchiveBytes({StoredEntry("a", "x")});
    s[6] ^= 0x01;
    return s;
}

std::vector<tagOPEN_CASE> OpenCases()
{
    return {
        {"mode_other_than_minus_1", 0, [] { return ArjArchiveBytes({}); }},
        {"missing_file", -1, nullptr},
        {"empty_file", -1, [] { return std::string(); }},
        {"not_an_archive", -1, [] { return RandomContent(5000, 4); }},
        {"main_header_crc_mismatch", -1, MainHeaderCrcDamaged},
        {"multi_volume_main_header", -1, [] { return ArjArchiveBytes({StoredEntry("a", "x")}, 0x04); }},
        {"end_marker_in_place_of_main_header", -1, [] { return std::string("\x60\xEA\x00\x00", 4); }},
    };
}

void PrintTo(const tagOPEN_CASE& c, std::ostream* os) { *os << c.szName; }

class ArjOpenRefusal : public ::testing::TestWithParam<tagOPEN_CASE> {};

TEST_P(ArjOpenRefusal, open_yields_0)
{
    CTempDir dir;
    if (GetParam().fBuild) {
        ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), GetParam().fBuild()));
    }
    IArjSdk* p = CArjModule::Get().Create();
    EXPECT_EQ(0, p->Open(GetParam().nMode, dir.Path("t.arj").c_str()));
    char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
    EXPECT_EQ(0, p->ExtractNext(dir.Path("out").c_str(), szName));
    EXPECT_FALSE(PathExists(dir.Path("out")));
    CArjModule::Get().Delete(p);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjOpenRefusal, ::testing::ValuesIn(OpenCases()),
                         [](const ::testing::TestParamInfo<tagOPEN_CASE>& info) { return info.param.szName; });

TEST(ArjCallOrder, calls_out_of_order_or_with_null_arguments_yield_0)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({StoredEntry("a", "x"), StoredEntry("b", "y")})));
    char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
    IArjSdk* p = CArjModule::Get().Create();
    EXPECT_EQ(0, p->ExtractNext(dir.Path("o1").c_str(), szName)) << "before Open";
    EXPECT_EQ(0, p->Open(-1, nullptr));
    ASSERT_EQ(1, p->Open(-1, dir.Path("t.arj").c_str()));
    EXPECT_EQ(0, p->Open(-1, dir.Path("t.arj").c_str())) << "already open";
    EXPECT_EQ(0, p->ExtractNext(nullptr, szName));
    EXPECT_EQ(0, p->ExtractNext(dir.Path("o1").c_str(), nullptr));
    EXPECT_FALSE(PathExists(dir.Path("o1")));
    EXPECT_EQ(0, p->Reserved());
    EXPECT_EQ(1, p->ExtractNext(dir.Path("o1").c_str(), szName)) << "null arguments and slot 2 consumed nothing";
    EXPECT_STREQ("a", szName);
    EXPECT_EQ(1, p->ExtractNext(dir.Path("o2").c_str(), szName));
    EXPECT_STREQ("b", szName);
    EXPECT_EQ("y", ReadBytes(dir.Path("o2")));
    EXPECT_EQ(0, p->ExtractNext(dir.Path("end1").c_str(), szName));
    EXPECT_EQ(0, p->ExtractNext(dir.Path("end2").c_str(), szName)) << "stays at the end";
    EXPECT_FALSE(PathExists(dir.Path("end1")));
    EXPECT_FALSE(PathExists(dir.Path("end2")));
    p->Close();
    EXPECT_EQ(0, p->ExtractNext(dir.Path("o3").c_str(), szName)) << "after Close";
    ASSERT_EQ(1, p->Open(-1, dir.Path("t.arj").c_str())) << "reopens after Close";
    EXPECT_EQ(1, p->ExtractNext(dir.Path("o4").c_str(), szName));
    EXPECT_STREQ("a", szName);
    p->Close();
    p->Close();
    CArjModule::Get().Delete(p);
}

TEST(ArjSlotOrder, reader_interface_is_open_extract_next_reserved_close)
{
    // update.so calls the module's object through these four slots and nothing else: no virtual
    // destructor, so the object is always released through DeleteArjSdkObject.
    const long aSlots[] = {VirtualSlotOffset(&IArjSdk::Open), VirtualSlotOffset(&IArjSdk::ExtractNext),
                           VirtualSlotOffset(&IArjSdk::Reserved), VirtualSlotOffset(&IArjSdk::Close)};
    for (size_t i = 0; i < sizeof(aSlots) / sizeof(aSlots[0]); ++i)
        EXPECT_EQ(static_cast<long>(i * sizeof(void*)), aSlots[i]) << "slot " << i;
    EXPECT_FALSE(std::has_virtual_destructor<IArjSdk>::value);
}

// An output path the module cannot create, and what is there before ExtractNext: the archive is
// refused and all of it is left as it was.
struct tagOUTPUT_CASE {
    const char* szName;                          // what the case pins
    const char* szOut;                           // output path below the test folder
    std::function<bool(const CTempDir&)> fMake;  // prepares the output path
};

std::vector<tagOUTPUT_CASE> OutputCases()
{
    return {
        {"symbolic_link_to_a_file", "out", [](const CTempDir& d) { return symlink(d.Path("victim").c_str(), d.Path("out").c_str()) == 0; }},
        {"dangling_symbolic_link", "out", [](const CTempDir& d) { return symlink(d.Path("nowhere").c_str(), d.Path("out").c_str()) == 0; }},
        {"existing_file", "out", [](const CTempDir& d) { return WriteBytes(d.Path("out"), "old"); }},
        {"missing_folder", "no/out", [](const CTempDir&) { return true; }},
    };
}

void PrintTo(const tagOUTPUT_CASE& c, std::ostream* os) { *os << c.szName; }

class ArjOutputRefusal : public ::testing::TestWithParam<tagOUTPUT_CASE> {};

TEST_P(ArjOutputRefusal, refuses_the_archive_and_changes_nothing)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({StoredEntry("a", "payload")})));
    ASSERT_TRUE(WriteBytes(dir.Path("victim"), "keep"));
    ASSERT_TRUE(GetParam().fMake(dir));
    const std::string sOut = dir.Path(GetParam().szOut);
    const std::string sBefore = ReadBytes(sOut);
    IArjSdk* p = CArjModule::Get().Create();
    ASSERT_EQ(1, p->Open(-1, dir.Path("t.arj").c_str()));
    char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
    EXPECT_EQ(ARJSDK_EXTRACT_REFUSED, p->ExtractNext(sOut.c_str(), szName));
    EXPECT_EQ("keep", ReadBytes(dir.Path("victim")));
    EXPECT_EQ(sBefore, ReadBytes(sOut));
    EXPECT_FALSE(PathExists(dir.Path("nowhere")));
    p->Close();
    CArjModule::Get().Delete(p);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjOutputRefusal, ::testing::ValuesIn(OutputCases()),
                         [](const ::testing::TestParamInfo<tagOUTPUT_CASE>& info) { return info.param.szName; });

// Child process: extracts a 300000-byte entry with files capped at 64 KiB. Exit 0 when the
// write failure refused the archive and removed the partial output.
int ExtractUnderFileSizeCap(const CTempDir& dir)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        return 2;
    IArjSdk* p = CArjModule::Get().Create();
    char szName[ARJSDK_NAME_BUFFER_SIZE] = {};
    if (p->Open(-1, dir.Path("t.arj").c_str()) != 1)
        return 3;
    int nResult = p->ExtractNext(dir.Path("out").c_str(), szName);
    p->Close();
    CArjModule::Get().Delete(p);
    return nResult == ARJSDK_EXTRACT_REFUSED && !PathExists(dir.Path("out")) ? 0 : 4;
}

TEST(ArjOutputFailure, write_failure_refuses_the_archive_and_removes_the_partial_file)
{
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("t.arj"), ArjArchiveBytes({StoredEntry("big", RandomContent(300000, 5))})));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(ExtractUnderFileSizeCap(dir));
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
}

} // namespace
