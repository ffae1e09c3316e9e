// Event lines on standard error in the chosen format.
#include "log.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

// Turns an event into one line of text and writes it to standard error. A format name is parsed,
// Auto is resolved against the descriptor, and the result is stored here, where LogLine and
// ProgressBarAllowed read it. Resolve before storing: a stored Auto would print like Plain, yet
// ProgressBarAllowed would refuse the bar.
LogFormat g_eFormat = LogFormat::Plain;  // format of LogLine, set once by the program

const char* NameOfSeverity(LogSeverity e)
{
    switch (e) {
    case LogSeverity::Error: return "error";
    case LogSeverity::Warning: return "warning";
    case LogSeverity::Notice: return "notice";
    case LogSeverity::Info: return "info";
    case LogSeverity::Debug: return "debug";
    }
    return "info";
}

// Works on its own copy and replaces character by character, so "a\r\nb" becomes "a", two spaces,
// "b". In the journal format a second line would arrive without its "<N>" prefix.
std::string OneLine(std::string s)
{
    for (char& ch : s)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    return s;
}

std::string IsoTime(time_t t)
{
    struct tm tmUtc;
    char sz[32];
    gmtime_r(&t, &tmUtc);
    // The literal Z holds because gmtime_r gives UTC; time 0 yields 1970-01-01T00:00:00Z.
    strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%SZ", &tmUtc);
    return sz;
}

std::string JsonLine(LogSeverity e, const std::string& sText, time_t tNow)
{
    nlohmann::json j = {{"time", IsoTime(tNow)}, {"severity", NameOfSeverity(e)},
                        {"priority", static_cast<int>(e)}, {"message", sText}};
    // Indent -1 keeps the object on one line, and JSON escapes line feeds in the text, so OneLine
    // is not needed here. The replace handler substitutes invalid UTF-8, which would otherwise
    // make dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

bool ParseLogFormat(const std::string& sName, LogFormat& eFormat)
{
    static const struct {
        const char* pszName;  // the option's value
        LogFormat eFormat;    // the format it names
    } kNames[] = {{"auto", LogFormat::Auto}, {"plain", LogFormat::Plain}, {"journal", LogFormat::Journal},
                  {"json", LogFormat::Json}};
    for (const auto& n : kNames)
        if (sName == n.pszName) {
            eFormat = n.eFormat;
            return true;
        }
    return false;
}

bool IsJournalStream(int fd, const char* pszJournalStream)
{
    struct stat st;
    unsigned long long nDev = 0, nIno = 0;
    if (pszJournalStream == nullptr || fstat(fd, &st) != 0)
        return false;
    char chEnd = 0;
    // The extra %c detects trailing characters: "8:123" converts two items and passes, "8:123x"
    // converts three and "8:" one, so both are refused.
    if (sscanf(pszJournalStream, "%llu:%llu%c", &nDev, &nIno, &chEnd) != 2)
        return false;
    // Both numbers must match, as an inode number is unique only within its device.
    return nDev == static_cast<unsigned long long>(st.st_dev) && nIno == static_cast<unsigned long long>(st.st_ino);
}

LogFormat ResolveLogFormat(LogFormat eRequested, int fd, const char* pszJournalStream)
{
    if (eRequested != LogFormat::Auto)
        return eRequested;
    return IsJournalStream(fd, pszJournalStream) ? LogFormat::Journal : LogFormat::Plain;
}

std::string FormatLogLine(LogFormat eFormat, LogSeverity eSeverity, const std::string& sText, time_t tNow)
{
    if (eFormat == LogFormat::Json)
        return JsonLine(eSeverity, sText, tNow);
    if (eFormat == LogFormat::Journal)
        return "<" + std::to_string(static_cast<int>(eSeverity)) + ">" + OneLine(sText);
    return OneLine(sText);
}

void SetLogFormat(LogFormat eFormat) { g_eFormat = eFormat; }

LogFormat CurrentLogFormat() { return g_eFormat; }

void LogLine(LogSeverity eSeverity, const std::string& sText)
{
    std::string s = FormatLogLine(g_eFormat, eSeverity, sText, time(nullptr)) + "\n";
    fwrite(s.data(), 1, s.size(), stderr);
    fflush(stderr);
}

bool ProgressBarAllowed() { return g_eFormat == LogFormat::Plain && isatty(STDERR_FILENO) == 1; }
