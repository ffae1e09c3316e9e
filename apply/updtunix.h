// Engine hand-off: installs a folder of unpacked engine and definition files into the install folder,
// counts the kind of hand-off in "updttype.cfg" and wakes the scanner processes waiting on the engine semaphore.
#ifndef UPDTUNIX_H
#define UPDTUNIX_H

#include <stddef.h>
#include <stdint.h>

// Results of the hand-off operations.
constexpr int UPDTUNIX_FAILURE = 0;   // the hand-off or copy failed
constexpr int UPDTUNIX_SUCCESS = 1;   // handed off, copied, or nothing to signal

// Project identifier that, with the install folder, keys the engine semaphore through ftok.
constexpr int UPDTUNIX_SEM_PROJECT_ID = 81;

// Name of the hand-off counter file in the install folder.
constexpr const char UPDTUNIX_TYPE_FILE[] = "updttype.cfg";

#pragma pack(push, 1)
// The whole content of "updttype.cfg": four unsigned 8-bit counters and flags, no header.
struct tagUPDTTYPE_CFG {
    uint8_t byEngineUpdates;    // hand-offs that delivered a shared module (".so"), modulo 256
    uint8_t byDefUpdates;       // ordinary definition hand-offs, modulo 256
    uint8_t byOutbreakUpdates;  // outbreak hand-offs ("latest.inx" alone), modulo 256
    uint8_t bLastWasOutbreak;   // 1 when the last non-module hand-off was an outbreak hand-off, else 0
};
#pragma pack(pop)
static_assert(sizeof(tagUPDTTYPE_CFG) == 4, "updttype.cfg holds four bytes");
static_assert(offsetof(tagUPDTTYPE_CFG, byEngineUpdates) == 0 && offsetof(tagUPDTTYPE_CFG, byDefUpdates) == 1 &&
              offsetof(tagUPDTTYPE_CFG, byOutbreakUpdates) == 2 && offsetof(tagUPDTTYPE_CFG, bLastWasOutbreak) == 3,
              "updttype.cfg field offsets");

// How the hand-off puts each file of the source folder in place.
enum class UpdtunixInstall {
    Copy,  // a flushed copy: the source folder keeps its files (callers that hand over folders of their own)
    Move,  // a rename, the file's data flushed first; a file whose rename fails is copied instead
};

// Hands the files of pszSource to the engine in pszInstall: counts the hand-off, copies the files and
// raises the engine semaphore. Neither text is modified. Returns 1 when handed off; 0 for a null or
// over-long argument, an argument that is not a directory (links not followed), a failed copy (the
// engine is then not signalled) or a failed signal.
extern "C" int VtUpdate(char* pszSource, char* pszInstall);

// VtUpdate that installs the files as eHow says: the library's own apply moves its unpacked files
// (the extraction folder lies in the install folder, on the same file system).
int HandOffFolder(const char* pszSource, const char* pszInstall, UpdtunixInstall eHow);

// Counts the kind of hand-off that pszSource holds (module, outbreak or ordinary definitions) in
// "updttype.cfg" of pszInstall. Does nothing for a null or empty argument or an unreadable source
// folder; counters that cannot be read are not overwritten.
void SetUpdateType(const char* pszSource, const char* pszInstall);

// Copies every regular file of pszSource into pszDestination under its lower-case name, with
// permission UPDATE_MODE_EXECUTABLE for modules and files without an extension, UPDATE_MODE_FILE
// otherwise. Returns 1 when all files were copied; 0 for a null or empty folder text, a source that
// cannot be read, or a failed copy (earlier copies stay).
int CopyFilesFromDATFolderPathToAPIDirUnix(const char* pszSource, const char* pszDestination);

// CopyFilesFromDATFolderPathToAPIDirUnix that installs the files as eHow says. With Move the regular
// files are listed first, their data flushed together before the first rename, and the destination
// folder flushed after the last, all before this returns 1; a failed flush installs nothing.
int InstallFolderFiles(const char* pszSource, const char* pszDestination, UpdtunixInstall eHow);

// Copies pszSource into pszInstall, then sets semaphore 0 of the engine's set (ftok of pszInstall,
// project 81) to the number of its waiters. Returns 1 when signalled or when no engine set exists;
// 0 when the copy, the key or the signal fails (a failed copy is not signalled).
int UpdateScanAPI(const char* pszSource, const char* pszInstall);

#endif
