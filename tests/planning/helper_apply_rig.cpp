// Fixture of the apply suites.
#include "helper_apply_rig.h"

#include <ctype.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "installed_writer.h"
#include "rbmdata.h"
#include "txupdate.h"
#include "updtconf_writer.h"

namespace {

// Product modules the apply loads from the install folder.
const char* const kModules[] = {"arjsdk.so", "platform.so", "bkdrupdt.so", "incupdt.so"};

// The installed compatibility record.
const tagCOMPATIBILITY_INFO kInstalledCompat = {5, 9, 1, 2};

// The files of the product before any update, engine files and installed stamps and indexes.
ApplyFileSet InstalledProduct()
{
    ApplyFileSet files = ApplyInstalledEngine();
    files["index.bin"] = std::string(1, '\x01');
    files["00000010_index.bin"] = std::string(1, '\x01');
    files["00000010_index.dat"] = "installed index of the definitions stream";
    files["index.dat"] = "installed index of the patch-version stream";
    return files;
}

bool EndsWith(const std::string& s, const std::string& sEnd)
{
    return s.size() >= sEnd.size() && strcasecmp(s.c_str() + s.size() - sEnd.size(), sEnd.c_str()) == 0;
}

// Regular files directly in the folder (links not followed), by name.
std::vector<std::string> RegularFilesIn(const std::string& sFolder)
{
    std::vector<std::string> names;
    DIR* pDir = opendir(sFolder.c_str());
    for (dirent* pEntry = pDir != nullptr ? readdir(pDir) : nullptr; pEntry != nullptr; pEntry = readdir(pDir)) {
        struct stat st;
        if (lstat((sFolder + "/" + pEntry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(pEntry->d_name);
    }
    if (pDir != nullptr)
        closedir(pDir);
    return names;
}

} // namespace

std::string ApplyVersionRecord(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate)
{
    return BuildScanVer(MakeVerInfo(nMajor, nMinor, stDate));
}

ApplyFileSet ApplyInstalledEngine()
{
    return {{"engine.dat", "installed engine data"},
            {"libscan.so", "installed scanner module"},
            {"virusdb", "installed signature base"},
            {"scanver.cnf", ApplyVersionRecord(APPLY_INSTALLED_MAJOR, APPLY_INSTALLED_MINOR, Date(2010, 1, 1))}};
}

ApplyFileSet ApplyEnginePayload(unsigned nSeed, const tagVTSYSTEMTIME& stVersionDate)
{
    return {{"Engine.DAT", TextContent(5000, nSeed)},
            {"libscan.so", TextContent(3000, nSeed + 1)},
            {"VirusDB", TextContent(7000, nSeed + 2)},
            {"newfile", "a file the installed product did not have"},
            {"scanver.cnf", ApplyVersionRecord(12, 7, stVersionDate)}};
}

ApplyFileSet InstalledWith(const ApplyFileSet& installed, const ApplyFileSet& payload)
{
    ApplyFileSet after = installed;
    for (const auto& file : payload) {
        std::string sName = file.first;
        for (char& c : sName)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        after[sName] = file.second;
    }
    return after;
}

std::string ApplyDefFile(const ApplyFileSet& files, const tagVTSYSTEMTIME& stDate, int nMethod,
                         tagDEF_FILE_FIELDS fields)
{
    CTempDir work;
    std::string sArchive = MakeArjArchive(work.Root(), "payload.arj", nMethod, files);
    if (sArchive.empty())
        return "";
    fields.stDate = stDate;
    return BuildDefFile(fields, sArchive);
}

ApplyFileSet InstalledFilesIn(const std::string& sFolder)
{
    ApplyFileSet files;
    for (const std::string& sName : RegularFilesIn(sFolder)) {
        if (sName != "updttype.cfg")
            files[sName] = ReadBytes(sFolder + "/" + sName);
    }
    return files;
}

std::vector<std::string> TemporaryFilesIn(const std::string& sFolder)
{
    std::vector<std::string> names;
    for (const std::string& sName : RegularFilesIn(sFolder)) {
        if (EndsWith(sName, ".tmp") || sName == "files.arj")
            names.push_back(sName);
    }
    return names;
}

int ModeOf(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int ApplyRollbackRecords(const std::string& sInstall)
{
    CRollBkMDataFile file;
    if (!TxUpdSetVantrelPath(sInstall.c_str()) || !file.Open())
        return -1;
    int nRecords = static_cast<int>(file.GetRecordCount());
    file.Close();
    return nRecords;
}

int ApplyRollbackStatus(const std::string& sInstall)
{
    CRollBkMDataFile file;
    unsigned char byStatus = 0;
    if (!TxUpdSetVantrelPath(sInstall.c_str()) || !file.Open())
        return -1;
    int nStatus = file.ReadUpdateStatus(&byStatus) ? byStatus : -1;
    file.Close();
    return nStatus;
}

bool IsInstalledPath(const std::string& sPath)
{
    size_t nAt = sPath.rfind("/install/");
    return nAt != std::string::npos && sPath.find('/', nAt + 9) == std::string::npos && nAt + 9 < sPath.size();
}

ApplyRig::ApplyRig(uint32_t dwFirstStreamFlags, uint32_t dwSecondStreamFlags)
    : m_pUpdate(nullptr), m_sPreviousInstall(g_szVantrelPath)
{
    for (const char* pszFolder : {"install", "download", "work"})
        EXPECT_EQ(0, ::mkdir(m_dir.Path(pszFolder).c_str(), 0755));
    for (const char* pszModule : kModules) {
        std::error_code ec;
        std::filesystem::copy_file(std::string(UPDATE_MODULE_DIR) + "/" + pszModule, Install(pszModule), ec);
        EXPECT_FALSE(ec) << pszModule;
    }
    for (const auto& file : InstalledProduct())
        EXPECT_TRUE(WriteBytes(Install(file.first), file.second));
    EXPECT_TRUE(WriteBytes(Install("enupinfo.dat"), BuildEnupInfo(kInstalledCompat)));
    std::vector<tagUPDATECONFIG_INFO> records = {
        MakeUpdateConfigRecord(APPLY_STREAM_DEFS, UPDATE_TYPE_INDEXED, "defs", UPDTCONF_FLAG_CONNECTION | dwFirstStreamFlags),
        MakeUpdateConfigRecord(APPLY_STREAM_EXT, UPDATE_TYPE_INDEXED_EX, "ext", dwSecondStreamFlags)};
    EXPECT_TRUE(WriteBytes(Install(UPDTCONF_FILE_NAME), BuildUpdateConfig(records)));
}

ApplyRig::~ApplyRig()
{
    Release();
    if (m_sPreviousInstall.empty() || !TxUpdSetVantrelPath(m_sPreviousInstall.c_str()))
        g_szVantrelPath[0] = '\0';
}

bool ApplyRig::Create(int nNotifyEngine)
{
    Release();
    return CreateVTUpdateObject(Install().c_str(), Download().c_str(), 0, 0, 0, 0, nNotifyEngine, 0, &m_pUpdate) == 1;
}

void ApplyRig::Release()
{
    DeleteVTUpdateObject(m_pUpdate);
    m_pUpdate = nullptr;
}

CNorvikUpdateType* ApplyRig::Type(uint32_t nUpdateId) const
{
    CVTUpdate* pObject = Object();
    for (unsigned int i = 0; pObject != nullptr && i < pObject->m_nUpdateTypes; ++i) {
        if (pObject->m_ppUpdateTypes[i]->GetUpdateId() == nUpdateId)
            return pObject->m_ppUpdateTypes[i];
    }
    return nullptr;
}

void ApplyRig::Plan(uint32_t nUpdateId, const std::string& sName, const std::string& sBytes)
{
    CNorvikUpdateType* pType = Type(nUpdateId);
    ASSERT_NE(nullptr, pType) << nUpdateId;
    ASSERT_TRUE(WriteBytes(Download(sName), sBytes));
    ASSERT_EQ(1, pType->AddDefinitionFileNameEntry(sName.c_str(), nullptr, &Object()->m_VerInfo));
    pType->m_bSelected = 1;
    pType->m_bIndexValid = 1;
}

void ApplyRig::FetchIndexFiles(uint32_t nUpdateId, const std::string& sIndexBytes)
{
    CNorvikUpdateType* pType = Type(nUpdateId);
    ASSERT_NE(nullptr, pType) << nUpdateId;
    ASSERT_TRUE(WriteBytes(Download(pType->m_szStampName), std::string(1, '\x02')));
    if (pType->m_bHasIndex != 0) {
        ASSERT_TRUE(WriteBytes(Download(pType->m_szIndexName), sIndexBytes));
    }
}

void ApplyRig::ListedForApply()
{
    ASSERT_NE(nullptr, Object());
    Object()->m_nStage = VTUPDATE_STAGE_DEFFILES_LISTED;
}

int ApplyRig::Apply()
{
    unsigned short wStatus = 0;
    return Host()->VTUpdateApplyUpdates(&wStatus);
}
