// Bindings of the incremental-update modules: loading, calling and unloading the real "incupdt.so"
// and "bkdrupdt.so", and refusing a missing module or one that lacks an operation.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "deffile_writer.h"
#include "index_writer.h"
#include "updtincr.h"

namespace {

// Type index of the incremental stream carrying only entry names.
std::string BuildTypeIndex(const std::vector<std::string>& names, uint32_t nChecks = 0,
                           uint32_t dwSignature = INDEX_SIGNATURE_DBDF) {
    return BuildNamedTypeIndex(names, nChecks, dwSignature);
}

const char kIndexName[] = "00000001_index.dat";  // type index of the built-in incremental stream

// True when the loader still holds the module at path.
bool ModuleLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

bool IncrementalBindingClear() {
    return g_hIncUpdt == nullptr && g_pfnIncUpdtGetDownloadVersionListForInternetA == nullptr &&
           g_pfnIncUpdtGetDownloadVersionListForPathA == nullptr &&
           g_pfnIncUpdtFreeDownloadVersionListForInternet == nullptr &&
           g_pfnIncUpdtFreeDownloadVersionListForPath == nullptr;
}

bool IncrementalBindingFull() {
    return g_hIncUpdt != nullptr && g_pfnIncUpdtGetDownloadVersionListForInternetA != nullptr &&
           g_pfnIncUpdtGetDownloadVersionListForPathA != nullptr &&
           g_pfnIncUpdtFreeDownloadVersionListForInternet != nullptr &&
           g_pfnIncUpdtFreeDownloadVersionListForPath != nullptr;
}

bool BackdoorBindingClear() {
    return g_hBkdrUpdt == nullptr && g_pfnIncUpdtMergeInxForInternetA == nullptr &&
           g_pfnIncUpdtMergeInxForPathA == nullptr;
}

// One node as the caller reads it.
struct Version {
    int32_t nFirst;
    int32_t nSecond;
    int32_t nKind;
    bool operator==(const Version& o) const { return nFirst == o.nFirst && nSecond == o.nSecond && nKind == o.nKind; }
};

std::ostream& operator<<(std::ostream& os, const Version& v) {
    return os << "(" << v.nFirst << ", " << v.nSecond << ", " << v.nKind << ")";
}

// Every test leaves both bindings unbound, as it found them.
class UpdtIncrTest : public ::testing::Test {
protected:
    void TearDown() override {
        UnloadIncrementalUpdate();
        UnloadBackdoorUpdate();
    }
};

TEST_F(UpdtIncrTest, IncrementalModuleBindsEveryOperationAndUnbinds) {
    for (std::string folder : {std::string(UPDATE_MODULE_DIR), std::string(UPDATE_MODULE_DIR) + "/"}) {
        ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(folder.c_str())) << folder;
        EXPECT_TRUE(IncrementalBindingFull());
        UnloadIncrementalUpdate();
        EXPECT_TRUE(IncrementalBindingClear());
        EXPECT_FALSE(ModuleLoaded(std::string(UPDATE_MODULE_DIR) + "/incupdt.so"));
    }
}

TEST_F(UpdtIncrTest, BackdoorModuleBindsBothMergesAndUnbinds) {
    ASSERT_EQ(UPDTINCR_SUCCESS, LoadBackdoorUpdate(UPDATE_MODULE_DIR));
    EXPECT_NE(nullptr, g_hBkdrUpdt);
    EXPECT_NE(nullptr, g_pfnIncUpdtMergeInxForInternetA);
    EXPECT_NE(nullptr, g_pfnIncUpdtMergeInxForPathA);
    UnloadBackdoorUpdate();
    EXPECT_TRUE(BackdoorBindingClear());
    EXPECT_FALSE(ModuleLoaded(std::string(UPDATE_MODULE_DIR) + "/bkdrupdt.so"));
}

TEST_F(UpdtIncrTest, MissingModuleOrNullFolderFailsUnbound) {
    ScratchDir empty;
    ASSERT_FALSE(empty.Path().empty());
    EXPECT_EQ(UPDTINCR_FAILURE, LoadIncrementalUpdate(empty.Path().c_str()));
    EXPECT_TRUE(IncrementalBindingClear());
    EXPECT_EQ(UPDTINCR_FAILURE, LoadBackdoorUpdate(empty.Path().c_str()));
    EXPECT_TRUE(BackdoorBindingClear());
    EXPECT_EQ(UPDTINCR_FAILURE, LoadIncrementalUpdate(nullptr));
    EXPECT_EQ(UPDTINCR_FAILURE, LoadBackdoorUpdate(nullptr));
    EXPECT_TRUE(IncrementalBindingClear());
    EXPECT_TRUE(BackdoorBindingClear());
}

TEST_F(UpdtIncrTest, MissingOperationUnloadsTheModule) {
    const std::string inc = std::string(PARTIAL_MODULE_DIR) + "/incupdt.so";
    const std::string bkdr = std::string(PARTIAL_MODULE_DIR) + "/bkdrupdt.so";
    EXPECT_EQ(UPDTINCR_FAILURE, LoadIncrementalUpdate(PARTIAL_MODULE_DIR));
    EXPECT_TRUE(IncrementalBindingClear());
    EXPECT_FALSE(ModuleLoaded(inc));
    EXPECT_EQ(UPDTINCR_FAILURE, LoadBackdoorUpdate(PARTIAL_MODULE_DIR));
    EXPECT_TRUE(BackdoorBindingClear());
    EXPECT_FALSE(ModuleLoaded(bkdr));
}

TEST_F(UpdtIncrTest, FailedReloadReleasesTheEarlierBinding) {
    ScratchDir empty;
    ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(UPDATE_MODULE_DIR));
    ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(UPDATE_MODULE_DIR));
    EXPECT_TRUE(IncrementalBindingFull());
    EXPECT_EQ(UPDTINCR_FAILURE, LoadIncrementalUpdate(empty.Path().c_str()));
    EXPECT_TRUE(IncrementalBindingClear());
    EXPECT_FALSE(ModuleLoaded(std::string(UPDATE_MODULE_DIR) + "/incupdt.so")) << "an earlier handle leaked";
}

// ---- "incupdt.so": the incremental versions to fetch ----

// What the installed folder holds as its incremental type index.
enum class Installed { None, Index, Damaged };

struct ListCase {
    const char* pszName;                  // what the case shows
    std::vector<std::string> downloaded;  // entry names of the downloaded index
    Installed installed;                  // the installed index
    std::vector<std::string> installedNames;  // its entry names, when it is an index
    int nResult;                          // expected result of the list operation
    std::vector<Version> expected;        // expected nodes, in order
};

const ListCase kListCases[] = {
    {"all_three_kinds_in_index_order",
     {"iu201307_weekly.dat", "iu201308_monthly.dat", "iu201309.dat"}, Installed::None, {}, 1,
     {{2013, 7, 102}, {2013, 8, 104}, {2013, 9, INCUPDT_KIND_PLAIN}}},
    {"installed_versions_are_left_out",
     {"iu201307_weekly.dat", "iu201308.dat", "iu201309.dat"}, Installed::Index, {"iu201308.dat", "iu201307_weekly.dat"},
     1, {{2013, 9, INCUPDT_KIND_PLAIN}}},
    {"same_numbers_other_kind_is_another_file",
     {"iu201307.dat", "iu201307_monthly.dat"}, Installed::Index, {"iu201307.dat"}, 1, {{2013, 7, 104}}},
    {"everything_installed_gives_null_list",
     {"iu201307.dat"}, Installed::Index, {"iu201307.dat"}, 1, {}},
    {"empty_index_gives_null_list", {}, Installed::None, {}, 1, {}},
    {"other_names_skipped_repeats_once",
     {"defs.dat", "iu2013x7.dat", "IU201307.dat", "iu201307.DAT", "iu201307_daily.dat", "iu20130.dat",
      "iu201310.dat", "iu201310.dat"},
     Installed::None, {}, 1, {{2013, 10, INCUPDT_KIND_PLAIN}}},
    {"damaged_installed_index_fails", {"iu201307.dat"}, Installed::Damaged, {}, 0, {}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.pszName; }

class IncupdtListTest : public UpdtIncrTest, public ::testing::WithParamInterface<ListCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_install.Path().empty());
        ASSERT_FALSE(m_download.Path().empty());
        ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(UPDATE_MODULE_DIR));
    }

    void WriteIndexes(const ListCase& c) {
        ASSERT_TRUE(WriteFormatFile(m_download.File(kIndexName), BuildTypeIndex(c.downloaded, 1)));
        if (c.installed == Installed::None) return;
        std::string bytes = BuildTypeIndex(c.installedNames);
        if (c.installed == Installed::Damaged) bytes.back() ^= 1;  // checksum no longer matches
        ASSERT_TRUE(WriteFormatFile(m_install.File(kIndexName), bytes));
    }

    // Calls the internet (bPath false) or path list operation; returns its result and the nodes.
    int List(bool bPath, std::vector<Version>& nodes) {
        tagINCUPDT_VERSION_NODE* list = reinterpret_cast<tagINCUPDT_VERSION_NODE*>(1);
        int out = -1;
        std::string install = m_install.Path() + "/";
        int r = bPath ? g_pfnIncUpdtGetDownloadVersionListForPathA(install.c_str(), m_download.Path().c_str(),
                                                                   m_download.Path().c_str(), &list, &out)
                      : g_pfnIncUpdtGetDownloadVersionListForInternetA(install.c_str(), m_download.Path().c_str(),
                                                                       &list, &out);
        if (r == 0) return r;
        for (tagINCUPDT_VERSION_NODE* n = list; n != nullptr; n = n->pNext) {
            EXPECT_EQ(0, n->byReserved);
            nodes.push_back({n->nFirst, n->nSecond, n->nKind});
        }
        (bPath ? g_pfnIncUpdtFreeDownloadVersionListForPath : g_pfnIncUpdtFreeDownloadVersionListForInternet)(list);
        return r;
    }

    ScratchDir m_install;   // install folder of the case
    ScratchDir m_download;  // download folder of the case
};

TEST_P(IncupdtListTest, ListsDownloadedVersionsTheInstallationLacks) {
    const ListCase& c = GetParam();
    WriteIndexes(c);
    for (bool bPath : {false, true}) {
        std::vector<Version> nodes;
        EXPECT_EQ(c.nResult, List(bPath, nodes) != 0 ? 1 : 0) << (bPath ? "path" : "internet");
        EXPECT_EQ(c.expected, nodes) << (bPath ? "path" : "internet");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IncupdtListTest, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.pszName); });

// A downloaded index that is missing, damaged or of another stream's type fails both operations.
TEST_F(UpdtIncrTest, UnusableDownloadedIndexFailsTheList) {
    ScratchDir install, download;
    ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(UPDATE_MODULE_DIR));
    std::string damaged = BuildTypeIndex({"iu201307.dat"});
    damaged[40] ^= 0x10;
    std::string truncated = BuildTypeIndex({"iu201307.dat"}, 4);
    truncated.resize(40);  // shorter than its check area, checksum still right
    SetIndexChecksum(truncated);
    const std::vector<std::string> files = {
        {}, damaged, BuildTypeIndex({"iu201307.dat"}, 0, 0x0000DCDF), BuildTypeIndex({"iu201307.dat"}, 0, 0x0001DBDF),
        truncated, BuildTypeIndex(std::vector<std::string>(257, "iu201307.dat"))};
    for (size_t i = 0; i < files.size(); ++i) {
        unlink(download.File(kIndexName).c_str());
        if (i > 0) {
            ASSERT_TRUE(WriteFormatFile(download.File(kIndexName), files[i]));
        }
        tagINCUPDT_VERSION_NODE* list = nullptr;
        int out = 0;
        std::string in = install.Path() + "/", dl = download.Path();
        EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForInternetA(in.c_str(), dl.c_str(), &list, &out)) << i;
        EXPECT_EQ(nullptr, list) << i;
        EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForPathA(in.c_str(), dl.c_str(), dl.c_str(), &list, &out)) << i;
        EXPECT_EQ(nullptr, list) << i;
    }
}

TEST_F(UpdtIncrTest, ListOperationsRefuseNullArguments) {
    ASSERT_EQ(UPDTINCR_SUCCESS, LoadIncrementalUpdate(UPDATE_MODULE_DIR));
    tagINCUPDT_VERSION_NODE* list = nullptr;
    int out = 0;
    EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForInternetA(nullptr, "/tmp", &list, &out));
    EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForInternetA("/tmp/", nullptr, &list, &out));
    EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForInternetA("/tmp/", "/tmp", nullptr, &out));
    EXPECT_EQ(0, g_pfnIncUpdtGetDownloadVersionListForPathA("/tmp/", "/tmp", "/tmp", nullptr, &out));
    g_pfnIncUpdtFreeDownloadVersionListForInternet(nullptr);
    g_pfnIncUpdtFreeDownloadVersionListForPath(nullptr);
}

// ---- "bkdrupdt.so": the merge after unpacking ----

class BkdrupdtMergeTest : public UpdtIncrTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_install.Path().empty());
        ASSERT_FALSE(m_download.Path().empty());
        ASSERT_EQ(UPDTINCR_SUCCESS, LoadBackdoorUpdate(UPDATE_MODULE_DIR));
        m_extract = m_install.File("defext");
    }

    // Runs both merge operations; true when both give the expected outcome.
    void ExpectMerge(bool bMerged, const char* pszWhy) {
        std::string install = m_install.Path() + "/", download = m_download.Path() + "/";
        for (auto pfn : {g_pfnIncUpdtMergeInxForInternetA, g_pfnIncUpdtMergeInxForPathA}) {
            int out = 0;
            EXPECT_EQ(bMerged, pfn(install.c_str(), download.c_str(), m_extract.c_str(), &out) != 0) << pszWhy;
        }
    }

    ScratchDir m_install;   // install folder; the extraction folder lies below it
    ScratchDir m_download;  // download folder holding the incremental index
    std::string m_extract;  // install folder + "defext"
};

TEST_F(BkdrupdtMergeTest, MergeKeepsUnpackedFilesAndNeedsFolderAndIndex) {
    ExpectMerge(false, "no extraction folder");
    ASSERT_EQ(0, mkdir(m_extract.c_str(), 0777));
    ASSERT_TRUE(WriteFormatFile(m_extract + "/a.dat", std::string("\x01\x02\x03", 3)));
    ExpectMerge(false, "no downloaded index");
    std::string index = BuildTypeIndex({"iu201307.dat"});
    std::string damaged = index;
    damaged.back() ^= 1;
    ASSERT_TRUE(WriteFormatFile(m_download.File(kIndexName), damaged));
    ExpectMerge(false, "damaged downloaded index");
    ASSERT_TRUE(WriteFormatFile(m_download.File(kIndexName), index));
    ExpectMerge(true, "folder and index present");
    struct stat st;
    ASSERT_EQ(0, stat((m_extract + "/a.dat").c_str(), &st));
    EXPECT_EQ(3, st.st_size);
}

TEST_F(BkdrupdtMergeTest, MergeRefusesLinkedExtractionFolder) {
    ScratchDir elsewhere;
    ASSERT_EQ(0, symlink(elsewhere.Path().c_str(), m_extract.c_str()));
    ASSERT_TRUE(WriteFormatFile(m_download.File(kIndexName), BuildTypeIndex({"iu201307.dat"})));
    ExpectMerge(false, "extraction folder is a link");
    int out = 0;
    EXPECT_EQ(0, g_pfnIncUpdtMergeInxForInternetA(nullptr, "/tmp/", "/tmp", &out));
}

}  // namespace
