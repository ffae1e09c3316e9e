// A host for the updater object suites: a scratch install folder (installed records, "updtconf.dat",
// the product modules of the build), a download folder and a server folder written with the format
// writers, and the host's side of the protocol: list, fetch every listed file from the server into
// the download folder, release the list, call the stage's check.
#ifndef HELPER_HOST_H
#define HELPER_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "vtupdate.h"

namespace hostfx {

// One stream of the fixture's "updtconf.dat".
struct tagSTREAM {
    uint32_t nUpdateId;    // update id
    uint32_t nUpdateType;  // update type number
    std::string sFolder;   // server folder text as stored
    uint32_t dwFlags;      // 1 connection check, 2 patch version
};

// Streams of a fresh fixture: id 0x10 of type 2 in "defs" (connection check) and id 0x20 of type 3
// in "ext". With the two built-in types the object then holds four: 0x10, 0x20, incremental, outbreak.
std::vector<tagSTREAM> DefaultStreams();

// A date of definitions (day of week and eighth field 0).
tagVTSYSTEMTIME Date(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0);

// The installed version of a fresh fixture: 12.05 dated 2010-01-01 00:00:00.
constexpr int16_t kInstalledMajor = 12;
constexpr int16_t kInstalledMinor = 5;
tagVTSYSTEMTIME InstalledDate();

// What one call of the host loop did.
struct tagHOST_STEP {
    int nStage;                                  // stage before the call
    std::string sCall;                           // "list", "available" or "applicable"
    int nResult;                                 // result of the call
    std::vector<tagVTUPDATE_FILEINFO> vListed;   // elements of a list call
};

// Install, download and server folders below one scratch folder, removed with it; the updater object
// made by Create is deleted with the fixture unless Release took it first.
class CHostFixture {
public:
    // Writes "scanver.cnf" (12.05, InstalledDate), "updtconf.dat" of DefaultStreams and copies the
    // product modules ("incupdt.so", "bkdrupdt.so", "arjsdk.so", "platform.so") from UPDATE_MODULE_DIR.
    // No "enupinfo.dat", no "section.ini", no installed stamps or indexes.
    CHostFixture();
    ~CHostFixture();
    CHostFixture(const CHostFixture&) = delete;
    CHostFixture& operator=(const CHostFixture&) = delete;

    // The install folder (no final "/") or a name in it.
    std::string Install(const std::string& sName = "") const;
    // The download folder (no final "/") or a name in it.
    std::string Download(const std::string& sName = "") const;
    // A file of the server: its folder (empty: the server's root) and name.
    std::string Server(const std::string& sFolder, const std::string& sName) const;

    // ---- Installed state ----
    void WriteVersion(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate = InstalledDate());
    void WriteCompat(const tagCOMPATIBILITY_INFO& compat);
    void WriteConfig(const std::vector<tagSTREAM>& vStreams);
    // Any file of the install folder (an installed stamp or index, a damaged record).
    void WriteInstalled(const std::string& sName, const std::string& sBytes);
    // "section.ini" with TXUPD=0 in section UPDATE: the transactional update switched off.
    void SwitchTransactionsOff();

    // ---- Transactional state, as earlier updates leave it ----
    // Commits a backup ("bkup") of the named installed files, as an apply does before replacing them.
    bool CommitBackupOf(const std::vector<std::string>& vNames);
    // Rebuilds the rollback record from the named installed files (size, digest, modification time).
    bool RecordInstalled(const std::vector<std::string>& vNames);
    // Stores update status 1 (under way: an interrupted update) or 2 (done).
    bool MarkStatus(int nStatus);
    // Replaces an installed file's content and puts its old modification time back: an alteration
    // that only the digest reveals.
    void AlterKeepingTime(const std::string& sName, const std::string& sBytes);

    // ---- Server side ----
    // Writes the file into the server folder and, for the flat layout and full updates whose lists
    // carry no folders, also into the server's root.
    void Publish(const std::string& sFolder, const std::string& sName, const std::string& sBytes);
    // A one-byte stamp.
    void PublishStamp(const std::string& sFolder, const std::string& sName, unsigned char byValue);
    // The server folder of a configured stream; the built-in streams (id 1, and 0 for the outbreak
    // stream) use the folder of the last connection record.
    std::string FolderOf(uint32_t nUpdateId) const;
    // The stamp name of a stream (0: the outbreak stream's "latest.bin").
    static std::string StampOf(uint32_t nUpdateId);
    // Publishes the master stamp (none installed, so it counts as changed) and the stamp of every
    // configured and built-in stream, installing an equal copy for each stream not in vChanged.
    void PublishStamps(const std::vector<uint32_t>& vChanged);
    // Publishes the type index of a stream in its folder.
    void PublishIndex(uint32_t nUpdateId, const std::string& sBytes);

    // ---- The object ----
    // CreateVTUpdateObject on the two folders with the options; its result. The object is kept.
    int Create(int nFlatLayout = 0, int nPathSource = 0, int nFullUpdate = 0, int nNotifyEngine = 0);
    IVTUpdate* Object() const { return m_pUpdate; }
    // The object behind the interface, for looking at its members.
    CVTUpdate* Impl() const { return static_cast<CVTUpdate*>(m_pUpdate); }
    int Stage() const { return Impl()->m_nStage; }
    // DeleteVTUpdateObject of the object held (nothing when none).
    void Release();

    // ---- The host's calls ----
    // One list call; on result 1 fetches every listed file that the server holds (folder rule as
    // listed) and releases the list. The list call's result; the elements go to *pListed.
    int ListAndFetch(std::vector<tagVTUPDATE_FILEINFO>* pListed = nullptr);
    // The check of the current stage: availability at 2 and 4, applicability at 6, 8 and 10, else 2.
    int Check();
    // Drives the protocol from the current stage until stage 12 (returns 1) or a call ends the run
    // (returns that call's result: 0, 2, 3, 4, or 5 leaving stage 0). Every call is recorded.
    int RunToApply(std::vector<tagHOST_STEP>* pSteps = nullptr);

private:
    CTempDir m_root;                   // holds install/, download/, server/
    std::vector<tagSTREAM> m_vStreams; // streams of the last WriteConfig
    IVTUpdate* m_pUpdate = nullptr;    // object from Create, owned until Release
};

// The names of the elements, in order.
std::vector<std::string> Names(const std::vector<tagVTUPDATE_FILEINFO>& vListed);

}  // namespace hostfx

#endif
