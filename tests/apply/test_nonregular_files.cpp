// Files that are not regular files, in the places the library reads from: a FIFO, a link to "/dev/zero"
// and a folder named like the file each call expects. Every call takes its failure path (or, for "section.ini", leaves the
// transactional update on) instead of blocking in its open or reading for ever. Each case runs in a
// child process guarded by an alarm, so a call that blocks fails its case instead of hanging the suite.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "crc32.h"
#include "deffile.h"
#include "extarj.h"
#include "global.h"
#include "helper_apply.h"
#include "index.h"
#include "inifun.h"
#include "md5lib.h"
#include "txupdate_api.h"
#include "updtconf.h"
#include "updtunix.h"
#include "vtlog.h"
#include "vtupdate_api.h"

namespace {

// Seconds after which a blocked child is ended: a guard against a hang, not a timing check.
constexpr unsigned kHangGuardSeconds = 60;

// What stands at the path a call reads.
enum class NonRegular { Fifo, DevZeroLink, Folder };

// Puts the non-regular file at sPath; false on failure.
bool MakeNonRegular(NonRegular eKind, const std::string& sPath)
{
    switch (eKind) {
    case NonRegular::Fifo:
        return mkfifo(sPath.c_str(), 0600) == 0;
    case NonRegular::DevZeroLink:
        return symlink("/dev/zero", sPath.c_str()) == 0;
    case NonRegular::Folder:
        return mkdir(sPath.c_str(), 0700) == 0;
    }
    return false;
}

// True when the non-regular file is still what it was (nothing replaced or wrote through it).
bool StillNonRegular(NonRegular eKind, const std::string& sPath)
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return false;
    switch (eKind) {
    case NonRegular::Fifo:
        return S_ISFIFO(st.st_mode);
    case NonRegular::DevZeroLink:
        return S_ISLNK(st.st_mode);
    case NonRegular::Folder:
        return S_ISDIR(st.st_mode);
    }
    return false;
}

// The folder with a final "/".
std::string WithSlash(const std::string& sFolder)
{
    return sFolder + "/";
}

// A call on the non-regular file sPath in the folder sFolder; true when it took its failure path.
typedef bool (*PFN_CALL)(const std::string& sFolder, const std::string& sPath);

// The installed file to be backed up: code 127, the digest cannot be made.
bool BackUpInstalledFile(const std::string& sFolder, const std::string& sPath)
{
    unsigned int dwError = 0;
    return TxUpdSetVantrelPath(WithSlash(sFolder).c_str()) && !TxUpdAddToBackup(nullptr, sPath.c_str(), &dwError) &&
           dwError == 127;
}

// A recorded installed file under its recorded time, examined by the mode 4 check: the check fails.
bool CheckAlteredFile(const std::string& sFolder, const std::string& sPath)
{
    unsigned int dwError = 0;
    unsigned char abyDigest[16] = {};
    unsigned char byDue = 0;
    return TxUpdSetVantrelPath(WithSlash(sFolder).c_str()) &&
           TxUpdUpdateRollBackDB(nullptr, sPath.c_str(), 1, abyDigest, &dwError) &&
           !TxUpdRollback(TXUPD_ROLLBACK_IF_ALTERED, &byDue, &dwError) && byDue == 0;
}

// "section.ini": the switch is read as on, and the operations go on.
bool ReadFeatureSwitch(const std::string& sFolder, const std::string& /*sPath*/)
{
    unsigned int dwError = 0;
    return TxUpdSetVantrelPath(WithSlash(sFolder).c_str()) && !TxUpdIsFeatureOFF() &&
           TxUpdMarkUpdateStatus(1, &dwError);
}

// A downloaded definition file: it cannot be opened.
bool OpenDefinitionFile(const std::string& /*sFolder*/, const std::string& sPath)
{
    tagVTVERINFO stInstalled = {};
    CDefFile defFile(1, &stInstalled);
    return defFile.OpenFile(sPath.c_str()) == 0;
}

// An archive in the extraction folder: the archive module refuses it, nothing is extracted.
bool ExtractArchive(const std::string& sFolder, const std::string& sPath)
{
    CModuleInstall modules;
    return modules.Loaded() && ExtractArj(sPath.c_str(), sFolder.c_str()) == 0;
}

// A profile file: reading gives 0 with the output untouched, rewriting fails.
bool ReadAndWriteProfile(const std::string& /*sFolder*/, const std::string& sPath)
{
    char szValue[8] = "#######";
    return IniGetPrivateProfileString("UPDATE", "TXUPD", "1", szValue, sizeof(szValue), sPath.c_str()) == 0 &&
           std::string(szValue) == "#######" &&
           IniWritePrivateProfileString("UPDATE", "TXUPD", "0", sPath.c_str()) == 0;
}

// "updttype.cfg" of the install folder: the hand-off count is not read from it (and nothing is written).
bool CountHandOff(const std::string& sFolder, const std::string& /*sPath*/)
{
    CTempDir source;
    if (!WriteBytes(source.Path("a.dat"), "definitions"))
        return false;
    SetUpdateType(WithSlash(source.Root()).c_str(), WithSlash(sFolder).c_str());
    return true;
}

// The digest, the two file CRC forms, the length and the two copy forms: all fail.
bool DigestAndCopy(const std::string& sFolder, const std::string& sPath)
{
    unsigned char abyDigest[16];
    unsigned int dwCrc = 0;
    CVTCrc32 crc;
    std::string sCopy = sFolder + "/copy.dat";
    return !GetMD5(sPath.c_str(), abyDigest) && crc.GetFileCrc32open(sPath.c_str(), &dwCrc) == 0 &&
           crc.GetFileCrc32fopen(sPath.c_str(), &dwCrc) == 0 && GetFileLength(sPath.c_str()) == -1 &&
           CopyFile(sPath.c_str(), sCopy.c_str(), 0) == 0 && CopyFile(sPath.c_str(), sCopy.c_str()) == 0 &&
           !PathExists(sCopy);
}

// A log file: the line is not written through it.
bool WriteLogLine(const std::string& /*sFolder*/, const std::string& sPath)
{
    CVTLogger logger(sPath.c_str(), "TEST", "TEST");
    logger.WriteToLog(1, "a line");
    WriteToLog(sPath.c_str(), "a line");
    return true;
}

// A product module of the install folder: it is not loaded.
bool LoadModule(const std::string& /*sFolder*/, const std::string& sPath)
{
    void* hModule = MyLoadLibrary(sPath.c_str());
    if (hModule != nullptr)
        MyFreeLibrary(hModule);
    return hModule == nullptr;
}

// "scanver.cnf" read by the factory: the object is not created.
bool CreateUpdater(const std::string& sFolder, const std::string& /*sPath*/)
{
    IVTUpdate* pUpdate = nullptr;
    return CreateVTUpdateObject(sFolder.c_str(), sFolder.c_str(), 0, 0, 0, 0, 0, 0, &pUpdate) == 0 &&
           pUpdate == nullptr;
}

// A downloaded stamp and type index: neither is taken as valid.
bool CheckDownloadedIndex(const std::string& /*sFolder*/, const std::string& sPath)
{
    return IsThisIndexBinFileEx(sPath.c_str()) == 0 && IsThisIndexDatFileEx(sPath.c_str(), 3) == 0;
}

// "updtconf.dat": no record list is read.
bool ReadConfiguration(const std::string& /*sFolder*/, const std::string& sPath)
{
    tagUPDATECONFIG_INFO* pHead = nullptr;
    return ReadUpdateConfigData(sPath.c_str(), &pHead) == 0 && pHead == nullptr;
}

struct NonRegularPlace {
    const char* pszName;  // the place, as the case is named
    const char* pszFile;  // name of the non-regular file in the case's folder
    PFN_CALL pfnCall;     // the call that must fail promptly
};

const NonRegularPlace kPlaces[] = {
    {"installed_file_to_back_up", "virus.dat", BackUpInstalledFile},
    {"recorded_file_of_the_altered_check", "virus.dat", CheckAlteredFile},
    {"feature_switch_file", "section.ini", ReadFeatureSwitch},
    {"downloaded_definition_file", "defs.def", OpenDefinitionFile},
    {"archive_in_the_extraction_folder", "defs.arj", ExtractArchive},
    {"profile_file", "p.ini", ReadAndWriteProfile},
    {"hand_off_count_file", "updttype.cfg", CountHandOff},
    {"file_to_digest_or_copy", "source.dat", DigestAndCopy},
    {"log_file", "update.log", WriteLogLine},
    {"product_module", "platform.so", LoadModule},
    {"installed_version_record", "scanver.cnf", CreateUpdater},
    {"downloaded_stamp_and_index", "00000002_index.dat", CheckDownloadedIndex},
    {"update_configuration", "updtconf.dat", ReadConfiguration},
};

struct NonRegularKind {
    const char* pszName;  // the kind, as the case is named
    NonRegular eKind;        // what is put in the place
};

const NonRegularKind kKinds[] = {
    {"fifo", NonRegular::Fifo}, {"link_to_dev_zero", NonRegular::DevZeroLink}, {"folder", NonRegular::Folder}};

void PrintTo(const NonRegularPlace& place, std::ostream* pOut)
{
    *pOut << place.pszName;
}

void PrintTo(const NonRegularKind& kind, std::ostream* pOut)
{
    *pOut << kind.pszName;
}

// Runs the call in a child with a hang guard; the child's verdict (exit 0: failed as it should).
::testing::AssertionResult RunGuarded(PFN_CALL pfnCall, const std::string& sFolder, const std::string& sPath)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(kHangGuardSeconds);
        bool bOk = pfnCall(sFolder, sPath);
        _exit(bOk ? 0 : 1);
    }
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid)
        return ::testing::AssertionFailure() << "no child";
    if (WIFSIGNALED(nStatus))
        return ::testing::AssertionFailure() << "the call blocked (signal " << WTERMSIG(nStatus) << ")";
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return ::testing::AssertionFailure() << "the call did not take its failure path";
    return ::testing::AssertionSuccess();
}

class NonRegularFileTest : public ::testing::TestWithParam<std::tuple<NonRegularPlace, NonRegularKind>> {};

TEST_P(NonRegularFileTest, call_fails_promptly_and_leaves_the_file_alone)
{
    const NonRegularPlace& place = std::get<0>(GetParam());
    const NonRegularKind& kind = std::get<1>(GetParam());
    CTempDir folder;
    std::string sPath = folder.Path(place.pszFile);
    ASSERT_TRUE(MakeNonRegular(kind.eKind, sPath));
    EXPECT_TRUE(RunGuarded(place.pfnCall, folder.Root(), sPath));
    EXPECT_TRUE(StillNonRegular(kind.eKind, sPath));
}

INSTANTIATE_TEST_SUITE_P(Places, NonRegularFileTest,
                         ::testing::Combine(::testing::ValuesIn(kPlaces), ::testing::ValuesIn(kKinds)),
                         [](const ::testing::TestParamInfo<std::tuple<NonRegularPlace, NonRegularKind>>& info) {
                             return std::string(std::get<0>(info.param).pszName) + "_" +
                                    std::get<1>(info.param).pszName;
                         });

} // namespace
