// Reading and writing one value of a sectioned text settings file ("[section]" headers and
// "key=value" lines), line by line in fixed 256-byte buffers.
#ifndef INIFUN_H
#define INIFUN_H

// Size of a line buffer and of each composed output text, terminator included.
constexpr int INI_LINE_SIZE = 256;

// Looks up the key in the section of the file. Returns the value's length with the value in the
// output; 0 with the default in the output when the section or the key is missing; 0 with an
// all-zero output when the section ends (another section follows) without the key; 0 with the
// output untouched on a null argument, a missing file, or a size below 1; 0 with an all-zero
// output on a read error (never taken for the end of the file). A value or default
// that does not fit the output buffer (size including the terminator) is refused: 0, output
// cleared.
int IniGetPrivateProfileString(const char* pszSection, const char* pszKey, const char* pszDefault,
                               char* pszOutput, int nSize, const char* pszFilePath);

// Sets key=value in the section of the file, creating the file, the section or the entry as
// needed; an existing file is rewritten into a new temporary file beside it, flushed, and renamed over
// it (a link in the file's place is replaced, never followed; the file keeps its bits). Returns 1
// when the file holds the new value, 0 on failure (null argument, section/key/value too long to
// compose in 255 characters, failed open/write/close/rename) with an existing file unchanged.
int IniWritePrivateProfileString(const char* pszSection, const char* pszKey, const char* pszValue,
                                 const char* pszFilePath);

#endif
