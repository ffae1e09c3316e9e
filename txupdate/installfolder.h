// The install folder of the transactional file update: one process-wide text, and the folders and
// metadata files formed below it. Every transactional unit builds its paths here.
#ifndef INSTALLFOLDER_H
#define INSTALLFOLDER_H

#include <stddef.h>

#include "txupdate_api.h"

// Size of every path buffer of the transactional code (259 characters and the terminator).
constexpr unsigned int TXUPD_PATH_SIZE = 260;

// Folder kinds of GetFolderPath.
constexpr unsigned char TXUPD_FOLDER_TRANSACTION = 1; // install folder + "txbkup"
constexpr unsigned char TXUPD_FOLDER_BACKUP = 2;      // transaction folder + "/bkup" (committed backup)
constexpr unsigned char TXUPD_FOLDER_TMPBACKUP = 3;   // transaction folder + "/tmpbkup" (backup being built)

// Names of the transactional files and folders.
constexpr const char* TXUPD_TRANSACTION_DIR = "txbkup";
constexpr const char* TXUPD_BACKUP_DIR = "bkup";
constexpr const char* TXUPD_TMPBACKUP_DIR = "tmpbkup";
constexpr const char* TXUPD_DELBACKUP_DIR = "delbkup";
constexpr const char* TXUPD_BKMDATA_FILE = "bkmdata.dat";
constexpr const char* TXUPD_RBMDATA_FILE = "rbmdata.dat";

// The process-wide install folder: empty until set, then always ending in "/", at most 259 characters.
extern char g_szVantrelPath[TXUPD_PATH_SIZE];

// Copies the install folder text with its NUL into pszBuffer of dwSize bytes; false if it does not fit.
bool GetVantrelPath(char* pszBuffer, unsigned int dwSize);

// Sets *pbyExcluded to 0 when pszPath lies directly in the install folder (letter case ignored), else 1.
// False (flag untouched on null path) when the check cannot be made.
bool IsExcludedPath(const char* pszPath, unsigned char* pbyExcluded);

// Writes the path of folder kind 1, 2 or 3 into pszBuffer; with byCreate 1 also makes it exist (UPDATE_MODE_FOLDER).
// False for bad arguments or a path that does not fit dwSize - 1 characters.
bool GetFolderPath(char* pszBuffer, unsigned int dwSize, unsigned char byKind, unsigned char byCreate);

#endif
