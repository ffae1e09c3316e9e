// Fixture of the apply suites: a product installed in a scratch folder (the four product modules, the
// installed records, two configured streams and a set of installed engine files), an updater object
// made for it through the factory, and a plan put into the object the way planning leaves it at
// stage 12, with the planned files fetched into the download folder.
#ifndef HELPER_APPLY_RIG_H
#define HELPER_APPLY_RIG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "deffile_writer.h"
#include "file_helpers.h"
#include "helper_host.h"
#include "updtconf.h"
#include "vtupdate.h"

// Name to content of files; in a comparison of installed sets, every file present is listed.
typedef std::map<std::string, std::string> ApplyFileSet;

// Update ids of the configured streams and of the two built-in types.
constexpr uint32_t APPLY_STREAM_DEFS = 0x10;        // type 2, used for the connection check
constexpr uint32_t APPLY_STREAM_EXT = 0x20;         // type 3, a patch-version stream by default
constexpr uint32_t APPLY_STREAM_INCREMENTAL = 1;    // the built-in incremental type (type 1)
constexpr uint32_t APPLY_STREAM_OUTBREAK = 0;       // the built-in outbreak type (type 4)

// The installed version: 12.05 of 2010-01-01.
constexpr int16_t APPLY_INSTALLED_MAJOR = 12;
constexpr int16_t APPLY_INSTALLED_MINOR = 5;

// A date record (day of the week and eighth field 0): the host fixture's.
using hostfx::Date;
// The 20 bytes of a version record.
std::string ApplyVersionRecord(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate);
// The engine files installed before any update.
ApplyFileSet ApplyInstalledEngine();
// The engine files of an update, varied by nSeed: mixed-case names, a module, a file without an
// extension, a file the installed product lacks and a version record of 12.07 dated stVersionDate.
ApplyFileSet ApplyEnginePayload(unsigned nSeed, const tagVTSYSTEMTIME& stVersionDate);
// The installed set after the payload's files were installed over it: every file under its name in
// lower case.
ApplyFileSet InstalledWith(const ApplyFileSet& installed, const ApplyFileSet& payload);
// A definition file dated stDate whose payload the arj program made (method nMethod: 0 stores,
// 1 to 4 compress) of the files; fields give the rest of the header. "" when arj failed.
std::string ApplyDefFile(const ApplyFileSet& files, const tagVTSYSTEMTIME& stDate, int nMethod = 1,
                         tagDEF_FILE_FIELDS fields = tagDEF_FILE_FIELDS());

// Regular files directly in the folder with their content, "updttype.cfg" (the engine's hand-off
// counter, no installed file) left out.
ApplyFileSet InstalledFilesIn(const std::string& sFolder);
// Names of files in the folder that an apply or rollback uses only for a while: the rollback's
// "vtupd*.tmp" copies, the unpacking's "*.tmp" names and "files.arj".
std::vector<std::string> TemporaryFilesIn(const std::string& sFolder);
// Permission bits of the path (stat), or -1.
int ModeOf(const std::string& sPath);
// Number of records, update status (-1 when unreadable) of "txbkup/rbmdata.dat" below the folder.
int ApplyRollbackRecords(const std::string& sInstall);
int ApplyRollbackStatus(const std::string& sInstall);
// True for the path of a file directly in a folder named "install": where the hand-off moves or
// copies an unpacked file (a rename's destination, a copy's creation and flush).
bool IsInstalledPath(const std::string& sPath);

class ApplyRig {
public:
    // The product installed; the first stream carries the connection flag and dwFirstStreamFlags, the
    // second stream dwSecondStreamFlags. The process-wide install folder is set again at the end.
    explicit ApplyRig(uint32_t dwFirstStreamFlags = 0, uint32_t dwSecondStreamFlags = UPDTCONF_FLAG_PATCH);
    // Releases a held object.
    ~ApplyRig();
    ApplyRig(const ApplyRig&) = delete;
    ApplyRig& operator=(const ApplyRig&) = delete;

    // Install folder + name (the folder with a final "/" for "").
    std::string Install(const std::string& sName = "") const { return m_dir.Path("install/") + sName; }
    // Download folder + name.
    std::string Download(const std::string& sName = "") const { return m_dir.Path("download/") + sName; }
    // A scratch folder for the tests' own files.
    std::string Work(const std::string& sName = "") const { return m_dir.Path("work/") + sName; }

    // Makes the updater object through the factory. False when the factory refused.
    bool Create(int nNotifyEngine = 0);
    // Releases the object through the deleter (nothing when none is held).
    void Release();
    // The object as the host holds it, and as the library's units see it.
    IVTUpdate* Host() const { return m_pUpdate; }
    CVTUpdate* Object() const { return static_cast<CVTUpdate*>(m_pUpdate); }

    // The update type of that update id, or null.
    CNorvikUpdateType* Type(uint32_t nUpdateId) const;
    // Writes the bytes as a fetched definition file and plans it for the type, which takes part.
    void Plan(uint32_t nUpdateId, const std::string& sName, const std::string& sBytes);
    // Writes the type's stamp (and type index, for an indexed type) into the download folder.
    void FetchIndexFiles(uint32_t nUpdateId, const std::string& sIndexBytes = "type index");
    // Puts the object at stage 12, as the host leaves it after listing the definition files.
    void ListedForApply();
    // VTUpdateApplyUpdates through the interface.
    int Apply();

    // The installed set: regular files of the install folder (see InstalledFilesIn).
    ApplyFileSet Installed() const { return InstalledFilesIn(Install()); }

private:
    CTempDir m_dir;                // install/, download/ and work/ below it
    IVTUpdate* m_pUpdate;          // the object held, or null
    std::string m_sPreviousInstall; // the process-wide install folder before the rig
};

#endif
