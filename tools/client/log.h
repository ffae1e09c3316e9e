// Event lines of the reference host on standard error: plain text, journald's "<N>" severity prefix
// when standard error is connected to the journal, or one JSON object a line for log shippers.
#ifndef LOG_H
#define LOG_H

#include <string>
#include <time.h>

// Severity of an event, with journald's (syslog's) priority numbers.
enum class LogSeverity {
    Error = 3,    // the run cannot do what it was asked
    Warning = 4,  // something is wrong but the run goes on
    Notice = 5,   // a normal but significant event (an applied update)
    Info = 6,     // an ordinary event (a fetched file)
    Debug = 7,    // detail for whoever investigates
};

// How event lines are written.
enum class LogFormat {
    Auto,     // journal when standard error is the journal, plain otherwise
    Plain,    // the text alone
    Journal,  // "<N>" then the text
    Json,     // {"time":...,"severity":...,"priority":N,"message":...}
};

// Reads "auto", "plain", "journal" or "json" into eFormat; false (eFormat untouched) for anything else.
bool ParseLogFormat(const std::string& sName, LogFormat& eFormat);
// True when pszJournalStream (the JOURNAL_STREAM variable, "DEVICE:INODE") names the file open on fd.
bool IsJournalStream(int fd, const char* pszJournalStream);
// The format to use: eRequested, or for Auto journal when fd is the journal stream, plain otherwise.
LogFormat ResolveLogFormat(LogFormat eRequested, int fd, const char* pszJournalStream);
// One event as its line (no line feed) in a resolved format; line feeds in sText become spaces.
std::string FormatLogLine(LogFormat eFormat, LogSeverity eSeverity, const std::string& sText, time_t tNow);
// Sets the resolved format every later LogLine uses (plain until set).
void SetLogFormat(LogFormat eFormat);
// The format LogLine uses now.
LogFormat CurrentLogFormat();
// Writes one event line on standard error in the current format and flushes it.
void LogLine(LogSeverity eSeverity, const std::string& sText);
// True when a progress bar may be drawn: plain format and standard error a terminal.
bool ProgressBarAllowed();

#endif
