// Log lines: journald's severity prefixes, the JSON form, recognising a journal-connected standard
// error, and progress that never draws a bar outside the plain format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "file_helpers.h"
#include "log_events.h"

namespace {

TEST(LogLine, journal_prefix_and_plain_text)
{
    // One case per line: format, severity, text, and the line written.
    const struct {
        LogFormat eFormat;      // resolved format
        LogSeverity eSeverity;  // severity
        const char* pszText;    // the event
        const char* pszLine;    // expected line
    } kCases[] = {
        {LogFormat::Journal, LogSeverity::Error, "update failed", "<3>update failed"},
        {LogFormat::Journal, LogSeverity::Warning, "retrying", "<4>retrying"},
        {LogFormat::Journal, LogSeverity::Notice, "applied", "<5>applied"},
        {LogFormat::Journal, LogSeverity::Info, "fetched a", "<6>fetched a"},
        {LogFormat::Journal, LogSeverity::Debug, "detail", "<7>detail"},
        {LogFormat::Journal, LogSeverity::Error, "two\nlines\r", "<3>two lines "},
        {LogFormat::Plain, LogSeverity::Error, "update failed", "update failed"},
        {LogFormat::Plain, LogSeverity::Info, "a\nb", "a b"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatLogLine(c.eFormat, c.eSeverity, c.pszText, 0), c.pszLine);
}

TEST(LogLine, json_is_one_object_a_line)
{
    std::string s = FormatLogLine(LogFormat::Json, LogSeverity::Warning, "say \"hi\"\nthen\xff", 86400);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(s);
    EXPECT_EQ(j["time"], "1970-01-02T00:00:00Z");
    EXPECT_EQ(j["severity"], "warning");
    EXPECT_EQ(j["priority"], 4);
    EXPECT_EQ(j["message"].get<std::string>().rfind("say \"hi\"\nthen", 0), 0u);
}

TEST(LogLine, format_names)
{
    const struct {
        const char* pszName;  // the option's value
        bool bKnown;          // accepted
        LogFormat eFormat;    // the format when accepted
    } kCases[] = {{"auto", true, LogFormat::Auto}, {"plain", true, LogFormat::Plain},
                  {"journal", true, LogFormat::Journal}, {"json", true, LogFormat::Json},
                  {"JSON", false, LogFormat::Plain}, {"", false, LogFormat::Plain}};
    for (const auto& c : kCases) {
        LogFormat e = LogFormat::Plain;
        EXPECT_EQ(ParseLogFormat(c.pszName, e), c.bKnown) << c.pszName;
        EXPECT_EQ(e, c.eFormat) << c.pszName;
    }
}

// "DEVICE:INODE" of the file open on fd, as systemd puts it in JOURNAL_STREAM.
std::string StreamId(int fd, long long nInodeDelta = 0)
{
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return std::to_string(st.st_dev) + ":" + std::to_string(static_cast<long long>(st.st_ino) + nInodeDelta);
}

TEST(LogLine, journal_recognised_by_device_and_inode_of_the_stream)
{
    CTempDir dir;
    int fd = open(dir.Path("stream").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    const struct {
        std::string sEnv;  // JOURNAL_STREAM
        bool bJournal;     // recognised
    } kCases[] = {{StreamId(fd), true}, {StreamId(fd, 1), false}, {StreamId(fd) + "x", false},
                  {"garbage", false}, {"", false}};
    for (const auto& c : kCases) {
        EXPECT_EQ(IsJournalStream(fd, c.sEnv.c_str()), c.bJournal) << c.sEnv;
        EXPECT_EQ(ResolveLogFormat(LogFormat::Auto, fd, c.sEnv.c_str()),
                  c.bJournal ? LogFormat::Journal : LogFormat::Plain);
        EXPECT_EQ(ResolveLogFormat(LogFormat::Json, fd, c.sEnv.c_str()), LogFormat::Json);
        EXPECT_EQ(ResolveLogFormat(LogFormat::Plain, fd, c.sEnv.c_str()), LogFormat::Plain);
    }
    EXPECT_FALSE(IsJournalStream(fd, nullptr));
    EXPECT_EQ(ResolveLogFormat(LogFormat::Auto, fd, nullptr), LogFormat::Plain);
    close(fd);
}

// Standard error sent to a file for the scope; Text() gives what was written.
class CStderrCapture {
public:
    explicit CStderrCapture(const std::string& sPath) : m_sPath(sPath)
    {
        fflush(stderr);
        m_fdSaved = dup(STDERR_FILENO);
        int fd = open(sPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CStderrCapture() { Restore(); }
    std::string Text()
    {
        Restore();
        return ReadBytes(m_sPath);
    }

private:
    void Restore()
    {
        if (m_fdSaved < 0)
            return;
        fflush(stderr);
        dup2(m_fdSaved, STDERR_FILENO);
        close(m_fdSaved);
        m_fdSaved = -1;
    }
    std::string m_sPath;  // the file standard error goes to
    int m_fdSaved = -1;   // the real standard error while captured
};

// The process's log format for the scope.
struct LogFormatScope {
    explicit LogFormatScope(LogFormat e) { SetLogFormat(e); }
    ~LogFormatScope() { SetLogFormat(LogFormat::Plain); }
};

TEST(LogLine, progress_in_journal_format_is_lines_with_prefixes_never_a_bar)
{
    CTempDir dir;
    LogFormatScope scope(LogFormat::Journal);
    EXPECT_FALSE(ProgressBarAllowed());
    CStderrCapture capture(dir.Path("stderr"));
    std::unique_ptr<IFetchProgress> progress = MakeLogProgress(false);
    tagFETCH_RESULT ok;
    ok.eStatus = FetchStatus::Ok;
    ok.nBytes = 12;
    tagFETCH_RESULT bad;
    bad.sDetail = "HTTP 404";
    progress->OnProgress("a.def", 5, 12);
    progress->OnRetry("a.def", "timed out", 500);
    progress->OnDone("a.def", ok);
    progress->OnDone("b.def", bad);
    LogLine(LogSeverity::Error, "update failed");
    EXPECT_EQ(capture.Text(), "<4>retrying a.def in 500 ms: timed out\n<6>fetched a.def (12 bytes)\n"
                              "<4>not fetched b.def: HTTP 404\n<3>update failed\n");
}

TEST(LogLine, progress_in_json_format_is_objects)
{
    CTempDir dir;
    LogFormatScope scope(LogFormat::Json);
    EXPECT_FALSE(ProgressBarAllowed());
    CStderrCapture capture(dir.Path("stderr"));
    tagFETCH_RESULT ok;
    ok.eStatus = FetchStatus::Ok;
    ok.nBytes = 3;
    MakeLogProgress(false)->OnDone("x", ok);
    MakeLogProgress(true)->OnDone("quiet", ok);
    std::string s = capture.Text();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.find('\n'), s.size() - 1);
    nlohmann::json j = nlohmann::json::parse(s);
    EXPECT_EQ(j["message"], "fetched x (3 bytes)");
    EXPECT_EQ(j["priority"], 6);
}

TEST(LogLine, severity_of_each_outcome)
{
    for (int i = 0; i < OUTCOME_COUNT; ++i) {
        Outcome e = static_cast<Outcome>(i);
        int nExit = ExitCodeOf(e);
        LogSeverity eWant = nExit == 0 ? LogSeverity::Notice
                            : (e == Outcome::NothingToDo || e == Outcome::Deferred) ? LogSeverity::Info
                            : e == Outcome::Busy ? LogSeverity::Warning
                                                 : LogSeverity::Error;
        EXPECT_EQ(SeverityOf(e), eWant) << NameOf(e);
    }
}

} // namespace
