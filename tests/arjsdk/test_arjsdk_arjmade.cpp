// Archives made by the arj program at every method: extraction, and damaged copies of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helper_arjfixture.h"

namespace {

// One source file of the test archives.
struct tagSOURCE {
    std::string sName;   // file name, stored bare
    std::string sBytes;  // content
};

// Short runs whose matches overlap their own output (distance below the length).
std::string OverlappingRuns()
{
    std::string s = std::string(5000, 'A');
    for (int i = 0; i < 3000; ++i)
        s += "ab";
    return s + std::string(700, '\n') + "end";
}

// A random block repeated 26600 bytes later, just inside the 26624-byte history of -m1.
std::string FarRepeat()
{
    std::string sBlock = RandomContent(20000, 21);
    return sBlock + MixedContent(6600, 22) + sBlock;
}

// The big mixed file is third: the damage cases below aim at it.
std::vector<tagSOURCE> SourceFiles()
{
    return {
        {"readme.txt", "definition set readme\n"},
        {"empty.dat", ""},
        {"Big.Mixed.BIN", MixedContent(1536 * 1024 + 17, 7)},
        {"noise.bin", RandomContent(40000, 9)},
        {"tail.txt", MixedContent(70000, 11)},
        {"random.big", RandomContent(1200 * 1024 + 3, 13)},
        {"runs.txt", OverlappingRuns()},
        {"far.bin", FarRepeat()},
    };
}

const size_t kBigEntry = 3;  // the big mixed file's header in WalkArj's list (main header first)

// Writes the sources into a folder of dir and archives them there with "arj a -m<N> -y".
std::string MakeArchive(const CTempDir& dir, int nMethod, const std::vector<tagSOURCE>& vFiles)
{
    std::string sSrc = dir.Path("src");
    EXPECT_EQ(0, mkdir(sSrc.c_str(), 0700));
    std::vector<std::string> vArgs = {"a", "-m" + std::to_string(nMethod), "-y", "../arc.arj"};
    for (const tagSOURCE& f : vFiles) {
        EXPECT_TRUE(WriteBytes(sSrc + "/" + f.sName, f.sBytes));
        vArgs.push_back(f.sName);
    }
    EXPECT_TRUE(RunArj(sSrc, vArgs));
    return dir.Path("arc.arj");
}

size_t TotalSize(const std::vector<tagSOURCE>& vFiles)
{
    size_t n = 0;
    for (const tagSOURCE& f : vFiles)
        n += f.sBytes.size();
    return n;
}

class ArjMadeArchive : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!ArjAvailable())
            GTEST_SKIP() << "the arj program is not installed";
    }
    CTempDir m_dir;  // archive, sources and outputs
};

TEST_P(ArjMadeArchive, extracts_every_file_with_its_stored_name_and_bytes)
{
    std::vector<tagSOURCE> vFiles = SourceFiles();
    std::string sArchive = MakeArchive(m_dir, GetParam(), vFiles);
    if (GetParam() != 0) {
        EXPECT_LT(ReadBytes(sArchive).size(), TotalSize(vFiles) * 9 / 10) << "arj did not compress";
    }

    std::vector<tagARJ_ENTRY_POS> vPos = WalkArj(ReadBytes(sArchive));
    ASSERT_EQ(vFiles.size() + 1, vPos.size());
    EXPECT_EQ(GetParam(), vPos[kBigEntry].nMethod) << "arj used another method";

    std::vector<tagEXTRACTED> v = ExtractAll(sArchive, m_dir.Root());
    ASSERT_EQ(vFiles.size() + 1, v.size());
    for (size_t i = 0; i < vFiles.size(); ++i) {
        EXPECT_EQ(1, v[i].nResult) << vFiles[i].sName;
        EXPECT_EQ(vFiles[i].sName, v[i].sName);
        EXPECT_TRUE(v[i].sBytes == vFiles[i].sBytes) << vFiles[i].sName << " differs";
    }
    EXPECT_EQ(0, v.back().nResult);
    EXPECT_FALSE(v.back().bFileLeft);
}

INSTANTIATE_TEST_SUITE_P(Methods, ArjMadeArchive, ::testing::Values(0, 1, 2, 3, 4));

// Damage done to the archive at the big entry.
enum EDamage {
    DAMAGE_TRUNCATE_DATA,    // the archive ends halfway through the entry's data
    DAMAGE_FLIP_DATA_BYTE,   // one bit of the entry's data flipped
    DAMAGE_FLIP_HEADER_BYTE, // one bit of the stored name flipped: header CRC-32 mismatch
    DAMAGE_ORIG_SIZE_PLUS_1, // a valid header claiming one byte more than the data decodes to
    DAMAGE_COMP_SIZE_SHORT,  // a valid header claiming 16 bytes less data than there is
};

const char* DamageName(EDamage e)
{
    static const char* const aNames[] = {"truncate", "flipdata", "fliphdr", "origplus1", "compshort"};
    return aNames[e];
}

std::string Damage(std::string s, EDamage e)
{
    std::vector<tagARJ_ENTRY_POS> v = WalkArj(s);
    EXPECT_EQ(SourceFiles().size() + 1, v.size());
    const tagARJ_ENTRY_POS big = v.at(kBigEntry);
    if (e == DAMAGE_TRUNCATE_DATA)
        s.resize(big.nData + big.nCompSize / 2);
    else if (e == DAMAGE_FLIP_DATA_BYTE)
        s[big.nData + big.nCompSize / 2] ^= 0x20;
    else if (e == DAMAGE_FLIP_HEADER_BYTE)
        s[big.nBasic + big.nBasicSize - 3] ^= 0x01;  // inside the stored name
    else if (e == DAMAGE_ORIG_SIZE_PLUS_1)
        AdjustHeaderField(s, big, ARJ_OFF_ORIG_SIZE, 1);
    else
        AdjustHeaderField(s, big, ARJ_OFF_COMP_SIZE, -16);
    return s;
}

class ArjDamagedArchive : public ::testing::TestWithParam<std::tuple<int, EDamage>> {
protected:
    void SetUp() override
    {
        if (!ArjAvailable())
            GTEST_SKIP() << "the arj program is not installed";
    }
    CTempDir m_dir;  // archive, sources and outputs
};

// Damaged data ends the archive (0); an entry that decodes in full to other bytes than its CRC-32
// names refuses it.
TEST_P(ArjDamagedArchive, damaged_entry_ends_or_refuses_the_archive_and_leaves_no_output)
{
    std::vector<tagSOURCE> vFiles = SourceFiles();
    std::string sArchive = MakeArchive(m_dir, std::get<0>(GetParam()), vFiles);
    ASSERT_TRUE(WriteBytes(sArchive, Damage(ReadBytes(sArchive), std::get<1>(GetParam()))));

    // The entries before the big one come out whole; the big one yields 0 or the refusal.
    std::vector<tagEXTRACTED> v = ExtractAll(sArchive, m_dir.Root());
    ASSERT_EQ(kBigEntry, v.size());
    for (size_t i = 0; i + 1 < kBigEntry; ++i) {
        EXPECT_EQ(1, v[i].nResult);
        EXPECT_TRUE(v[i].sBytes == vFiles[i].sBytes);
    }
    EXPECT_EQ(std::get<1>(GetParam()) == DAMAGE_FLIP_DATA_BYTE ? ARJSDK_EXTRACT_REFUSED : 0, v.back().nResult);
    EXPECT_FALSE(v.back().bFileLeft);
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndDamages, ArjDamagedArchive,
    ::testing::Combine(::testing::Values(0, 1, 2, 3, 4),
                       ::testing::Values(DAMAGE_TRUNCATE_DATA, DAMAGE_FLIP_DATA_BYTE, DAMAGE_FLIP_HEADER_BYTE,
                                         DAMAGE_ORIG_SIZE_PLUS_1, DAMAGE_COMP_SIZE_SHORT)),
    [](const ::testing::TestParamInfo<std::tuple<int, EDamage>>& info) {
        return "m" + std::to_string(std::get<0>(info.param)) + "_" + DamageName(std::get<1>(info.param));
    });

TEST(ArjMultiVolume, volume_archive_is_refused_at_open)
{
    if (!ArjAvailable())
        GTEST_SKIP() << "the arj program is not installed";
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("big.bin"), RandomContent(200000, 3)));
    ASSERT_TRUE(RunArj(dir.Root(), {"a", "-v50K", "-y", "vol.arj", "big.bin"}));
    ASSERT_TRUE(PathExists(dir.Path("vol.a01")));

    IArjSdk* p = CArjModule::Get().Create();
    EXPECT_EQ(0, p->Open(-1, dir.Path("vol.arj").c_str()));
    CArjModule::Get().Delete(p);
}

} // namespace
