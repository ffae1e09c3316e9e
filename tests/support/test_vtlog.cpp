// Log writers: the logger's line format, message cut, defaults and refused texts, the bare-name
// writer's permission bits, and appends to the fixed root log files (only what a test appended
// is compared; a root file is removed only when the test created it).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scratch_dir.h"
#include "update_config.h"
#include "vtlog.h"

namespace {

// Remembers a fixed log file's length, returns what was appended since, and removes the file at
// the end only if it did not exist before.
class AppendWatch {
public:
    explicit AppendWatch(const std::string& path) : m_path(path)
    {
        std::string before = ReadWholeFile(path);
        m_bExisted = PathExists(path);
        m_nStart = m_bExisted ? before.size() : 0;
    }
    ~AppendWatch()
    {
        if (!m_bExisted)
            unlink(m_path.c_str());
    }
    std::string Appended() const
    {
        std::string now = ReadWholeFile(m_path);
        return now.size() >= m_nStart ? now.substr(m_nStart) : "<shrunk>";
    }

private:
    std::string m_path;    // the watched file
    bool m_bExisted;       // it was there before the test
    size_t m_nStart;       // its length before the test
};

// A logger writing into a scratch folder.
class Logger : public ::testing::Test {
protected:
    std::string Log() const { return ReadWholeFile(m_log); }

    ScratchDir m_dir;                        // holds the log file
    std::string m_log = m_dir.File("t.log"); // the log file's path
};

// An empty format, given at run time: an empty literal would draw a format warning.
const std::string kEmpty;

TEST_F(Logger, each_call_appends_module_space_message_crlf_whatever_the_level)
{
    CVTLogger log(m_log.c_str(), "APP", "MOD");
    log.WriteToLog(0, "a%db", 1);
    log.WriteToLog(100, "%s", "two\nlines");
    log.WriteToLog(3, kEmpty.c_str());
    EXPECT_EQ("MOD a1b\r\nMOD two\nlines\r\nMOD \r\n", Log());
}

TEST_F(Logger, default_module_name_with_empty_format_is_ten_bytes)
{
    CVTLogger log(m_log.c_str(), nullptr, nullptr);
    log.WriteToLog(1, kEmpty.c_str());
    EXPECT_EQ("UNKNOWN \r\n", Log());
    log.WriteToLog(1, "abc");
    EXPECT_EQ(23u, Log().size()) << "13 bytes for a three-character message";
}

TEST_F(Logger, long_message_is_cut_to_1023_characters)
{
    CVTLogger log(m_log.c_str(), nullptr, "M");
    std::string msg(2000, 'm');
    log.WriteToLog(1, "%s", msg.c_str());
    EXPECT_EQ("M " + std::string(1023, 'm') + "\r\n", Log());
}

TEST_F(Logger, null_format_and_missing_folder_write_nothing)
{
    CVTLogger log(m_log.c_str(), nullptr, nullptr);
    log.WriteToLog(1, nullptr);
    EXPECT_FALSE(PathExists(m_log));
    CVTLogger lost(m_dir.File("no/such/dir.log").c_str(), nullptr, nullptr);
    lost.WriteToLog(1, "x");
    EXPECT_FALSE(PathExists(m_dir.File("no")));
}

TEST_F(Logger, created_file_has_0600_and_existing_file_is_appended_not_truncated)
{
    UmaskScope mask(0);
    CVTLogger log(m_log.c_str(), nullptr, "M");
    log.WriteToLog(1, "one");
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_PRIVATE), PermissionBits(m_log));
    CVTLogger again(m_log.c_str(), nullptr, "N");
    again.WriteToLog(1, "two");
    EXPECT_EQ("M one\r\nN two\r\n", Log());
}

TEST(LoggerFields, defaults_and_one_argument_constructor)
{
    CVTLogger log(nullptr);
    EXPECT_STREQ("/txupdate.log", log.m_szLogFileName);
    EXPECT_STREQ("TXUPDATE", log.m_szAppName);
    EXPECT_STREQ("UNKNOWN", log.m_szModuleName);
    CVTLogger named("ENGINE");
    EXPECT_STREQ("/txupdate.log", named.m_szLogFileName);
    EXPECT_STREQ("ENGINE", named.m_szModuleName);
    named.SetLogVariables("/x.log", "A", nullptr);
    EXPECT_STREQ("/x.log", named.m_szLogFileName);
    EXPECT_STREQ("A", named.m_szAppName);
    EXPECT_STREQ("UNKNOWN", named.m_szModuleName);
}

TEST(LoggerFields, texts_of_260_bytes_or_more_are_refused_not_cut)
{
    std::string fits(259, 'f'), tooLong(260, 'l');
    CVTLogger log(fits.c_str(), tooLong.c_str(), fits.c_str());
    EXPECT_EQ(fits, log.m_szLogFileName);
    EXPECT_STREQ("", log.m_szAppName);
    EXPECT_EQ(fits, log.m_szModuleName);
}

TEST(LoggerFields, over_long_path_writes_nowhere)
{
    ScratchDir dir;
    std::string tooLong = dir.File(std::string(300, 'l'));
    CVTLogger log(tooLong.c_str(), nullptr, nullptr);
    log.WriteToLog(1, "x");
    EXPECT_FALSE(PathExists(tooLong.substr(0, 259)));
}

TEST(LoggerGlobals, exported_defaults)
{
    EXPECT_EQ(3u, g_dwCurrentTraceLevel__);
    EXPECT_STREQ("TXUPDATE", g_szAppName__);
    EXPECT_STREQ("/txupdate.log", g_szLogFileName__);
}

// Other components may change the exported defaults; the logger's own defaults stay.
TEST(LoggerGlobals, changed_exported_defaults_do_not_reach_the_logger)
{
    const char* pszAppBefore = g_szAppName__;
    const char* pszLogBefore = g_szLogFileName__;
    for (const char* pszChanged : {"/other.log", static_cast<const char*>(nullptr)}) {
        g_szAppName__ = pszChanged;
        g_szLogFileName__ = pszChanged;
        CVTLogger log(nullptr, nullptr, nullptr);
        EXPECT_STREQ("/txupdate.log", log.m_szLogFileName);
        EXPECT_STREQ("TXUPDATE", log.m_szAppName);
    }
    g_szAppName__ = pszAppBefore;
    g_szLogFileName__ = pszLogBefore;
}

TEST(BareWriteToLog, appends_message_crlf_and_sets_the_log_bits_on_every_call)
{
    ScratchDir dir;
    UmaskScope mask(0);
    std::string path = dir.File("v.log");
    WriteWholeFile(path, "old\r\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    WriteToLog(path.c_str(), "first");
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits(path));
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    WriteToLog(path.c_str(), "a\nb");
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits(path));
    EXPECT_EQ("old\r\nfirst\r\na\nb\r\n", ReadWholeFile(path));
}

// A link in the log file's place is not followed: its target keeps its content and bits, for
// both writers, and no file is made in the link's place.
TEST(BareWriteToLog, link_in_place_of_the_log_is_not_followed)
{
    ScratchDir dir;
    std::string target = dir.File("elsewhere"), link = dir.File("v.log"), dangling = dir.File("d.log");
    WriteWholeFile(target, "precious");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(), dangling.c_str()));
    WriteToLog(link.c_str(), "x");
    CVTLogger(link.c_str(), "APP", "MOD").WriteToLog(1, "y");
    WriteToLog(dangling.c_str(), "x");
    EXPECT_EQ("precious", ReadWholeFile(target));
    EXPECT_EQ(0600, PermissionBits(target));
    EXPECT_FALSE(PathExists(dir.File("nowhere")));
}

TEST(BareWriteToLog, null_arguments_and_missing_folder_write_nothing)
{
    ScratchDir dir;
    std::string path = dir.File("v.log");
    WriteToLog(path.c_str(), nullptr);
    WriteToLog(nullptr, "x");
    EXPECT_FALSE(PathExists(path));
    WriteToLog(dir.File("no/v.log").c_str(), "x");
    EXPECT_FALSE(PathExists(dir.File("no")));
}

TEST(RootLogs, bare_writer_appends_to_vtdebug_log)
{
    AppendWatch watch("/vtdebug.log");
    std::string msg = "support test line " + std::to_string(getpid());
    WriteToLog("/vtdebug.log", msg.c_str());
    EXPECT_EQ(msg + "\r\n", watch.Appended());
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), PermissionBits("/vtdebug.log"));
}

TEST(RootLogs, default_logger_appends_to_txupdate_log)
{
    AppendWatch watch("/txupdate.log");
    CVTLogger log(nullptr);
    log.WriteToLog(2, "support test %d", static_cast<int>(getpid()));
    EXPECT_EQ("UNKNOWN support test " + std::to_string(getpid()) + "\r\n", watch.Appended());
}

} // namespace
