// The protocol as a host drives it up to the type indexes: the stamp checks of stages 2 and 4, the
// download list of every listing stage with its folder rule, releasing a list, and the calls made
// at a stage that does not take them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_host.h"
#include "index_writer.h"
#include "updtconf.h"

using hostfx::CHostFixture;
using hostfx::Names;

namespace {

// Stamp names of the four types of the default configuration, in array order.
const std::vector<std::string> kStamps = {"00000010_index.bin", "00000020_index.bin", "00000001_index.bin",
                                          "latest.bin"};

// Selection flags of every type, in array order.
std::vector<int> Selected(const CHostFixture& fx)
{
    std::vector<int> v;
    for (unsigned int i = 0; i < fx.Impl()->m_nUpdateTypes; ++i)
        v.push_back(fx.Impl()->m_ppUpdateTypes[i]->m_bSelected);
    return v;
}

// Folders of the elements, in order.
std::vector<std::string> Folders(const std::vector<tagVTUPDATE_FILEINFO>& vListed)
{
    std::vector<std::string> v;
    for (const tagVTUPDATE_FILEINFO& file : vListed)
        v.push_back(file.szFolder);
    return v;
}

// Drives a fresh object to stage 4: the type stamps fetched.
void ReachStampCheck(CHostFixture& fx)
{
    if (fx.Stage() == VTUPDATE_STAGE_LIST_MASTER) {
        ASSERT_EQ(fx.ListAndFetch(), VTUPDATE_SUCCESS);
        ASSERT_EQ(fx.Check(), VTUPDATE_SUCCESS);
    }
    ASSERT_EQ(fx.ListAndFetch(), VTUPDATE_SUCCESS);
    ASSERT_EQ(fx.Stage(), VTUPDATE_STAGE_STAMPS_LISTED);
}

TEST(VtUpdateProtocol, master_stamp_is_listed_with_the_connection_folder)
{
    CHostFixture fx;
    fx.PublishStamps({});
    ASSERT_EQ(fx.Create(), 1);
    std::vector<tagVTUPDATE_FILEINFO> vListed;
    ASSERT_EQ(fx.ListAndFetch(&vListed), VTUPDATE_SUCCESS);
    EXPECT_EQ(Names(vListed), std::vector<std::string>{"index.bin"});
    EXPECT_EQ(Folders(vListed), std::vector<std::string>{"defs"});
    EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_MASTER_LISTED);
    EXPECT_EQ(fx.ListAndFetch(), VTUPDATE_WRONG_STAGE) << "listed once; the check comes next";
}

TEST(VtUpdateProtocol, master_stamp_check)
{
    struct Case {
        const char* pszName;
        const char* pszInstalled;   // null: no installed stamp
        const char* pszDownloaded;  // null: not fetched
        int nResult;
        int nStage;
    } cases[] = {{"no installed stamp", nullptr, "\x02", 1, 3}, {"different", "\x01", "\x02", 1, 3},
                 {"equal", "\x02", "\x02", 4, 2},           {"downloaded of 2 bytes", nullptr, "\x02\x02", 3, 2},
                 {"not fetched", "\x02", nullptr, 3, 2},     {"installed of 0 bytes", "", "\x02", 0, 2}};
    for (const Case& c : cases) {
        CHostFixture fx;
        if (c.pszInstalled != nullptr)
            fx.WriteInstalled("index.bin", c.pszInstalled);
        ASSERT_EQ(fx.Create(), 1);
        ASSERT_EQ(fx.ListAndFetch(), VTUPDATE_SUCCESS);
        if (c.pszDownloaded != nullptr) {
            ASSERT_TRUE(WriteBytes(fx.Download("index.bin"), c.pszDownloaded));
        }
        unsigned short wStatus = 0;
        EXPECT_EQ(fx.Object()->VTUpdateIsUpdateAvailable(&wStatus), c.nResult) << c.pszName;
        EXPECT_EQ(fx.Stage(), c.nStage) << c.pszName;
        EXPECT_EQ(fx.Impl()->m_bMasterStampChanged, c.nResult == 1 ? 1 : 0) << c.pszName;
        if (c.nResult == 4) {
            EXPECT_EQ(fx.Object()->VTUpdateIsUpdateAvailable(&wStatus), 4) << "asked again";
        }
    }
}

TEST(VtUpdateProtocol, type_stamps_are_listed_for_every_type)
{
    for (int nFlat : {0, 1}) {
        CHostFixture fx;
        ASSERT_EQ(fx.Create(nFlat), 1);
        fx.Impl()->m_nStage = VTUPDATE_STAGE_LIST_STAMPS;
        std::vector<tagVTUPDATE_FILEINFO> vListed;
        ASSERT_EQ(fx.ListAndFetch(&vListed), VTUPDATE_SUCCESS);
        EXPECT_EQ(Names(vListed), kStamps);
        std::vector<std::string> vFolders = nFlat ? std::vector<std::string>(4, "")
                                                  : std::vector<std::string>{"defs", "ext", "defs", "defs"};
        EXPECT_EQ(Folders(vListed), vFolders) << "flat layout " << nFlat;
        EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_STAMPS_LISTED);
    }
}

TEST(VtUpdateProtocol, changed_type_stamps_select_their_streams)
{
    struct Case {
        const char* pszName;
        int nFull;
        std::vector<uint32_t> vChanged;
        int nResult;
        int nStage;
        std::vector<int> vSelected;
    } cases[] = {
        {"only the second changed", 0, {0x20}, 1, 5, {0, 1, 0, 0}},
        {"full planning", 1, {0x20}, 1, 9, {1, 1, 1, 0}},
        {"full planning keeps the outbreak stream's own selection", 1, {0}, 1, 9, {1, 1, 1, 1}},
        {"nothing changed", 0, {}, 4, 4, {0, 0, 0, 0}},
        {"nothing changed in full planning", 1, {}, 4, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CHostFixture fx;
        fx.PublishStamps(c.vChanged);
        ASSERT_EQ(fx.Create(0, 0, c.nFull), 1);
        ReachStampCheck(fx);
        EXPECT_EQ(fx.Check(), c.nResult) << c.pszName;
        EXPECT_EQ(fx.Stage(), c.nStage) << c.pszName;
        EXPECT_EQ(Selected(fx), c.vSelected) << c.pszName;
    }
}

TEST(VtUpdateProtocol, missing_type_stamp_stops_the_check_after_the_types_before_it)
{
    CHostFixture fx;
    fx.PublishStamps({0x10});
    ASSERT_EQ(fx.Create(1), 1);
    ASSERT_EQ(fx.ListAndFetch(), VTUPDATE_SUCCESS);
    ASSERT_EQ(unlink(fx.Download(kStamps[1]).c_str()), 0);
    fx.Impl()->m_ppUpdateTypes[0]->m_bIndexValid = 1;
    EXPECT_EQ(fx.Check(), VTUPDATE_FILE_INVALID);
    EXPECT_EQ(Selected(fx), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(fx.Impl()->m_ppUpdateTypes[0]->m_bIndexValid, 0);
    EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_STAMPS_LISTED);
}

TEST(VtUpdateProtocol, index_lists_name_the_selected_streams)
{
    struct Case {
        const char* pszName;
        int nFull;
        std::vector<uint32_t> vChanged;
        std::vector<std::string> vNames;
        std::vector<std::string> vFolders;
    } cases[] = {
        {"changed streams", 0, {0x20, 1}, {"00000020_index.dat", "00000001_index.dat"}, {"ext", "defs"}},
        {"only the outbreak stream: nothing to fetch", 0, {0}, {}, {}},
        {"full planning: every stream with an index", 1, {0},
         {"00000010_index.dat", "00000020_index.dat", "00000001_index.dat"}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        CHostFixture fx;
        fx.PublishStamps(c.vChanged);
        ASSERT_EQ(fx.Create(0, 0, c.nFull), 1);
        ReachStampCheck(fx);
        ASSERT_EQ(fx.Check(), VTUPDATE_SUCCESS);
        unsigned short wStatus = 0;
        tagVTUPDATE_FILEINFO* pList = reinterpret_cast<tagVTUPDATE_FILEINFO*>(0x1);
        int nCount = -1;
        ASSERT_EQ(fx.Object()->VTUpdateGetFileNamesToDownload(&pList, &nCount, &wStatus), VTUPDATE_SUCCESS);
        std::vector<tagVTUPDATE_FILEINFO> vListed(pList, pList + nCount);
        EXPECT_EQ(Names(vListed), c.vNames) << c.pszName;
        EXPECT_EQ(Folders(vListed), c.vFolders) << c.pszName;
        if (nCount == 0) {
            EXPECT_EQ(pList, nullptr) << c.pszName;
        } else {
            EXPECT_EQ(fx.Object()->VTUpdateFreeFileNamesToDownload(pList, 0, &wStatus), VTUPDATE_SUCCESS);
        }
        EXPECT_EQ(fx.Stage(), c.nFull ? VTUPDATE_STAGE_ALL_LISTED : VTUPDATE_STAGE_INDEXES_LISTED) << c.pszName;
    }
}

TEST(VtUpdateProtocol, listing_stages_that_need_files_fail_with_nothing)
{
    CHostFixture fx;
    ASSERT_EQ(fx.Create(), 1);
    fx.Impl()->m_nStage = VTUPDATE_STAGE_LIST_DEFFILES;
    unsigned short wStatus = 0;
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    EXPECT_EQ(fx.Object()->VTUpdateGetFileNamesToDownload(&pList, &nCount, &wStatus), VTUPDATE_FAILURE);
    EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_LIST_DEFFILES);
    EXPECT_EQ(pList, nullptr);
}

TEST(VtUpdateProtocol, wrong_stage_and_null_arguments_change_nothing)
{
    CHostFixture fx;
    fx.PublishStamps({0x10});
    ASSERT_EQ(fx.Create(), 1);
    unsigned short wStatus = 0x5A5A;
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    IVTUpdate* pUpdate = fx.Object();
    EXPECT_EQ(pUpdate->VTUpdateIsUpdateAvailable(&wStatus), VTUPDATE_WRONG_STAGE) << "stage 1";
    EXPECT_EQ(pUpdate->VTUpdateIsUpdateApplicable(&wStatus), VTUPDATE_WRONG_STAGE);
    EXPECT_EQ(pUpdate->VTUpdateGetFileNamesToDownload(nullptr, &nCount, &wStatus), VTUPDATE_FAILURE);
    EXPECT_EQ(pUpdate->VTUpdateGetFileNamesToDownload(&pList, nullptr, &wStatus), VTUPDATE_FAILURE);
    for (int nStage : {VTUPDATE_STAGE_MASTER_LISTED, VTUPDATE_STAGE_STAMPS_LISTED, VTUPDATE_STAGE_DEFFILES_LISTED}) {
        fx.Impl()->m_nStage = nStage;
        EXPECT_EQ(pUpdate->VTUpdateGetFileNamesToDownload(&pList, &nCount, &wStatus), VTUPDATE_WRONG_STAGE);
        EXPECT_EQ(fx.Stage(), nStage);
    }
    fx.Impl()->m_nStage = VTUPDATE_STAGE_LIST_MASTER;
    EXPECT_EQ(pUpdate->VTUpdateGetFileNamesToDownload(&pList, &nCount, nullptr), VTUPDATE_FAILURE);
    EXPECT_EQ(pUpdate->VTUpdateIsUpdateAvailable(nullptr), VTUPDATE_FAILURE);
    EXPECT_EQ(pUpdate->VTUpdateIsUpdateApplicable(nullptr), VTUPDATE_FAILURE);
    EXPECT_EQ(pUpdate->VTUpdateFreeFileNamesToDownload(nullptr, 1, &wStatus), VTUPDATE_FAILURE);
    EXPECT_EQ(fx.Stage(), VTUPDATE_STAGE_LIST_MASTER);
    EXPECT_EQ(wStatus, 0x5A5A) << "the status word is never written";
}

TEST(VtUpdateProtocol, list_outlives_the_object)
{
    CHostFixture fx;
    ASSERT_EQ(fx.Create(), 1);
    unsigned short wStatus = 0;
    tagVTUPDATE_FILEINFO* pList = nullptr;
    int nCount = 0;
    ASSERT_EQ(fx.Object()->VTUpdateGetFileNamesToDownload(&pList, &nCount, &wStatus), VTUPDATE_SUCCESS);
    ASSERT_EQ(nCount, 1);
    IVTUpdate* pOther = nullptr;
    ASSERT_EQ(CreateVTUpdateObject(fx.Install().c_str(), fx.Download().c_str(), 0, 0, 0, 0, 0, 0, &pOther), 1);
    fx.Release();
    EXPECT_STREQ(pList[0].szFileName, "index.bin");
    EXPECT_EQ(pOther->VTUpdateFreeFileNamesToDownload(pList, nCount, &wStatus), VTUPDATE_SUCCESS);
    DeleteVTUpdateObject(pOther);
}

}  // namespace
