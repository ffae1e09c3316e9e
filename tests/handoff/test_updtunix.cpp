// Engine hand-off without a running engine: counting the kind of hand-off in "updttype.cfg",
// installing files under lower-case names with their permission bits, and the argument checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "engine_standin.h"
#include "update_config.h"
#include "updtunix.h"

namespace {

const std::string kNoFile = "<missing>";  // ReadWholeFile's answer for a file that is absent

// Bytes as a text, for file contents.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// A source and an install folder of one test.
class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_source.Path().empty());
        ASSERT_FALSE(m_install.Path().empty());
    }
    void AddSource(const std::string& name, const std::string& content = "x") {
        WriteWholeFile(m_source.File(name), content);
    }
    std::string TypeFile() const { return ReadWholeFile(m_install.File("updttype.cfg")); }

    ScratchDir m_source;   // folder of files to hand off
    ScratchDir m_install;  // install folder receiving them
};

// ---- SetUpdateType ----

struct TypeCase {
    const char* pszName;              // what the case shows
    std::vector<std::string> files;   // regular files of the source folder
    std::vector<std::string> dirs;    // subfolders of the source folder
    std::string before;               // "updttype.cfg" before, kNoFile when absent
    std::string after;                // its whole content afterwards
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.pszName; }

const TypeCase kTypeCases[] = {
    {"module_with_definitions", {"libscan.so", "a.dat"}, {}, Bytes({5, 6, 7, 1}), Bytes({6, 6, 7, 1})},
    {"outbreak_alone", {"latest.inx"}, {}, kNoFile, Bytes({0, 0, 1, 1})},
    {"outbreak_with_version_record", {"latest.inx", "scanver.cnf"}, {}, Bytes({0, 0, 0, 1}), Bytes({0, 1, 0, 0})},
    {"upper_case_module_is_definitions", {"LIBX.SO"}, {}, Bytes({3, 0, 0, 1}), Bytes({3, 1, 0, 0})},
    {"two_byte_file_counts_as_zero", {"a.dat"}, {}, Bytes({9, 9}), Bytes({0, 1, 0, 0})},
    {"definition_counter_wraps", {"a.dat"}, {}, Bytes({0, 255, 0, 1}), Bytes({0, 0, 0, 0})},
    {"engine_counter_wraps", {"x.so"}, {}, Bytes({255, 4, 4, 1}), Bytes({0, 4, 4, 1})},
    {"outbreak_counter_wraps", {"latest.inx"}, {}, Bytes({0, 0, 255, 0}), Bytes({0, 0, 0, 1})},
    {"module_named_folder_is_not_a_module", {"a.dat"}, {"sub.so"}, kNoFile, Bytes({0, 1, 0, 0})},
    {"subfolder_beside_outbreak_not_counted", {"latest.inx"}, {"sub"}, kNoFile, Bytes({0, 0, 1, 1})},
    {"extension_from_last_dot", {"lib.so.1", "x.so.bak"}, {}, kNoFile, Bytes({0, 1, 0, 0})},
    {"empty_folder_is_definitions", {}, {}, kNoFile, Bytes({0, 1, 0, 0})},
    {"bytes_after_four_stay", {"a.dat"}, {}, Bytes({1, 2, 3, 0, 9, 9}), Bytes({1, 3, 3, 0, 9, 9})},
};

class SetUpdateTypeTest : public HandOffTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SetUpdateTypeTest, CountsTheKindOfHandOff) {
    const TypeCase& c = GetParam();
    for (const auto& f : c.files) AddSource(f);
    for (const auto& d : c.dirs) ASSERT_EQ(0, mkdir(m_source.File(d).c_str(), 0777));
    if (c.before != kNoFile) WriteWholeFile(m_install.File("updttype.cfg"), c.before);
    SetUpdateType(m_source.Path().c_str(), (m_install.Path() + "/").c_str());
    EXPECT_EQ(c.after, TypeFile());
    EXPECT_EQ(UPDATE_MODE_FILE, PermissionBits(m_install.File("updttype.cfg")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetUpdateTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.pszName); });

TEST_F(HandOffTest, UnreadableSourceOrNullLeavesTheCountersAlone) {
    SetUpdateType(m_source.File("missing").c_str(), m_install.Path().c_str());
    SetUpdateType(nullptr, m_install.Path().c_str());
    SetUpdateType(m_source.Path().c_str(), nullptr);
    const bool bRootFileBefore = PathExists("/updttype.cfg");
    SetUpdateType(m_source.Path().c_str(), "");  // refused rather than taken for the root folder
    EXPECT_FALSE(PathExists(m_install.File("updttype.cfg")));
    if (!bRootFileBefore) {
        EXPECT_FALSE(PathExists("/updttype.cfg"));
    }
}

TEST_F(HandOffTest, CounterFileThatIsALinkIsNotFollowed) {
    ScratchDir elsewhere;
    const std::string target = elsewhere.File("victim");
    WriteWholeFile(target, Bytes({7, 7, 7, 7}));
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), m_install.File("updttype.cfg").c_str()));
    AddSource("a.dat");
    SetUpdateType(m_source.Path().c_str(), m_install.Path().c_str());
    EXPECT_EQ(Bytes({7, 7, 7, 7}), ReadWholeFile(target));
    EXPECT_EQ(0600, PermissionBits(target));
}

// ---- CopyFilesFromDATFolderPathToAPIDirUnix ----

struct InstalledFile {
    const char* pszSource;     // name in the source folder
    const char* pszInstalled;  // name in the install folder
    int nMode;                 // permission bits of the installed copy
};

// Inode of the path, or 0.
ino_t InodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Both ways of installing give the same names, contents and bits; a copy keeps the source files (an
// outside caller's folder), a move installs the very source files and takes them out of the folder.
TEST_F(HandOffTest, InstallGivesLowerCaseNamesWithTheirModes) {
    const InstalledFile kFiles[] = {
        {"Engine.DAT", "engine.dat", UPDATE_MODE_FILE},       {"LIBX.SO", "libx.so", UPDATE_MODE_EXECUTABLE},
        {"README", "readme", UPDATE_MODE_EXECUTABLE},         {"libscan.so", "libscan.so", UPDATE_MODE_EXECUTABLE},
        {"lib.so.1", "lib.so.1", UPDATE_MODE_FILE},           {".hidden", ".hidden", UPDATE_MODE_FILE}};
    for (UpdtunixInstall eHow : {UpdtunixInstall::Copy, UpdtunixInstall::Move}) {
        bool bMove = eHow == UpdtunixInstall::Move;
        SCOPED_TRACE(bMove ? "move" : "copy");
        ScratchDir source, install;
        std::vector<ino_t> inodes;
        for (const auto& f : kFiles) {
            WriteWholeFile(source.File(f.pszSource), std::string("content of ") + f.pszSource);
            inodes.push_back(InodeOf(source.File(f.pszSource)));
        }
        ASSERT_EQ(0, mkdir(source.File("sub").c_str(), 0777));
        WriteWholeFile(install.File("engine.dat"), "old");
        ASSERT_EQ(0, chmod(install.File("engine.dat").c_str(), 0444));
        ASSERT_EQ(UPDTUNIX_SUCCESS, InstallFolderFiles(source.Path().c_str(), install.Path().c_str(), eHow));
        for (size_t i = 0; i < std::size(kFiles); ++i) {
            const InstalledFile& f = kFiles[i];
            EXPECT_EQ(std::string("content of ") + f.pszSource, ReadWholeFile(install.File(f.pszInstalled)))
                << f.pszSource;
            EXPECT_EQ(f.nMode, PermissionBits(install.File(f.pszInstalled))) << f.pszSource;
            EXPECT_EQ(bMove, InodeOf(install.File(f.pszInstalled)) == inodes[i]) << f.pszSource;
            EXPECT_EQ(!bMove, PathExists(source.File(f.pszSource))) << f.pszSource;
        }
        EXPECT_FALSE(PathExists(install.File("sub")));
        EXPECT_TRUE(PathExists(source.File("sub")));
        EXPECT_FALSE(PathExists(install.File("Engine.DAT")));
    }
}

// A move that cannot rename (the source on another file system) installs a copy of that file.
TEST_F(HandOffTest, MoveAcrossFileSystemsCopies) {
    ScratchDir other("/dev/shm");
    struct stat stOther, stInstall;
    ASSERT_EQ(0, stat(other.Path().c_str(), &stOther));
    ASSERT_EQ(0, stat(m_install.Path().c_str(), &stInstall));
    if (stOther.st_dev == stInstall.st_dev) GTEST_SKIP() << "/dev/shm is on the install folder's file system";
    WriteWholeFile(other.File("Defs.DAT"), "defs");
    ASSERT_EQ(UPDTUNIX_SUCCESS,
              InstallFolderFiles(other.Path().c_str(), m_install.Path().c_str(), UpdtunixInstall::Move));
    EXPECT_EQ("defs", ReadWholeFile(m_install.File("defs.dat")));
    EXPECT_EQ(UPDATE_MODE_FILE, PermissionBits(m_install.File("defs.dat")));
    EXPECT_EQ("defs", ReadWholeFile(other.File("Defs.DAT")));
}

TEST_F(HandOffTest, CopyFailsForMissingFoldersOrABlockedDestination) {
    AddSource("a.dat");
    EXPECT_EQ(UPDTUNIX_FAILURE,
              CopyFilesFromDATFolderPathToAPIDirUnix(m_source.File("missing").c_str(), m_install.Path().c_str()));
    EXPECT_EQ(UPDTUNIX_FAILURE,
              CopyFilesFromDATFolderPathToAPIDirUnix(m_source.Path().c_str(), m_install.File("missing").c_str()));
    ASSERT_EQ(0, mkdir(m_install.File("a.dat").c_str(), 0777));  // a folder where the copy must go
    EXPECT_EQ(UPDTUNIX_FAILURE,
              CopyFilesFromDATFolderPathToAPIDirUnix(m_source.Path().c_str(), m_install.Path().c_str()));
    EXPECT_EQ(UPDTUNIX_FAILURE, CopyFilesFromDATFolderPathToAPIDirUnix(nullptr, m_install.Path().c_str()));
    // An empty text is refused rather than taken for the root folder.
    EXPECT_EQ(UPDTUNIX_FAILURE, CopyFilesFromDATFolderPathToAPIDirUnix("", m_install.Path().c_str()));
    EXPECT_EQ(UPDTUNIX_FAILURE, CopyFilesFromDATFolderPathToAPIDirUnix(m_source.Path().c_str(), ""));
    EXPECT_FALSE(PathExists("/a.dat") && ReadWholeFile("/a.dat") == "x");
}

TEST_F(HandOffTest, CopyReplacesALinkAtTheDestinationWithoutTouchingItsTarget) {
    ScratchDir elsewhere;
    const std::string target = elsewhere.File("victim");
    WriteWholeFile(target, "keep");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), m_install.File("a.dat").c_str()));
    AddSource("a.dat", "new");
    ASSERT_EQ(UPDTUNIX_SUCCESS,
              CopyFilesFromDATFolderPathToAPIDirUnix(m_source.Path().c_str(), m_install.Path().c_str()));
    EXPECT_EQ("keep", ReadWholeFile(target));
    EXPECT_EQ(0600, PermissionBits(target));
    EXPECT_EQ("new", ReadWholeFile(m_install.File("a.dat")));
}

// ---- VtUpdate and UpdateScanAPI without an engine ----

// Skips a test when some other set happens to share the key of the install folder.
#define SKIP_IF_ENGINE_SET(folder)                                                   \
    if (EngineSetOf(folder) >= 0) GTEST_SKIP() << "a semaphore set shares the key of " << (folder)

TEST_F(HandOffTest, VtUpdateWithoutEngineCopiesCountsAndYieldsOne) {
    SKIP_IF_ENGINE_SET(m_install.Path());
    AddSource("Defs.DAT", "defs");
    std::string source = m_source.Path() + "/";
    std::string install = m_install.Path() + "/";
    EXPECT_EQ(1, VtUpdate(source.data(), install.data()));
    EXPECT_EQ(source, m_source.Path() + "/") << "the caller's text is not modified";
    EXPECT_EQ("defs", ReadWholeFile(m_install.File("defs.dat")));
    EXPECT_EQ("defs", ReadWholeFile(m_source.File("Defs.DAT"))) << "the caller's folder keeps its files";
    EXPECT_EQ(Bytes({0, 1, 0, 0}), TypeFile());
    EXPECT_EQ(UPDTUNIX_SUCCESS, UpdateScanAPI(m_source.Path().c_str(), m_install.Path().c_str()));
    EXPECT_EQ("defs", ReadWholeFile(m_source.File("Defs.DAT")));
}

// The apply's hand-off counts the kind of update from the files before it moves them away.
TEST_F(HandOffTest, MovingHandOffCountsThenMoves) {
    SKIP_IF_ENGINE_SET(m_install.Path());
    AddSource("latest.inx", "outbreak");
    ASSERT_EQ(UPDTUNIX_SUCCESS,
              HandOffFolder(m_source.Path().c_str(), m_install.Path().c_str(), UpdtunixInstall::Move));
    EXPECT_EQ("outbreak", ReadWholeFile(m_install.File("latest.inx")));
    EXPECT_FALSE(PathExists(m_source.File("latest.inx")));
    EXPECT_EQ(Bytes({0, 0, 1, 1}), TypeFile());
}

TEST_F(HandOffTest, VtUpdateRefusesFoldersItCannotUse) {
    ScratchDir real;
    AddSource("a.dat");
    std::string source = m_source.Path();
    std::string install = m_install.Path();
    std::string missing = m_install.File("missing");
    std::string linked = m_install.File("link");
    ASSERT_EQ(0, symlink(real.Path().c_str(), linked.c_str()));
    std::string longText = m_install.Path();
    while (longText.size() < 1021) longText += "/.";
    longText.resize(1023, '/');  // 1023 characters; one final "/" is removed, 1022 remain
    EXPECT_EQ(0, VtUpdate(nullptr, source.data()));
    EXPECT_EQ(0, VtUpdate(source.data(), nullptr));
    EXPECT_EQ(0, VtUpdate(source.data(), missing.data()));
    EXPECT_EQ(0, VtUpdate(missing.data(), install.data()));
    EXPECT_EQ(0, VtUpdate(linked.data(), install.data()));
    EXPECT_EQ(0, VtUpdate(source.data(), linked.data()));
    EXPECT_EQ(0, VtUpdate(source.data(), longText.data()));
    EXPECT_FALSE(PathExists(m_install.File("updttype.cfg")));
    EXPECT_FALSE(PathExists(real.File("updttype.cfg")));
    EXPECT_FALSE(PathExists(m_install.File("a.dat")));
}

TEST_F(HandOffTest, FailedCopyMakesTheHandOffFail) {
    SKIP_IF_ENGINE_SET(m_install.Path());
    AddSource("a.dat");
    ASSERT_EQ(0, mkdir(m_install.File("a.dat").c_str(), 0777));  // the copy cannot replace a folder
    EXPECT_EQ(UPDTUNIX_FAILURE, UpdateScanAPI(m_source.Path().c_str(), m_install.Path().c_str()));
    std::string source = m_source.Path(), install = m_install.Path();
    EXPECT_EQ(0, VtUpdate(source.data(), install.data()));
}

}  // namespace
