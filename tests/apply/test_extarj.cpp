// Unpacking archives through the product modules: every compression method of the arj program,
// refused stored names, damaged archives, replacing and renaming, and (through a scripted reader)
// the entries a real archive cannot produce.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extarj.h"
#include "helper_apply.h"
#include "initapp.h"
#include "update_config.h"

namespace {

// Runs ExtractArj against real archives, patched or cut copies of them, and scripted entry lists,
// then judges each run by its return value and by what is left in the target folder. The
// ExtractArjTest fixture loads the product modules and builds archives in one temporary folder
// while extracting into another, so a folder listing shows only what extraction left.
// ScriptedReaderTest swaps in a reader that plays back chosen results, names and contents, and
// checks after each playback that the reader was released. Result 0 means the archive was refused
// or failed, yet entries placed before that point stay.
typedef std::vector<std::string> Names;

// Bits of an extracted entry whose installed bits are nInstalled: the historical bits make every
// entry executable.
constexpr int ExtractedMode(int nInstalled)
{
    // With UPDATE_PERMISSIVE_MODES set, the argument is ignored, so both mode checks of a test
    // expect the same executable bits.
    return UPDATE_PERMISSIVE_MODES ? UPDATE_MODE_EXECUTABLE : nInstalled;
}

class ExtractArjTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against unbound
    // modules.
    void SetUp() override { ASSERT_TRUE(m_modules.Loaded()); }

    // An arj-made archive (method 1) of the files, written into the work folder; its path.
    std::string Archive(const std::map<std::string, std::string>& files, int nMethod = 1)
    {
        std::string sBytes = MakeArjArchive(m_work.Root(), "t.arj", nMethod, files);
        // EXPECT is needed here because gtest's ASSERT macros return without a value and so work
        // only in void functions.
        EXPECT_FALSE(sBytes.empty()) << "arj failed";
        return m_work.Path("t.arj");
    }

    // Writes the bytes as an archive of the work folder; its path.
    std::string Put(const std::string& sBytes)
    {
        // Each call overwrites the same x.arj, so a path returned earlier refers to the newest
        // bytes.
        EXPECT_TRUE(WriteBytes(m_work.Path("x.arj"), sBytes));
        return m_work.Path("x.arj");
    }

    int Extract(const std::string& sArchive) { return ExtractArj(sArchive.c_str(), m_out.Root().c_str()); }

    // Declared first, so it is constructed before the two folders and destroyed after them.
    CModuleInstall m_modules;  // the product modules, loaded
    CTempDir m_work;        // where archives are made
    CTempDir m_out;         // the extraction folder
};

class ExtractArjMethodTest : public ExtractArjTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExtractArjMethodTest, unpacks_every_entry_under_its_lower_case_name)
{
    // The set covers a long text, a few bytes, no bytes at all, and a 3000-byte run of one value
    // followed by text. Two names carry upper case to exercise the lowering.
    const std::map<std::string, std::string> files = {
        {"Engine.DAT", TextContent(60000, 11)},
        {"small.txt", "tiny\n"},
        {"empty.bin", ""},
        {"BIN.so", std::string(3000, '\x01') + TextContent(5000, 12)},
    };
    ASSERT_EQ(1, Extract(Archive(files, GetParam())));
    // The list must match exactly, so one leftover temporary file would add a name and fail the
    // comparison.
    EXPECT_EQ((Names{"bin.so", "empty.bin", "engine.dat", "small.txt"}), ListFolder(m_out.Root()))
        << "no temporary file left";
    EXPECT_EQ(files.at("Engine.DAT"), ReadBytes(m_out.Path("engine.dat")));
    EXPECT_EQ(files.at("BIN.so"), ReadBytes(m_out.Path("bin.so")));
    EXPECT_EQ("", ReadBytes(m_out.Path("empty.bin")));
    EXPECT_EQ(ExtractedMode(UPDATE_MODE_FILE), PermissionBits(m_out.Path("small.txt")));
    EXPECT_EQ(ExtractedMode(UPDATE_MODE_EXECUTABLE), PermissionBits(m_out.Path("bin.so")));
}

// Each value becomes a test of its own and reaches arj through GetParam(); 0 stores the data and
// the others compress it.
INSTANTIATE_TEST_SUITE_P(ArjMethods, ExtractArjMethodTest, ::testing::Values(0, 1, 2, 3, 4));

struct HostileName {
    const char* pszFrom;  // name given to arj, same length as the patched one
    const char* pszTo;    // stored name after patching
};

TEST_F(ExtractArjTest, refuses_stored_names_that_leave_the_folder_or_name_it)
{
    // Each pair keeps its length, for example "qqq" and "a\\b" (three characters once the escape
    // is read), so the patch can replace the name without moving any byte after it.
    const HostileName cases[] = {
        {"qqqqqqqq", "../qqqqq"}, {"qqq", "a/b"}, {"qqq", "a\\b"}, {"qqqqq", "/qqqq"}, {"q", "."}, {"qq", ".."},
    };
    for (const HostileName& c : cases) {
        SCOPED_TRACE(c.pszTo);
        CTempDir work;
        // "aaaa" sorts before the names made of q, so it is extracted before the refused entry is
        // reached.
        std::string sBytes = MakeArjArchive(work.Root(), "h.arj", 1, {{"aaaa", "placed first"}, {c.pszFrom, "bad"}});
        ASSERT_TRUE(PatchStoredName(sBytes, c.pszFrom, c.pszTo));
        CTempDir parent;  // "../" of the extraction folder lands here
        const std::string sOut = parent.Path("out");
        ASSERT_EQ(0, mkdir(sOut.c_str(), 0700));
        // With the folder "a" present, "a/b" would be a path that can really be created; without
        // it the entry could fail merely because its folder is absent.
        ASSERT_EQ(0, mkdir((sOut + "/a").c_str(), 0700));
        // The result is 0 although "aaaa" was placed: a refusal does not undo earlier entries.
        EXPECT_EQ(0, ExtractArj(Put(sBytes).c_str(), sOut.c_str()));
        EXPECT_EQ((Names{"a", "aaaa"}), ListFolder(sOut)) << "earlier entry stays, nothing else";
        EXPECT_EQ((Names{}), ListFolder(sOut + "/a"));
        EXPECT_EQ((Names{"out"}), ListFolder(parent.Root())) << "nothing escaped the folder";
    }
}

TEST_F(ExtractArjTest, truncated_archive_keeps_the_entries_before_the_cut)
{
    // Method 0 keeps the 4000 bytes of each entry uncompressed, which makes the effect of a cut at
    // a chosen distance predictable.
    std::string sBytes = MakeArjArchive(m_work.Root(), "c.arj", 0, {{"a1", TextContent(4000, 1)}, {"b2", TextContent(4000, 2)}});
    ASSERT_FALSE(sBytes.empty());
    const size_t nSecondName = sBytes.rfind("b2");
    ASSERT_NE(std::string::npos, nSecondName);
    // Only 2000 bytes remain from the start of the second name, fewer than the 4000 its content
    // needs. The cut counts as the end of the archive, not as a refusal, hence result 1.
    EXPECT_EQ(1, Extract(Put(sBytes.substr(0, nSecondName + 2000))));
    EXPECT_EQ((Names{"a1"}), ListFolder(m_out.Root())) << "the cut entry's partial output is removed";
    EXPECT_EQ(TextContent(4000, 1), ReadBytes(m_out.Path("a1")));
}

TEST_F(ExtractArjTest, entry_with_a_damaged_byte_is_not_placed)
{
    for (int nMethod : {0, 1, 4}) {
        SCOPED_TRACE(nMethod);
        CTempDir work;
        std::string sBytes = MakeArjArchive(work.Root(), "d.arj", nMethod, {{"data.bin", TextContent(9000, 3)}});
        const size_t nData = FirstEntryDataOffset(sBytes);
        ASSERT_NE(0u, nData);
        // XOR with 0x10 flips exactly one bit, so the byte is certain to change whatever its value
        // was.
        sBytes[nData + 40] = static_cast<char>(sBytes[nData + 40] ^ 0x10);
        int nResult = Extract(Put(sBytes));
        // A stored entry decodes in full and fails its CRC-32, which refuses the archive; damaged
        // compressed data may also just end it.
        if (nMethod == 0) {
            EXPECT_EQ(0, nResult) << "an entry that fails its CRC-32 refuses the archive";
        }
        // All three methods extract into the same m_out, so a leftover from one pass would also
        // show up in the next.
        EXPECT_EQ((Names{}), ListFolder(m_out.Root())) << "its partial output is removed";
    }
}

// A 984-byte archive whose one entry claims 2 GiB (every table of one symbol, so no symbol costs a
// bit): refused before anything is written for it, like a refused name.
TEST_F(ExtractArjTest, entry_claiming_more_than_the_entry_cap_refuses_the_archive_unwritten)
{
    EXPECT_EQ(0, Extract(UPDATE_SOURCE_DIR "/fuzz/arj/corpus/seed_huge_claim_m1.arj"));
    EXPECT_EQ(Names{}, ListFolder(m_out.Root()));
}

TEST_F(ExtractArjTest, replaces_existing_files_of_the_same_name)
{
    // The old content is longer than "new", so writing over it without truncation would leave a
    // visible tail.
    ASSERT_TRUE(WriteBytes(m_out.Path("keep.dat"), "old content that is longer"));
    // A read-only target shows that replacement does not depend on the old file being writable,
    // and the later mode check shows that its 0400 bits are not inherited.
    ASSERT_EQ(0, chmod(m_out.Path("keep.dat").c_str(), 0400));
    ASSERT_EQ(1, Extract(Archive({{"KEEP.DAT", "new"}})));
    EXPECT_EQ("new", ReadBytes(m_out.Path("keep.dat")));
    EXPECT_EQ(ExtractedMode(UPDATE_MODE_FILE), PermissionBits(m_out.Path("keep.dat")));
}

TEST_F(ExtractArjTest, entry_that_cannot_be_renamed_into_place_fails)
{
    ASSERT_EQ(0, mkdir(m_out.Path("busy").c_str(), 0700));
    // The inner file keeps the folder from being empty, and a file cannot be renamed over a
    // folder. Its content is checked afterwards to show that the folder was left alone.
    ASSERT_TRUE(WriteBytes(m_out.Path("busy/inner"), "i"));
    EXPECT_EQ(0, Extract(Archive({{"busy", "file where a folder is"}})));
    EXPECT_EQ((Names{"busy"}), ListFolder(m_out.Root())) << "temporary output removed";
    EXPECT_EQ("i", ReadBytes(m_out.Path("busy/inner")));
}

TEST_F(ExtractArjTest, folder_with_or_without_final_slash)
{
    const std::string sArchive = Archive({{"one", "1"}});
    ASSERT_EQ(1, ExtractArj(sArchive.c_str(), (m_out.Root() + "/").c_str()));
    EXPECT_EQ("1", ReadBytes(m_out.Path("one")));
}

TEST_F(ExtractArjTest, refuses_null_arguments_and_unreadable_archives)
{
    EXPECT_EQ(0, ExtractArj(nullptr, m_out.Root().c_str()));
    // The archive is valid here, so the null folder is the only reason left to fail.
    EXPECT_EQ(0, ExtractArj(Archive({{"a", "a"}}).c_str(), nullptr));
    EXPECT_EQ(0, Extract(m_work.Path("absent.arj")));
    EXPECT_EQ(0, Extract(Put("not an archive at all")));
    EXPECT_EQ((Names{}), ListFolder(m_out.Root()));
}

TEST_F(ExtractArjTest, no_temporary_name_from_the_platform_module_fails)
{
    const std::string sArchive = Archive({{"one", "1"}});
    // A regular file stands where the folder is expected, so no temporary file can be created
    // beneath it.
    ASSERT_TRUE(WriteBytes(m_out.Path("plain"), "a file, not a folder"));
    EXPECT_EQ(0, ExtractArj(sArchive.c_str(), m_out.Path("plain").c_str()));
    EXPECT_EQ((Names{"plain"}), ListFolder(m_out.Root()));
}

TEST(ExtractArjUnloaded, needs_the_modules_loaded)
{
    // This is a plain TEST without a fixture, so nothing loads the modules; the assertion confirms
    // that precondition before the call.
    ASSERT_EQ(nullptr, g_pfnCreateArjSdkObject);
    CTempDir out;
    EXPECT_EQ(0, ExtractArj("/nonexistent.arj", out.Root().c_str()));
}

// Entries played back by the scripted reader.
class ScriptedReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_modules.Loaded()); }

    int Play(const std::vector<tagSCRIPT_ENTRY>& vEntries)
    {
        const std::string sScript = m_work.Path("script.arj");
        EXPECT_TRUE(WriteBytes(sScript, ScriptArchive(vEntries)));
        int nResult = ExtractArj(sScript.c_str(), m_out.Root().c_str());
        // Checked after every playback, so refused and failed scripts must release the reader just
        // as successful ones do.
        ExpectReaderReleased();
        return nResult;
    }

    // Every reader object was deleted and every archive closed again.
    static void ExpectReaderReleased()
    {
        typedef void (*PFN_COUNTS)(int*, int*);
        // The counters live in the scripted reader itself, so the lookup works only while
        // g_hArjSdkLib still holds that module.
        PFN_COUNTS pfnCounts = reinterpret_cast<PFN_COUNTS>(dlsym(g_hArjSdkLib, "FakeArjCounts"));
        ASSERT_NE(nullptr, pfnCounts);
        // Starting at -1 makes the checks fail if the counting function leaves the values unset.
        int nLive = -1;
        int nOpen = -1;
        pfnCounts(&nLive, &nOpen);
        EXPECT_EQ(0, nLive) << "reader object deleted";
        EXPECT_EQ(0, nOpen) << "archive closed";
    }

    CModuleInstall m_modules{FAKE_ARJSDK_PATH};  // platform module and the scripted reader
    CTempDir m_work;                           // holds the script
    CTempDir m_out;                            // the extraction folder
};

struct ScriptCase {
    const char* pszName;                    // what the script does
    std::vector<tagSCRIPT_ENTRY> vEntries;  // the entries played back
    int nExpected;                          // ExtractArj's result
    Names vLeft;                            // the folder afterwards
};

TEST_F(ScriptedReaderTest, names_and_results_from_the_reader_are_checked)
{
    // All 1024 bytes are 'u' with no terminating zero, so the name has no end within those bytes.
    const tagSCRIPT_ENTRY unterminated{1, true, std::string(1024, 'u'), true, "x"};
    // The reader supplies content but no name. If the name of the entry before it were still in
    // use, "second" would replace the content of "first".
    const tagSCRIPT_ENTRY nameUntouched{1, false, "", true, "second"};
    // The zero is appended explicitly because a std::string built from a literal stops before the
    // terminator; the name therefore holds six bytes.
    const tagSCRIPT_ENTRY noOutput{1, true, std::string("ghost") + '\0', false, ""};
    // Result 1 goes on to the next entry. Results 2 and 7 keep the current entry and stop with
    // success, so "b" is never placed. Result 0 drops its entry but still returns 1, while
    // ARJSDK_EXTRACT_REFUSED drops it and returns 0.
    const ScriptCase cases[] = {
        {"name without terminator", {ScriptEntry(1, "first", "1"), unterminated}, 0, {"first"}},
        {"empty name", {ScriptEntry(1, "", "content")}, 0, {}},
        {"stale name not reused", {ScriptEntry(1, "first", "1"), nameUntouched}, 0, {"first"}},
        {"result 2 stops after the entry", {ScriptEntry(2, "a", "1"), ScriptEntry(1, "b", "2")}, 1, {"a"}},
        {"other result stops after the entry", {ScriptEntry(7, "a", "1"), ScriptEntry(1, "b", "2")}, 1, {"a"}},
        {"failed entry leaves nothing", {ScriptEntry(1, "a", "1"), ScriptEntry(0, "b", "partial")}, 1, {"a"}},
        {"entry claimed but not written", {noOutput}, 0, {}},
        {"refused entry refuses the archive",
         {ScriptEntry(1, "a", "1"), ScriptEntry(ARJSDK_EXTRACT_REFUSED, "b", "partial"), ScriptEntry(1, "c", "3")}, 0,
         {"a"}},
        {"mixed case lowered", {ScriptEntry(1, "MiXeD.Dat", "m")}, 1, {"mixed.dat"}},
        {"empty archive", {}, 1, {}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.nExpected, Play(c.vEntries));
        EXPECT_EQ(c.vLeft, ListFolder(m_out.Root()));
        // The cases share m_out, so it is emptied here or the next expected listing would include
        // these files.
        for (const std::string& sName : ListFolder(m_out.Root()))
            unlink(m_out.Path(sName).c_str());
    }
}

TEST_F(ScriptedReaderTest, name_must_fit_the_path_buffer_with_the_folder)
{
    std::string sDeep = m_out.Root();
    // The depth comes from components of 100 characters because one file name is limited to 255 on
    // common Linux file systems. Each step adds 101, so the loop ends between 900 and 1000
    // characters.
    while (sDeep.size() < 900) {
        sDeep += "/" + std::string(100, 'd');
        ASSERT_EQ(0, mkdir(sDeep.c_str(), 0700));
    }
    const std::string sScript = m_work.Path("script.arj");
    // A path of 1023 characters plus its terminator fills 1024 bytes, and the extra 1 is the
    // slash. A folder path of 929 characters leaves 1023 - 930 = 93 for the name.
    const size_t nRoom = 1023 - (sDeep.size() + 1);  // characters a name may have there
    // Tries the longest name that fits and then one character more, which must be refused with
    // nothing placed.
    for (size_t nLen : {nRoom, nRoom + 1}) {
        SCOPED_TRACE(nLen);
        ASSERT_TRUE(WriteBytes(sScript, ScriptArchive({ScriptEntry(1, std::string(nLen, 'n'), "f")})));
        EXPECT_EQ(nLen == nRoom ? 1 : 0, ExtractArj(sScript.c_str(), sDeep.c_str()));
        ExpectReaderReleased();
        EXPECT_EQ(nLen == nRoom ? Names{std::string(nLen, 'n')} : Names{}, ListFolder(sDeep));
        // Clears the first pass's file so that the second can expect an empty folder; after a
        // refusal there is nothing to remove and the failed unlink is ignored.
        unlink((sDeep + "/" + std::string(nLen, 'n')).c_str());
    }
}

} // namespace
