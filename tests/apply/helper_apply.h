// Fixtures of the apply suites: scratch folders, whole-file access, archives made by the arj
// program and patched in place, an install folder holding the product modules, and the script
// format of the scripted archive reader used to provoke what a real archive cannot.
#ifndef HELPER_APPLY_H
#define HELPER_APPLY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file_helpers.h"

// Permission bits of the path, or -1.
int PermissionBits(const std::string& sPath);
// Names in the folder other than "." and "..", sorted.
std::vector<std::string> ListFolder(const std::string& sFolder);
// Size of a file, or 0 when it does not exist.
long long FileSizeOf(const std::string& sPath);

// Replaces the stored name sFrom (same length as sTo) in the local header that holds it and
// recomputes that header's CRC-32. False when no header holds the name.
bool PatchStoredName(std::string& sArchive, const std::string& sFrom, const std::string& sTo);
// Offset of the data of the first local entry, or 0 when the archive cannot be walked.
size_t FirstEntryDataOffset(const std::string& sArchive);

// A scratch install folder with copies of "platform.so" and an archive module ("arjsdk.so" of
// the build by default); loads them with InitArjSdk and unloads them with DeinitArjSdk. The
// archive module's copy is kept resident for the rest of the process (one extra loader
// reference), so the statically linked runtime inside it is never unloaded under a leak checker.
class CModuleInstall {
public:
    explicit CModuleInstall(const std::string& sArjModule = std::string(UPDATE_MODULE_DIR) + "/arjsdk.so");
    ~CModuleInstall();
    // True when InitArjSdk accepted the install folder.
    bool Loaded() const { return m_bLoaded; }
    // The install folder ending in "/".
    std::string Folder() const { return m_dir.Root() + "/"; }

private:
    CTempDir m_dir;  // the install folder
    bool m_bLoaded;     // InitArjSdk succeeded
};

// One entry of the scripted reader: what ExtractNext returns, puts into the name buffer (absent:
// the buffer is not touched) and writes to the output path (absent: nothing is written).
struct tagSCRIPT_ENTRY {
    int nResult;               // ExtractNext's result
    bool bWriteName;           // whether the name bytes are copied into the buffer
    std::string sName;         // bytes copied into the buffer as they are (at most 1024)
    bool bWriteOutput;         // whether the output path is written
    std::string sContent;      // what is written to the output path
};
// The "archive" the scripted reader plays back.
std::string ScriptArchive(const std::vector<tagSCRIPT_ENTRY>& vEntries);
// A well-behaved scripted entry: result, a terminated name, content.
tagSCRIPT_ENTRY ScriptEntry(int nResult, const std::string& sName, const std::string& sContent);

// Bytes appended to "/vtdebug.log" since the object was made.
class CLogWatch {
public:
    CLogWatch();
    std::string Appended() const;

private:
    long long m_nStart;  // size of the log when watching began
};

#endif
