// Log-line writers: every line is appended by opening, writing and closing the file in one call.
#include "vtlog.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fdio.h"
#include "update_config.h"

unsigned int g_dwCurrentTraceLevel__ = 3;
const char* g_szAppName__ = "TXUPDATE";
const char* g_szLogFileName__ = "/txupdate.log";

namespace {

// Defaults of the three fields. The exported variables hold the same texts for other components,
// which may change them; the logger never reads them.
const char kDefaultLogFileName[] = "/txupdate.log";
const char kDefaultAppName[] = "TXUPDATE";
const char kDefaultModuleName[] = "UNKNOWN";
const char kLineEnd[] = "\r\n";
const size_t kLineEndLen = 2;

// Stores the text, or its default when null, in a 260-byte field; a text that does not fit is
// refused and leaves the field empty.
void StoreField(char* pszField, const char* pszText, const char* pszDefault)
{
    const char* pszSource = pszText ? pszText : pszDefault;
    size_t nLen = strnlen(pszSource, VTLOG_FIELD_SIZE);
    if (nLen >= static_cast<size_t>(VTLOG_FIELD_SIZE)) {
        pszField[0] = '\0';
        return;
    }
    memcpy(pszField, pszSource, nLen + 1);
}

// Opens a log file for appending, creating it with bits UPDATE_MODE_PRIVATE when it does not exist yet.
// A link in its place is not followed, and only a regular file is written (never a FIFO or device).
int OpenLogFile(const char* pszPath)
{
    int nFlags = O_RDWR | O_APPEND | O_NOFOLLOW | (access(pszPath, F_OK) != 0 ? O_CREAT : 0);
    return fdio::OpenRegular(pszPath, nFlags, UPDATE_MODE_PRIVATE);
}

} // namespace

CVTLogger::CVTLogger(const char* pszLogFileName, const char* pszAppName, const char* pszModuleName)
{
    SetLogVariables(pszLogFileName, pszAppName, pszModuleName);
}

CVTLogger::CVTLogger(const char* pszModuleName)
{
    SetLogVariables(nullptr, nullptr, pszModuleName);
}

void CVTLogger::SetLogVariables(const char* pszLogFileName, const char* pszAppName,
                                const char* pszModuleName)
{
    StoreField(m_szLogFileName, pszLogFileName, kDefaultLogFileName);
    StoreField(m_szAppName, pszAppName, kDefaultAppName);
    StoreField(m_szModuleName, pszModuleName, kDefaultModuleName);
}

void CVTLogger::WriteToLog(unsigned int /*nLevel: accepted, not consulted*/, const char* pszFormat, ...)
{
    if (!pszFormat)
        return;
    char szMessage[VTLOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, pszFormat);
    int nFormatted = vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
    va_end(args);
    if (nFormatted < 0)
        return;
    int fd = OpenLogFile(m_szLogFileName);
    if (fd < 0)
        return;
    size_t nMessageLen = strnlen(szMessage, sizeof(szMessage));
    (void)fdio::WriteAll(fd, m_szModuleName, strnlen(m_szModuleName, sizeof(m_szModuleName)));
    (void)fdio::WriteAll(fd, " ", 1);
    // A message not written whole gets no line end.
    if (fdio::WriteAll(fd, szMessage, nMessageLen))
        (void)fdio::WriteAll(fd, kLineEnd, kLineEndLen);
    close(fd);
}

extern "C" void WriteToLog(const char* pszFilePath, const char* pszMessage)
{
    if (!pszFilePath || !pszMessage)
        return;
    int fd = OpenLogFile(pszFilePath);
    if (fd < 0)
        return;
    (void)fdio::WriteAll(fd, pszMessage, strlen(pszMessage));
    (void)fdio::WriteAll(fd, kLineEnd, kLineEndLen);
    // Log bits on every call; set through the open descriptor so they reach the file just written.
    fchmod(fd, UPDATE_MODE_FILE);
    close(fd);
}
