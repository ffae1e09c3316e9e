// Profile-file reader and writer. A file is handled in pieces of at most 255 bytes, each ending
// after its line feed (or where the buffer is full), and every piece counts as a line of its own.
#include "inifun.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fdio.h"
#include "global.h"
#include "update_config.h"

namespace {

// One piece of a profile file.
struct IniLine {
    char szText[INI_LINE_SIZE];  // the bytes read, followed by a NUL
    size_t nLen;                 // number of bytes read (may include NUL bytes of the file)
};

// The entry a writer call sets.
struct IniRequest {
    const char* pszSection;  // section name, matched anywhere inside a header line
    const char* pszKey;      // key, compared ignoring case
    const char* pszValue;    // value written after '='
};

// Where a rewrite stands while copying the old file.
struct RewriteState {
    bool bWritten;  // the new entry has been written
    bool bInside;   // the last header seen belongs to the requested section
};

enum ReadResult { kLineRead, kEndOfFile, kReadError };

// Reads the next piece: bytes up to and including a line feed, at most 255 of them.
ReadResult ReadLine(FILE* fp, IniLine& line)
{
    line.nLen = 0;
    while (line.nLen < INI_LINE_SIZE - 1) {
        int c = getc(fp);
        if (c == EOF)
            break;
        line.szText[line.nLen++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line.szText[line.nLen] = '\0';
    if (ferror(fp))
        return kReadError;
    return line.nLen ? kLineRead : kEndOfFile;
}

bool IsHeader(const IniLine& line)
{
    return line.nLen > 0 && line.szText[0] == '[';
}

// A header belongs to the section when the section name occurs anywhere in it.
bool IsHeaderOf(const IniLine& line, const char* pszSection)
{
    return IsHeader(line) && memmem(line.szText, line.nLen, pszSection, strlen(pszSection)) != nullptr;
}

// The first '=' of the line, or null when the line is no entry.
const char* FindEquals(const IniLine& line)
{
    return static_cast<const char*>(memchr(line.szText, '=', line.nLen));
}

// True when the line is an entry whose key (all bytes before the first '=') equals pszKey
// ignoring case. A key holding a NUL byte matches nothing.
bool KeyMatches(const IniLine& line, const char* pszKey)
{
    const char* pEquals = FindEquals(line);
    if (!pEquals)
        return false;
    size_t nKeyLen = static_cast<size_t>(pEquals - line.szText);
    char szKey[INI_LINE_SIZE];
    memcpy(szKey, line.szText, nKeyLen);
    szKey[nKeyLen] = '\0';
    return strlen(szKey) == nKeyLen && stricmp(szKey, pszKey) == 0;
}

// The value of an entry line: after the first '=', cut at the last line feed, then at the last
// carriage return of what remains, then at a NUL byte.
size_t ValueOf(const IniLine& line, const char** ppValue)
{
    const char* pValue = FindEquals(line) + 1;
    size_t nLen = static_cast<size_t>(line.szText + line.nLen - pValue);
    if (const void* pLf = memrchr(pValue, '\n', nLen))
        nLen = static_cast<size_t>(static_cast<const char*>(pLf) - pValue);
    if (const void* pCr = memrchr(pValue, '\r', nLen))
        nLen = static_cast<size_t>(static_cast<const char*>(pCr) - pValue);
    *ppValue = pValue;
    return strnlen(pValue, nLen);
}

// Copies a text into the output when it fits with its terminator; otherwise clears the output
// and refuses. Returns the length copied, 0 when refused.
int CopyToOutput(char* pszOutput, int nSize, const char* pText, size_t nLen)
{
    if (nLen >= static_cast<size_t>(nSize)) {
        memset(pszOutput, 0, static_cast<size_t>(nSize));
        return 0;
    }
    memcpy(pszOutput, pText, nLen);
    pszOutput[nLen] = '\0';
    return static_cast<int>(nLen);
}

// Scans the open file for the key in the section; the result and output as IniGetPrivateProfileString.
int SearchProfile(FILE* fp, const IniRequest& req, const char* pszDefault, char* pszOutput, int nSize)
{
    bool bInside = false;           // inside the section; stays so until the function returns
    bool bLastHeaderMatch = false;  // the last header seen belongs to the section
    IniLine line;
    for (;;) {
        ReadResult r = ReadLine(fp, line);
        if (r == kReadError) {
            // A failure, not the end of the file: neither the default nor a partial result.
            memset(pszOutput, 0, static_cast<size_t>(nSize));
            return 0;
        }
        if (r == kEndOfFile) {
            CopyToOutput(pszOutput, nSize, pszDefault, strnlen(pszDefault, static_cast<size_t>(nSize)));
            return 0;
        }
        if (IsHeader(line)) {
            bLastHeaderMatch = IsHeaderOf(line, req.pszSection);
            if (!bLastHeaderMatch && bInside)
                return 0;
        }
        if (!bLastHeaderMatch && !bInside)
            continue;
        bInside = true;
        memset(pszOutput, 0, static_cast<size_t>(nSize));
        if (KeyMatches(line, req.pszKey)) {
            const char* pValue = nullptr;
            size_t nLen = ValueOf(line, &pValue);
            return CopyToOutput(pszOutput, nSize, pValue, nLen);
        }
    }
}

// Formats a text into a line buffer and writes it; false when it does not fit or the write fails.
__attribute__((format(printf, 2, 3))) bool WriteFormatted(FILE* fp, const char* pszFormat, ...)
{
    char szText[INI_LINE_SIZE];
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    if (n < 0 || n >= INI_LINE_SIZE)
        return false;
    return fwrite(szText, 1, static_cast<size_t>(n), fp) == static_cast<size_t>(n);
}

// Flushes the stream's data to disk and closes it; false if any step failed.
bool FlushAndClose(FILE* fp)
{
    bool bOk = fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    return fclose(fp) == 0 && bOk;
}

// Section, key and value must leave every composed text within 255 characters.
bool FitsComposedTexts(const IniRequest& req)
{
    size_t nTotal = strnlen(req.pszSection, INI_LINE_SIZE) + strnlen(req.pszKey, INI_LINE_SIZE) +
                    strnlen(req.pszValue, INI_LINE_SIZE);
    return nTotal + strlen("[]\n=\n") < static_cast<size_t>(INI_LINE_SIZE);
}

// Opens a write stream on a descriptor; the descriptor is closed when that fails.
FILE* StreamOf(int nFd)
{
    FILE* fp = nFd >= 0 ? fdopen(nFd, "w+") : nullptr;
    if (!fp && nFd >= 0)
        close(nFd);
    return fp;
}

// Writes a new profile file holding only the section and the entry.
int CreateProfile(const IniRequest& req, const char* pszFilePath)
{
    int nFd = fdio::OpenRegular(pszFilePath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, UPDATE_MODE_FILE);
    FILE* fp = StreamOf(nFd);
    if (!fp)
        return 0;
    bool bOk = WriteFormatted(fp, "[%s]\n%s=%s\n", req.pszSection, req.pszKey, req.pszValue);
    return FlushAndClose(fp) && bOk ? 1 : 0;
}

// Copies one line of the old file, placing the new entry before the header that ends the
// section, or in place of the first matching entry of the section.
bool CopyLine(FILE* out, const IniLine& line, const IniRequest& req, RewriteState& st)
{
    if (!st.bWritten && IsHeader(line)) {
        if (st.bInside) {
            if (!WriteFormatted(out, "\n%s=%s\n", req.pszKey, req.pszValue))
                return false;
            st.bWritten = true;
        }
        st.bInside = IsHeaderOf(line, req.pszSection);
    }
    if (st.bInside && !st.bWritten && KeyMatches(line, req.pszKey)) {
        st.bWritten = true;
        return WriteFormatted(out, "%s=%s\n", req.pszKey, req.pszValue);
    }
    return fwrite(line.szText, 1, line.nLen, out) == line.nLen;
}

// Copies the whole old file, then adds the section and the entry if they were never placed.
bool CopyWithEntry(FILE* in, FILE* out, const IniRequest& req)
{
    RewriteState st = {false, false};
    IniLine line;
    ReadResult r;
    while ((r = ReadLine(in, line)) == kLineRead) {
        if (!CopyLine(out, line, req, st))
            return false;
    }
    if (r == kReadError)
        return false;
    if (st.bWritten)
        return true;
    if (!st.bInside && !WriteFormatted(out, "\n[%s]", req.pszSection))
        return false;
    return WriteFormatted(out, "\n%s=%s\n", req.pszKey, req.pszValue);
}

// Creates a new temporary file beside the profile file (its path + ".XXXXXX", made exclusively, so
// never through a link) with the bits of the file it replaces. The stream, or null.
FILE* CreateTempBeside(const char* pszFilePath, FILE* in, char* pszTemp, size_t nSize)
{
    int n = snprintf(pszTemp, nSize, "%s.XXXXXX", pszFilePath);
    struct stat st;
    if (n < 0 || static_cast<size_t>(n) >= nSize || fstat(fileno(in), &st) != 0)
        return nullptr;
    int nFd = mkostemp(pszTemp, O_CLOEXEC);
    if (nFd >= 0 && fchmod(nFd, st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
        close(nFd);
        nFd = -1;
        unlink(pszTemp);
    }
    FILE* out = StreamOf(nFd);
    if (!out && nFd >= 0)
        unlink(pszTemp);
    return out;
}

// Rewrites an existing profile file into a temporary file beside it, flushed, then renamed over it
// (a rename within one folder never crosses file systems).
int RewriteProfile(const IniRequest& req, const char* pszFilePath)
{
    FILE* in = fdio::OpenRegularStream(pszFilePath);
    if (!in)
        return 0;
    char szTemp[PATH_MAX];
    FILE* out = CreateTempBeside(pszFilePath, in, szTemp, sizeof(szTemp));
    if (!out) {
        fclose(in);
        return 0;
    }
    bool bOk = CopyWithEntry(in, out, req);
    fclose(in);
    bOk = FlushAndClose(out) && bOk;
    if (bOk && rename(szTemp, pszFilePath) == 0)
        return 1;
    unlink(szTemp);
    return 0;
}

} // namespace

int IniGetPrivateProfileString(const char* pszSection, const char* pszKey, const char* pszDefault,
                               char* pszOutput, int nSize, const char* pszFilePath)
{
    if (!pszSection || !pszKey || !pszOutput || !pszFilePath || !pszDefault || nSize <= 0)
        return 0;
    FILE* fp = fdio::OpenRegularStream(pszFilePath);
    if (!fp)
        return 0;
    IniRequest req = {pszSection, pszKey, nullptr};
    int nLen = SearchProfile(fp, req, pszDefault, pszOutput, nSize);
    fclose(fp);
    return nLen;
}

int IniWritePrivateProfileString(const char* pszSection, const char* pszKey, const char* pszValue,
                                 const char* pszFilePath)
{
    if (!pszSection || !pszKey || !pszValue || !pszFilePath)
        return 0;
    IniRequest req = {pszSection, pszKey, pszValue};
    if (!FitsComposedTexts(req))
        return 0;
    if (access(pszFilePath, F_OK) != 0)
        return CreateProfile(req, pszFilePath);
    return RewriteProfile(req, pszFilePath);
}
