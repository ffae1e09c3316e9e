// The host fixture of the updater object suites.
#include "helper_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "format_date.h"
#include "index_writer.h"
#include "installed_writer.h"
#include "md5lib.h"
#include "txupdate_api.h"
#include "update_config.h"
#include "updtconf_writer.h"

namespace hostfx {

namespace {

// Product modules copied into every fixture's install folder.
const char* const kModules[] = {"incupdt.so", "bkdrupdt.so", "arjsdk.so", "platform.so"};

// Copies a file when it exists; false when it exists and the copy fails.
bool CopyIfPresent(const std::string& sFrom, const std::string& sTo)
{
    if (!PathExists(sFrom))
        return true;
    return WriteBytes(sTo, ReadBytes(sFrom)) && chmod(sTo.c_str(), UPDATE_MODE_EXECUTABLE) == 0;
}

}  // namespace

std::vector<tagSTREAM> DefaultStreams()
{
    return {{0x10, UPDATE_TYPE_INDEXED, "defs", UPDTCONF_FLAG_CONNECTION}, {0x20, UPDATE_TYPE_INDEXED_EX, "ext", 0}};
}

tagVTSYSTEMTIME Date(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return MakeDate(nYear, nMonth, nDay, nHour, nMinute, nSecond);
}

tagVTSYSTEMTIME InstalledDate()
{
    return Date(2010, 1, 1);
}

CHostFixture::CHostFixture()
{
    for (const char* pszFolder : {"install", "download", "server"})
        EXPECT_EQ(mkdir(m_root.Path(pszFolder).c_str(), UPDATE_MODE_FOLDER), 0) << pszFolder;
    WriteVersion(kInstalledMajor, kInstalledMinor);
    WriteConfig(DefaultStreams());
    for (const char* pszModule : kModules)
        EXPECT_TRUE(CopyIfPresent(std::string(UPDATE_MODULE_DIR) + "/" + pszModule, Install(pszModule))) << pszModule;
}

CHostFixture::~CHostFixture()
{
    Release();
}

std::string CHostFixture::Install(const std::string& sName) const
{
    return m_root.Path("install") + (sName.empty() ? "" : "/" + sName);
}

std::string CHostFixture::Download(const std::string& sName) const
{
    return m_root.Path("download") + (sName.empty() ? "" : "/" + sName);
}

std::string CHostFixture::Server(const std::string& sFolder, const std::string& sName) const
{
    return m_root.Path("server") + (sFolder.empty() ? "" : "/" + sFolder) + "/" + sName;
}

void CHostFixture::WriteVersion(int16_t nMajor, int16_t nMinor, const tagVTSYSTEMTIME& stDate)
{
    WriteInstalled("scanver.cnf", BuildScanVer(MakeVerInfo(nMajor, nMinor, stDate)));
}

void CHostFixture::WriteCompat(const tagCOMPATIBILITY_INFO& compat)
{
    WriteInstalled("enupinfo.dat", BuildEnupInfo(compat));
}

void CHostFixture::WriteConfig(const std::vector<tagSTREAM>& vStreams)
{
    m_vStreams = vStreams;
    std::vector<tagUPDATECONFIG_INFO> vRecords;
    for (const tagSTREAM& stream : vStreams)
        vRecords.push_back(MakeUpdateConfigRecord(stream.nUpdateId, stream.nUpdateType, stream.sFolder, stream.dwFlags));
    WriteInstalled(UPDTCONF_FILE_NAME, BuildUpdateConfig(vRecords));
}

void CHostFixture::WriteInstalled(const std::string& sName, const std::string& sBytes)
{
    EXPECT_TRUE(WriteBytes(Install(sName), sBytes)) << sName;
}

void CHostFixture::SwitchTransactionsOff()
{
    WriteInstalled("section.ini", "[UPDATE]\nTXUPD=0\n");
}

bool CHostFixture::CommitBackupOf(const std::vector<std::string>& vNames)
{
    unsigned int dwError = 0;
    if (!TxUpdSetVantrelPath(Install().c_str()))
        return false;
    CBkupMDataFile* pBackup = TxUpdCreateBkMdataObject(&dwError);
    bool bAdded = pBackup != nullptr;
    for (size_t i = 0; bAdded && i < vNames.size(); ++i)
        bAdded = TxUpdAddToBackup(pBackup, Install(vNames[i]).c_str(), &dwError);
    TxUpdDeleteBkMdataObject(pBackup);
    return bAdded && TxUpdCommitBackup(&dwError);
}

bool CHostFixture::RecordInstalled(const std::vector<std::string>& vNames)
{
    unsigned int dwError = 0;
    if (!TxUpdSetVantrelPath(Install().c_str()))
        return false;
    TxUpdDeleteRollBackDB(&dwError);
    CRollBkMDataFile* pRecord = TxUpdCreateRBMdataObject(&dwError);
    bool bRecorded = pRecord != nullptr;
    for (size_t i = 0; bRecorded && i < vNames.size(); ++i) {
        std::string sPath = Install(vNames[i]);
        unsigned char abyDigest[16] = {};
        bRecorded = GetMD5(sPath.c_str(), abyDigest) &&
                    TxUpdUpdateRollBackDB(pRecord, sPath.c_str(), static_cast<unsigned int>(ReadBytes(sPath).size()),
                                          abyDigest, &dwError);
    }
    TxUpdDeleteRBMdataObject(pRecord);
    return bRecorded;
}

bool CHostFixture::MarkStatus(int nStatus)
{
    unsigned int dwError = 0;
    return TxUpdSetVantrelPath(Install().c_str()) && TxUpdMarkUpdateStatus(nStatus, &dwError);
}

void CHostFixture::AlterKeepingTime(const std::string& sName, const std::string& sBytes)
{
    ASSERT_TRUE(WriteBytesKeepingTime(Install(sName), sBytes)) << sName;
}

void CHostFixture::Publish(const std::string& sFolder, const std::string& sName, const std::string& sBytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Server(sFolder, sName)).parent_path(), ec);
    EXPECT_TRUE(WriteBytes(Server(sFolder, sName), sBytes)) << sFolder << "/" << sName;
    if (!sFolder.empty()) {
        EXPECT_TRUE(WriteBytes(Server("", sName), sBytes)) << sName;
    }
}

void CHostFixture::PublishStamp(const std::string& sFolder, const std::string& sName, unsigned char byValue)
{
    Publish(sFolder, sName, std::string(1, static_cast<char>(byValue)));
}

std::string CHostFixture::FolderOf(uint32_t nUpdateId) const
{
    std::string sConnection;
    for (const tagSTREAM& stream : m_vStreams) {
        if (nUpdateId > 1 && stream.nUpdateId == nUpdateId)
            return stream.sFolder;
        if ((stream.dwFlags & UPDTCONF_FLAG_CONNECTION) != 0)
            sConnection = stream.sFolder;
    }
    return sConnection;
}

std::string CHostFixture::StampOf(uint32_t nUpdateId)
{
    return nUpdateId == 0 ? std::string(UPDTYPE_OUTBREAK_STAMP_NAME) : TypeStampName(nUpdateId);
}

void CHostFixture::PublishStamps(const std::vector<uint32_t>& vChanged)
{
    PublishStamp(FolderOf(1), INDEX_MASTER_STAMP_NAME, 2);
    std::vector<uint32_t> vIds = {1, 0};
    for (const tagSTREAM& stream : m_vStreams)
        vIds.push_back(stream.nUpdateId);
    for (uint32_t nId : vIds) {
        PublishStamp(FolderOf(nId), StampOf(nId), 7);
        if (std::find(vChanged.begin(), vChanged.end(), nId) == vChanged.end())
            WriteInstalled(StampOf(nId), std::string(1, '\x07'));
    }
}

void CHostFixture::PublishIndex(uint32_t nUpdateId, const std::string& sBytes)
{
    Publish(FolderOf(nUpdateId), TypeIndexName(nUpdateId), sBytes);
}

int CHostFixture::Create(int nFlatLayout, int nPathSource, int nFullUpdate, int nNotifyEngine)
{
    Release();
    return CreateVTUpdateObject(Install().c_str(), Download().c_str(), 0, nFlatLayout, nPathSource, nFullUpdate,
                                nNotifyEngine, 0, &m_pUpdate);
}

void CHostFixture::Release()
{
    DeleteVTUpdateObject(m_pUpdate);
    m_pUpdate = nullptr;
}

int CHostFixture::ListAndFetch(std::vector<tagVTUPDATE_FILEINFO>* pListed)
{
    unsigned short wStatus = 0;
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    int nResult = m_pUpdate->VTUpdateGetFileNamesToDownload(&pList, &nCount, &wStatus);
    if (nResult != VTUPDATE_SUCCESS)
        return nResult;
    std::vector<tagVTUPDATE_FILEINFO> vListed(pList, pList + nCount);
    for (const tagVTUPDATE_FILEINFO& file : vListed) {
        std::string sSource = Server(file.szFolder, file.szFileName);
        if (PathExists(sSource)) {
            EXPECT_TRUE(WriteBytes(Download(file.szFileName), ReadBytes(sSource))) << file.szFileName;
        }
    }
    if (pList != nullptr) {
        EXPECT_EQ(m_pUpdate->VTUpdateFreeFileNamesToDownload(pList, nCount, &wStatus), VTUPDATE_SUCCESS);
    }
    if (pListed != nullptr)
        *pListed = vListed;
    return nResult;
}

int CHostFixture::Check()
{
    unsigned short wStatus = 0;
    int nStage = Stage();
    if (nStage == VTUPDATE_STAGE_MASTER_LISTED || nStage == VTUPDATE_STAGE_STAMPS_LISTED)
        return m_pUpdate->VTUpdateIsUpdateAvailable(&wStatus);
    if (nStage == VTUPDATE_STAGE_INDEXES_LISTED || nStage == VTUPDATE_STAGE_REQUIRED_LISTED ||
        nStage == VTUPDATE_STAGE_ALL_LISTED)
        return m_pUpdate->VTUpdateIsUpdateApplicable(&wStatus);
    return VTUPDATE_WRONG_STAGE;
}

int CHostFixture::RunToApply(std::vector<tagHOST_STEP>* pSteps)
{
    // A run has at most six listing stages and six checks; the bound stops a looping object.
    for (int nCalls = 0; nCalls < 16; ++nCalls) {
        if (Stage() == VTUPDATE_STAGE_DEFFILES_LISTED)
            return VTUPDATE_SUCCESS;
        tagHOST_STEP step = {Stage(), "", 0, {}};
        bool bListing = step.nStage % 2 == 1;
        step.sCall = bListing ? "list" : (step.nStage <= VTUPDATE_STAGE_STAMPS_LISTED ? "available" : "applicable");
        step.nResult = bListing ? ListAndFetch(&step.vListed) : Check();
        if (pSteps != nullptr)
            pSteps->push_back(step);
        bool bGoOn = step.nResult == VTUPDATE_SUCCESS ||
                     (step.nResult == VTUPDATE_MORE_INDEXES && Stage() == VTUPDATE_STAGE_LIST_REQUIRED);
        if (!bGoOn)
            return step.nResult;
    }
    ADD_FAILURE() << "the protocol did not reach stage 12";
    return VTUPDATE_FAILURE;
}

std::vector<std::string> Names(const std::vector<tagVTUPDATE_FILEINFO>& vListed)
{
    std::vector<std::string> vNames;
    for (const tagVTUPDATE_FILEINFO& file : vListed)
        vNames.push_back(file.szFileName);
    return vNames;
}

}  // namespace hostfx
