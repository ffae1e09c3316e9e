// The install folder of the transactional file update, the folders formed below it and the feature switch
// read from "section.ini"; also small path and error-code helpers shared by the transactional units.
#ifndef TXUPDATE_H
#define TXUPDATE_H

#include <stddef.h>

#include "txupdate_api.h"

// Size of every path buffer of the transactional code (259 characters and the terminator).
constexpr unsigned int TXUPD_PATH_SIZE = 260;

// Folder kinds of GetFolderPath.
constexpr unsigned char TXUPD_FOLDER_TRANSACTION = 1; // install folder + "txbkup"
constexpr unsigned char TXUPD_FOLDER_BACKUP = 2;      // transaction folder + "/bkup" (committed backup)
constexpr unsigned char TXUPD_FOLDER_TMPBACKUP = 3;   // transaction folder + "/tmpbkup" (backup being built)

// Names of the transactional files and folders.
constexpr const char* TXUPD_SWITCH_FILE = "section.ini";
constexpr const char* TXUPD_SWITCH_SECTION = "UPDATE";
constexpr const char* TXUPD_SWITCH_KEY = "TXUPD";
constexpr const char* TXUPD_TRANSACTION_DIR = "txbkup";
constexpr const char* TXUPD_BACKUP_DIR = "bkup";
constexpr const char* TXUPD_TMPBACKUP_DIR = "tmpbkup";
constexpr const char* TXUPD_DELBACKUP_DIR = "delbkup";
constexpr const char* TXUPD_BKMDATA_FILE = "bkmdata.dat";
constexpr const char* TXUPD_RBMDATA_FILE = "rbmdata.dat";

// Record index that makes the metadata classes' Write append instead of rewriting in place.
constexpr unsigned int TXUPD_APPEND_RECORD = 3000;

// The process-wide install folder: empty until set, then always ending in "/", at most 259 characters.
extern char g_szVantrelPath[TXUPD_PATH_SIZE];

// Copies the install folder text with its NUL into pszBuffer of dwSize bytes; false if it does not fit.
bool GetVantrelPath(char* pszBuffer, unsigned int dwSize);

// Sets *pbyExcluded to 0 when pszPath lies directly in the install folder (letter case ignored), else 1.
// False (flag untouched on null path) when the check cannot be made.
bool IsExcludedPath(const char* pszPath, unsigned char* pbyExcluded);

// True when key "TXUPD" of section "UPDATE" in the install folder's "section.ini" is the number 0.
bool IsFeatureOFF();

// Writes the path of folder kind 1, 2 or 3 into pszBuffer; with byCreate 1 also makes it exist (UPDATE_MODE_FOLDER).
// False for bad arguments or a path that does not fit dwSize - 1 characters.
bool GetFolderPath(char* pszBuffer, unsigned int dwSize, unsigned char byKind, unsigned char byCreate);

// Stores dwCode through pdwError when pdwError is not null; the operations call it only on failure.
inline void SetTxUpdError(unsigned int* pdwError, unsigned int dwCode)
{
    if (pdwError != nullptr)
        *pdwError = dwCode;
}

#endif
