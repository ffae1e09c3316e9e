// The updater object's factory and deleter as a host uses them: the arguments, the installed records,
// "updtconf.dat" and the update types built from it, the starting stage, and the rollbacks of
// initialisation and release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_host.h"
#include "installed_writer.h"
#include "updtconf.h"
#include "updtconf_writer.h"

using hostfx::CHostFixture;

namespace {

// An installed file that the rollbacks restore, with its content before and after the last update.
const char kDefsFile[] = "defs.dat";
const char kOldDefs[] = "definitions of the previous update";
const char kNewDefs[] = "definitions of the last update, now altered";

// Makes kDefsFile, backs it up as the last update did, then replaces it.
void InstallLastUpdate(CHostFixture& fx)
{
    fx.WriteInstalled(kDefsFile, kOldDefs);
    ASSERT_TRUE(fx.CommitBackupOf({kDefsFile}));
    fx.WriteInstalled(kDefsFile, kNewDefs);
}

TEST(VtUpdateFactory, slots_of_the_interface_are_in_protocol_order)
{
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateGetFileNamesToDownload), 0);
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateIsUpdateAvailable), 8);
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateIsUpdateApplicable), 16);
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateApplyUpdates), 24);
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateFreeFileNamesToDownload), 32);
    EXPECT_EQ(VirtualSlotOffset(&IVTUpdate::VTUpdateBackupUpdate), 40);
}

TEST(VtUpdateFactory, refuses_null_and_empty_arguments_without_writing_the_pointer)
{
    CHostFixture fx;
    std::string sInstall = fx.Install();
    std::string sDownload = fx.Download();
    struct Case {
        const char* pszInstall;
        const char* pszDownload;
    } cases[] = {{nullptr, sDownload.c_str()}, {sInstall.c_str(), nullptr}, {"", sDownload.c_str()},
                 {sInstall.c_str(), ""}};
    for (const Case& c : cases) {
        IVTUpdate* pUpdate = reinterpret_cast<IVTUpdate*>(0x1);
        EXPECT_EQ(CreateVTUpdateObject(c.pszInstall, c.pszDownload, 0, 0, 0, 0, 0, 0, &pUpdate), 0);
        EXPECT_EQ(pUpdate, reinterpret_cast<IVTUpdate*>(0x1));
    }
    EXPECT_EQ(CreateVTUpdateObject(sInstall.c_str(), sDownload.c_str(), 0, 0, 0, 0, 0, 0, nullptr), 0);
    DeleteVTUpdateObject(nullptr);
}

TEST(VtUpdateFactory, folders_are_kept_with_one_final_slash)
{
    CHostFixture fx;
    IVTUpdate* pUpdate = nullptr;
    ASSERT_EQ(CreateVTUpdateObject((fx.Install() + "/").c_str(), fx.Download().c_str(), 0, 0, 0, 0, 0, 0, &pUpdate), 1);
    EXPECT_EQ(std::string(static_cast<CVTUpdate*>(pUpdate)->m_szInstallFolder), fx.Install() + "/");
    EXPECT_EQ(std::string(static_cast<CVTUpdate*>(pUpdate)->m_szDownloadFolder), fx.Download() + "/");
    DeleteVTUpdateObject(pUpdate);
    std::string sLong(1023, 'd');
    EXPECT_EQ(CreateVTUpdateObject(fx.Install().c_str(), sLong.c_str(), 0, 0, 0, 0, 0, 0, &pUpdate), 0);
}

TEST(VtUpdateFactory, damaged_version_record_rolls_back_the_last_update_and_fails)
{
    const std::string records[] = {BuildScanVer(MakeVerInfo(12, 5)).substr(0, 19), BuildScanVer(MakeVerInfo(0, 0))};
    for (const std::string& sRecord : records) {
        CHostFixture fx;
        InstallLastUpdate(fx);
        fx.WriteInstalled("scanver.cnf", sRecord);
        EXPECT_EQ(fx.Create(), 0);
        EXPECT_EQ(fx.Object(), nullptr);
        EXPECT_EQ(ReadBytes(fx.Install(kDefsFile)), kOldDefs);
    }
}

TEST(VtUpdateFactory, version_text_and_compatibility_record)
{
    CHostFixture fx;
    fx.WriteVersion(3, 7);
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_STREQ(fx.Impl()->m_szVersion, "3.07");
    EXPECT_EQ(fx.Impl()->m_bCompatKnown, 0);
    fx.WriteVersion(12, 45);
    fx.WriteCompat({5, 9, 1, 2});
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_STREQ(fx.Impl()->m_szVersion, "12.45");
    EXPECT_EQ(fx.Impl()->m_bCompatKnown, 1);
    EXPECT_EQ(fx.Impl()->m_CompatInfo.wCompatKey1, 5);
    EXPECT_EQ(fx.Impl()->m_CompatInfo.byCompatKey4, 2);
    std::string sCompat = BuildEnupInfo({5, 9, 1, 2});
    std::string sWrongSign = sCompat;
    sWrongSign[5] = 'X';
    for (const std::string& sBad : {sCompat.substr(0, 791), sWrongSign}) {
        fx.WriteInstalled("enupinfo.dat", sBad);
        ASSERT_EQ(fx.Create(), 1);
        EXPECT_EQ(fx.Impl()->m_bCompatKnown, 0);
    }
}

TEST(VtUpdateFactory, compatibility_fields_of_zero_accept_any_installed_value)
{
    CHostFixture fx;
    fx.WriteCompat({5, 9, 1, 2});
    ASSERT_EQ(fx.Create(), 1);
    struct Case {
        tagCOMPATIBILITY_INFO required;
        int nExpected;
    } cases[] = {{{0, 0, 0, 0}, 1}, {{5, 0, 0, 2}, 1}, {{5, 0, 0, 3}, 0}, {{6, 9, 1, 2}, 0}, {{5, 9, 1, 2}, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(fx.Impl()->CheckCompatibility(&fx.Impl()->m_CompatInfo, &c.required), c.nExpected);
    EXPECT_EQ(fx.Impl()->CheckCompatibility(nullptr, &cases[0].required), 0);
    fx.Impl()->m_bCompatKnown = 0;
    EXPECT_EQ(fx.Impl()->CheckCompatibility(&fx.Impl()->m_CompatInfo, &cases[2].required), 1);
}

// A damaged "updtconf.dat" and what makes it so.
struct ConfigCase {
    const char* pszName;
    std::string sBytes;
};

std::vector<tagUPDATECONFIG_INFO> Records(size_t nCount, uint32_t dwFirstFlags = UPDTCONF_FLAG_CONNECTION)
{
    std::vector<tagUPDATECONFIG_INFO> vRecords;
    for (size_t i = 0; i < nCount; ++i)
        vRecords.push_back(MakeUpdateConfigRecord(0x100 + static_cast<uint32_t>(i), UPDATE_TYPE_INDEXED, "defs",
                                                  i == 0 ? dwFirstFlags : 0));
    return vRecords;
}

std::vector<ConfigCase> DamagedConfigs()
{
    std::string sGood = BuildUpdateConfig(Records(2));
    std::string sFlipped = sGood;
    sFlipped[12 + 540 + 30] ^= 0x04;
    std::string sLonger = sGood + '\0';
    SetUpdateConfigChecksum(sLonger);
    std::string sUnterminated = BuildUpdateConfig({MakeUpdateConfigRecord(0x10, 2, std::string(512, 'f'), 1)});
    return {{"count 0", BuildUpdateConfig({})},
            {"count 257", BuildUpdateConfig(Records(257))},
            {"one byte too long", sLonger},
            {"one byte too short", sGood.substr(0, sGood.size() - 1)},
            {"one flipped bit", sFlipped},
            {"no connection record", BuildUpdateConfig(Records(2, UPDTCONF_FLAG_PATCH))},
            {"folder of 256 characters", BuildUpdateConfig({MakeUpdateConfigRecord(0x10, 2, std::string(256, 'f'), 1)})},
            {"folder without terminator", sUnterminated},
            {"missing", ""}};
}

TEST(VtUpdateFactory, damaged_configuration_fails_initialisation)
{
    for (const ConfigCase& c : DamagedConfigs()) {
        CHostFixture fx;
        if (c.sBytes.empty()) {
            ASSERT_EQ(unlink(fx.Install(UPDTCONF_FILE_NAME).c_str()), 0);
        } else {
            fx.WriteInstalled(UPDTCONF_FILE_NAME, c.sBytes);
        }
        EXPECT_EQ(fx.Create(), 0) << c.pszName;
    }
}

TEST(VtUpdateFactory, longest_folders_that_fit_are_kept_whole)
{
    CHostFixture fx;
    std::string sFolder(255, 'f');
    fx.WriteConfig({{0x10, 2, sFolder, 1}, {0x20, 2, "/" + sFolder, 0}});
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_EQ(std::string(fx.Impl()->m_ppUpdateTypes[0]->GetFolder()), sFolder);
    EXPECT_EQ(std::string(fx.Impl()->m_ppUpdateTypes[1]->GetFolder()), sFolder);
}

TEST(VtUpdateFactory, damaged_configuration_of_an_interrupted_update_is_rolled_back)
{
    CHostFixture fx;
    std::string sGood = ReadBytes(fx.Install(UPDTCONF_FILE_NAME));
    ASSERT_TRUE(fx.CommitBackupOf({UPDTCONF_FILE_NAME}));
    fx.WriteInstalled(UPDTCONF_FILE_NAME, sGood.substr(0, 300));
    EXPECT_EQ(fx.Create(), 0) << "no update was interrupted: nothing to roll back";
    ASSERT_TRUE(fx.MarkStatus(TXUPD_STATUS_UNDER_WAY));
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_EQ(ReadBytes(fx.Install(UPDTCONF_FILE_NAME)), sGood);
    EXPECT_EQ(fx.Impl()->m_nUpdateTypes, 4u);
}

TEST(VtUpdateFactory, copies_left_by_a_stopped_configuration_writer_go_at_the_next_start)
{
    CHostFixture fx;
    fx.WriteInstalled(std::string(UPDTCONF_FILE_NAME) + ".Kq7Zt2", "copy of a stopped writer");
    fx.WriteInstalled(std::string(UPDTCONF_FILE_NAME) + ".keep", "not of its pattern");
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_FALSE(PathExists(fx.Install(std::string(UPDTCONF_FILE_NAME) + ".Kq7Zt2")));
    EXPECT_TRUE(PathExists(fx.Install(std::string(UPDTCONF_FILE_NAME) + ".keep")));
}

TEST(VtUpdateFactory, update_types_follow_the_configuration)
{
    CHostFixture fx;
    fx.WriteConfig({{0x2A, 2, "/first", 0}, {0x30, 3, "a", 1}, {0x2A, 3, "dup", 1}, {0x40, 2, "b", 3}});
    ASSERT_EQ(fx.Create(), 1);
    CVTUpdate* pImpl = fx.Impl();
    ASSERT_EQ(pImpl->m_nUpdateTypes, 5u) << "three distinct records and the two built-in types";
    EXPECT_STREQ(pImpl->m_ppUpdateTypes[0]->m_szStampName, "0000002a_index.bin");
    EXPECT_STREQ(pImpl->m_ppUpdateTypes[0]->GetFolder(), "first");
    EXPECT_EQ(pImpl->m_pConnectionType, pImpl->m_ppUpdateTypes[1]) << "the first type with the connection flag";
    EXPECT_EQ(pImpl->m_ppUpdateTypes[2]->UseForPatchVersion(), 2);
    CNorvikUpdateType* pIncremental = pImpl->m_ppUpdateTypes[3];
    EXPECT_EQ(pIncremental->GetUpdateId(), 1u);
    EXPECT_STREQ(pIncremental->m_szStampName, "00000001_index.bin");
    EXPECT_STREQ(pIncremental->GetFolder(), "b") << "built-in types take the last connection record's folder";
    CNorvikUpdateType* pOutbreak = pImpl->m_ppUpdateTypes[4];
    EXPECT_EQ(pOutbreak->GetUpdateType(), UPDATE_TYPE_OUTBREAK);
    EXPECT_STREQ(pOutbreak->m_szStampName, "latest.bin");
    EXPECT_STREQ(pOutbreak->GetFolder(), "b");
}

TEST(VtUpdateFactory, starting_stage_follows_the_options)
{
    struct Case {
        int nFlat, nPath, nFull;
        int nStage, nSourceKind, bSourceFull;
    } cases[] = {{0, 0, 0, 1, 1, 0}, {1, 0, 0, 3, 1, 0}, {2, 0, 0, 1, 1, 0}, {0, 0, 1, 3, 1, 0}, {0, 5, 0, 3, 2, 1}};
    CHostFixture fx;
    for (const Case& c : cases) {
        ASSERT_EQ(fx.Create(c.nFlat, c.nPath, c.nFull), 1);
        EXPECT_EQ(fx.Stage(), c.nStage) << c.nFlat << c.nPath << c.nFull;
        EXPECT_EQ(fx.Impl()->m_nSourceKind, c.nSourceKind);
        EXPECT_EQ(fx.Impl()->m_bSourceFullUpdate, c.bSourceFull);
        EXPECT_EQ(fx.Impl()->m_bInitialised, 1);
    }
}

TEST(VtUpdateFactory, interrupted_update_is_rolled_back_at_start)
{
    CHostFixture fx;
    InstallLastUpdate(fx);
    ASSERT_TRUE(fx.MarkStatus(TXUPD_STATUS_UNDER_WAY));
    ASSERT_EQ(fx.Create(), 1);
    EXPECT_EQ(ReadBytes(fx.Install(kDefsFile)), kOldDefs);
}

TEST(VtUpdateFactory, interrupted_update_that_cannot_be_rolled_back_fails_the_factory)
{
    CHostFixture fx;
    InstallLastUpdate(fx);
    ASSERT_EQ(unlink(fx.Install(std::string("txbkup/bkup/") + kDefsFile).c_str()), 0);
    ASSERT_TRUE(fx.MarkStatus(TXUPD_STATUS_UNDER_WAY));
    EXPECT_EQ(fx.Create(), 0) << "the backup is damaged";
    EXPECT_EQ(ReadBytes(fx.Install(kDefsFile)), kNewDefs);
}

TEST(VtUpdateFactory, failing_query_for_an_interrupted_update_is_ignored)
{
    CHostFixture fx;
    fx.WriteInstalled("txbkup", "a file where the transaction folder belongs");
    EXPECT_EQ(fx.Create(), 1);
}

TEST(VtUpdateFactory, release_rolls_back_when_planning_asked_for_it_unless_switched_off)
{
    for (bool bSwitchedOff : {false, true}) {
        CHostFixture fx;
        InstallLastUpdate(fx);
        if (bSwitchedOff)
            fx.SwitchTransactionsOff();
        ASSERT_EQ(fx.Create(), 1);
        fx.Impl()->m_bRollbackPending = 1;
        fx.Release();
        EXPECT_EQ(ReadBytes(fx.Install(kDefsFile)), bSwitchedOff ? kNewDefs : kOldDefs) << bSwitchedOff;
    }
}

}  // namespace
