// Profile files: the reader's quirks (section match anywhere in a header, no trimming, sections
// ending early) and the writer's placement rules, rewriting through a temporary file beside the profile.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "inifun.h"
#include "scratch_dir.h"
#include "update_config.h"

namespace {

// 2 for a directory, 1 for a regular file, 0 otherwise.
int GetFileTypeOf(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 2 : S_ISREG(st.st_mode) ? 1 : 0;
}

class IniFile : public ::testing::Test {
protected:
    // Reads the key with the default "DEF" into a 64-byte output first filled with '#'.
    int Read(const std::string& content, const char* section, const char* key, std::string* out)
    {
        WriteWholeFile(m_path, content);
        char buf[64];
        memset(buf, '#', sizeof(buf));
        int n = IniGetPrivateProfileString(section, key, "DEF", buf, sizeof(buf), m_path.c_str());
        buf[sizeof(buf) - 1] = '\0';
        *out = buf;
        return n;
    }

    ScratchDir m_dir;                           // holds the profile file
    std::string m_path = m_dir.File("p.ini");   // the profile file
};

struct ReadCase {
    const char* name;      // what the case shows
    std::string content;   // the profile file
    const char* key;       // key looked up in section UPDATE
    int result;            // expected result
    std::string output;    // expected output ("" also for an all-zero output)
};

const std::string kLongPiece(255, 'p');  // fills one whole 256-byte line buffer

const ReadCase kReadCases[] = {
    {"plain value", "[UPDATE]\nTXUPD=0\n", "TXUPD", 1, "0"},
    {"key compared ignoring case", "[update]\n[UPDATE]\ntxUpd=7\n", "TXUPD", 1, "7"},
    {"empty value is not the default", "[UPDATE]\nTXUPD=\n", "TXUPD", 0, ""},
    {"blanks belong to the key", "[UPDATE]\nKEY = 1\n", "KEY", 0, "DEF"},
    {"crlf is cut from the value", "[UPDATE]\r\nTXUPD=0\r\n", "TXUPD", 1, "0"},
    {"value keeps later equals", "[UPDATE]\nK=a=b\n", "K", 3, "a=b"},
    {"section name anywhere in a header", "[UPDATE_OLD]\nTXUPD=5\n", "TXUPD", 1, "5"},
    {"entry above the first header is never found", "TXUPD=1\n[UPDATE]\nX=1\n", "TXUPD", 0, "DEF"},
    {"missing section gives the default", "[OTHER]\nTXUPD=1\n", "TXUPD", 0, "DEF"},
    {"section ended by another gives empty output", "[UPDATE]\nX=1\n[OTHER]\nTXUPD=1\n", "TXUPD", 0, ""},
    {"a later header of the section continues it", "[UPDATE]\nX=1\n[NOUPDATE]\nTXUPD=4\n", "TXUPD", 1, "4"},
    {"comment characters start a key", "[UPDATE]\n;TXUPD=1\n#K=2\n", "#K", 1, "2"},
    {"long line continues as a line of its own", "[UPDATE]\n" + kLongPiece + "TXUPD=2\n", "TXUPD", 1, "2"},
    {"no line feed at the end", "[UPDATE]\nTXUPD=9", "TXUPD", 1, "9"},
};

TEST_F(IniFile, reader_quirks)
{
    for (const ReadCase& c : kReadCases) {
        std::string out;
        EXPECT_EQ(c.result, Read(c.content, "UPDATE", c.key, &out)) << c.name;
        EXPECT_EQ(c.output, out) << c.name;
    }
}

TEST_F(IniFile, section_ended_without_the_key_leaves_only_zero_bytes)
{
    WriteWholeFile(m_path, "[UPDATE]\nX=1\n[OTHER]\n");
    char buf[16];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, IniGetPrivateProfileString("UPDATE", "TXUPD", "DEF", buf, sizeof(buf), m_path.c_str()));
    for (char ch : buf)
        EXPECT_EQ('\0', ch);
}

TEST_F(IniFile, reader_failures_leave_the_output_untouched)
{
    char buf[8] = "keep";
    std::string missing = m_dir.File("absent.ini");
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "DEF", buf, sizeof(buf), missing.c_str()));
    EXPECT_STREQ("keep", buf) << "a missing file does not copy the default";
    WriteWholeFile(m_path, "[S]\nK=1\n");
    EXPECT_EQ(0, IniGetPrivateProfileString(nullptr, "K", "D", buf, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", nullptr, "D", buf, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", nullptr, buf, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "D", nullptr, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "D", buf, sizeof(buf), nullptr));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "D", buf, 0, m_path.c_str()));
    EXPECT_STREQ("keep", buf);
}

TEST_F(IniFile, value_or_default_too_long_for_the_output_is_refused)
{
    WriteWholeFile(m_path, "[S]\nK=12345678\n");
    char buf[8];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "D", buf, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(std::string(8, '\0'), std::string(buf, 8));
    WriteWholeFile(m_path, "[S]\nK=1234567\n");
    EXPECT_EQ(7, IniGetPrivateProfileString("S", "K", "D", buf, sizeof(buf), m_path.c_str()));
    EXPECT_STREQ("1234567", buf) << "a value that just fits is copied";
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, IniGetPrivateProfileString("T", "K", "12345678", buf, sizeof(buf), m_path.c_str()));
    EXPECT_EQ(std::string(8, '\0'), std::string(buf, 8));
}

struct WriteCase {
    const char* before;   // file content, or null for no file
    const char* key;      // key written (value 0, section UPDATE)
    const char* after;    // expected content
};

const WriteCase kWriteCases[] = {
    {nullptr, "TXUPD", "[UPDATE]\nTXUPD=0\n"},
    {"[UPDATE]\nTXUPD=1\n[OTHER]\na=b\n", "txupd", "[UPDATE]\ntxupd=0\n[OTHER]\na=b\n"},
    {"[UPDATE]\nX=1\n[OTHER]\na=b\n", "TXUPD", "[UPDATE]\nX=1\n\nTXUPD=0\n[OTHER]\na=b\n"},
    {"[UPDATE]\nX=1\n", "TXUPD", "[UPDATE]\nX=1\n\nTXUPD=0\n"},
    {"[OTHER]\na=b\n", "TXUPD", "[OTHER]\na=b\n\n[UPDATE]\nTXUPD=0\n"},
    // Without a final line feed the inserted one ends the last line.
    {"[UPDATE]\nX=1", "TXUPD", "[UPDATE]\nX=1\nTXUPD=0\n"},
    {"[OTHER]\na=b", "TXUPD", "[OTHER]\na=b\n[UPDATE]\nTXUPD=0\n"},
    // Only the first duplicate is replaced; an entry above any header is left alone.
    {"[UPDATE]\nTXUPD=1\nTXUPD=2\n", "TXUPD", "[UPDATE]\nTXUPD=0\nTXUPD=2\n"},
    {"TXUPD=1\n[UPDATE]\nX=1\n", "TXUPD", "TXUPD=1\n[UPDATE]\nX=1\n\nTXUPD=0\n"},
    // Two headers of the section in a row: the entry goes before the second.
    {"[UPDATE]\n[UPDATE]\nX=1\n", "TXUPD", "[UPDATE]\n\nTXUPD=0\n[UPDATE]\nX=1\n"},
    {"[UPDATE]\r\nTXUPD=1\r\n", "TXUPD", "[UPDATE]\r\nTXUPD=0\n"},
};

TEST_F(IniFile, writer_places_the_entry_as_the_worked_examples_show)
{
    for (const WriteCase& c : kWriteCases) {
        unlink(m_path.c_str());
        if (c.before)
            WriteWholeFile(m_path, c.before);
        EXPECT_EQ(1, IniWritePrivateProfileString("UPDATE", c.key, "0", m_path.c_str()))
            << (c.before ? c.before : "(no file)");
        EXPECT_EQ(c.after, ReadWholeFile(m_path)) << (c.before ? c.before : "(no file)");
    }
}

TEST_F(IniFile, written_value_reads_back)
{
    ASSERT_EQ(1, IniWritePrivateProfileString("UPDATE", "TXUPD", "0", m_path.c_str()));
    ASSERT_EQ(1, IniWritePrivateProfileString("OTHER", "a", "b", m_path.c_str()));
    ASSERT_EQ(1, IniWritePrivateProfileString("UPDATE", "TXUPD", "1", m_path.c_str()));
    char buf[16] = {};
    EXPECT_EQ(1, IniGetPrivateProfileString("UPDATE", "TXUPD", "x", buf, sizeof(buf), m_path.c_str()));
    EXPECT_STREQ("1", buf);
    EXPECT_EQ(1, IniGetPrivateProfileString("OTHER", "A", "x", buf, sizeof(buf), m_path.c_str()));
    EXPECT_STREQ("b", buf);
}

TEST_F(IniFile, writer_refuses_null_and_over_long_input_leaving_the_file_unchanged)
{
    const std::string before = "[UPDATE]\nX=1\n";
    WriteWholeFile(m_path, before);
    EXPECT_EQ(0, IniWritePrivateProfileString(nullptr, "K", "V", m_path.c_str()));
    EXPECT_EQ(0, IniWritePrivateProfileString("S", nullptr, "V", m_path.c_str()));
    EXPECT_EQ(0, IniWritePrivateProfileString("S", "K", nullptr, m_path.c_str()));
    EXPECT_EQ(0, IniWritePrivateProfileString("S", "K", "V", nullptr));
    // "[S]\nK=V\n" is the longest composed text: 5 characters besides the three texts.
    std::string value(250 - 6 - 5, 'v');
    EXPECT_EQ(1, IniWritePrivateProfileString("UPDATE", "TXUPD", value.c_str(), m_path.c_str()));
    std::string rewritten = ReadWholeFile(m_path);
    EXPECT_EQ(0, IniWritePrivateProfileString("UPDATE", "TXUPD", (value + "v").c_str(), m_path.c_str()));
    EXPECT_EQ(rewritten, ReadWholeFile(m_path));
    std::string fresh = m_dir.File("fresh.ini");
    EXPECT_EQ(0, IniWritePrivateProfileString("UPDATE", "TXUPD", (value + "v").c_str(), fresh.c_str()));
    EXPECT_FALSE(PathExists(fresh));
}

// A profile path naming a directory is no profile file: refused as a missing one, output untouched.
TEST_F(IniFile, reader_refuses_a_directory_like_a_missing_file)
{
    char buf[8];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, IniGetPrivateProfileString("S", "K", "DEF", buf, sizeof(buf), m_dir.Path().c_str()));
    EXPECT_EQ(std::string(8, '#'), std::string(buf, 8));
}

// A profile path naming a directory is no profile file: the rewrite fails.
TEST_F(IniFile, writer_read_error_fails_and_changes_nothing)
{
    std::string sub = m_dir.File("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    EXPECT_EQ(0, IniWritePrivateProfileString("S", "K", "V", sub.c_str()));
    EXPECT_EQ(2, GetFileTypeOf(sub)) << "still the directory it was";
}

// Names in the folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A rewrite goes through a temporary file beside the profile file: nothing is left beside it, the
// file keeps its bits, and a link in its place is replaced by the new file, its target untouched.
TEST_F(IniFile, rewrite_beside_the_file_keeps_its_bits_and_replaces_a_link)
{
    WriteWholeFile(m_path, "[UPDATE]\nX=1\n");
    ASSERT_EQ(0, chmod(m_path.c_str(), 0640));
    ASSERT_EQ(1, IniWritePrivateProfileString("UPDATE", "TXUPD", "0", m_path.c_str()));
    EXPECT_EQ("[UPDATE]\nX=1\n\nTXUPD=0\n", ReadWholeFile(m_path));
    EXPECT_EQ(0640, PermissionBits(m_path));
    EXPECT_EQ(std::vector<std::string>{"p.ini"}, NamesIn(m_dir.Path()));

    ScratchDir outside;
    std::string target = outside.File("target.ini"), link = m_dir.File("l.ini");
    WriteWholeFile(target, "[UPDATE]\nX=1\n");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(1, IniWritePrivateProfileString("UPDATE", "X", "2", link.c_str()));
    EXPECT_EQ("[UPDATE]\nX=2\n", ReadWholeFile(link));
    EXPECT_EQ("[UPDATE]\nX=1\n", ReadWholeFile(target)) << "the link's target is never written";
    EXPECT_EQ((std::vector<std::string>{"l.ini", "p.ini"}), NamesIn(m_dir.Path()));
}

// A new profile file never gives group or others a write bit.
TEST_F(IniFile, new_profile_file_has_the_file_bits)
{
    mode_t old = umask(0);
    int n = IniWritePrivateProfileString("UPDATE", "TXUPD", "0", m_path.c_str());
    umask(old);
    ASSERT_EQ(1, n);
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits(m_path));
}

} // namespace
