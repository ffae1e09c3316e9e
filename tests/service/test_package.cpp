// The Debian package made by cpack -G DEB from the build: every path and mode it holds, its control
// files (the conffile, the dependencies, the maintainer scripts), lintian's verdict, and what the
// maintainer script does to a scratch root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <regex>

#include "file_helpers.h"
#include "shell.h"

namespace {

// True when cpack can make a Debian package here (it reads dependencies with dpkg-shlibdeps and file).
bool HavePackageTools()
{
    for (const char* pszTool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"})
        if (!HaveProgram(pszTool))
            return false;
    return true;
}

// The package built once per test process, extracted (files and control) into a scratch folder.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!HavePackageTools())
            return;
        s_dir = std::make_unique<CTempDir>();
        std::string sOut = s_dir->Path("out");
        s_nBuild = RunShell("cd " + s_dir->Root() + " && cpack -G DEB --config " UPDATE_BINARY_DIR
                            "/CPackConfig.cmake -B " + sOut + " && dpkg-deb -x " + sOut + "/*.deb " + Root() +
                            " && dpkg-deb -e " + sOut + "/*.deb " + Control(),
                            s_sLog);
        RunShell("ls " + sOut + "/*.deb", s_sDeb);
        s_sDeb = s_sDeb.substr(0, s_sDeb.find('\n'));
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override
    {
        if (!HavePackageTools())
            GTEST_SKIP() << "cpack, dpkg-deb, dpkg-shlibdeps or file is not installed";
        ASSERT_EQ(s_nBuild, 0) << s_sLog;
    }
    static std::string Root() { return s_dir->Path("root"); }
    static std::string Control() { return s_dir->Path("control"); }

    static std::unique_ptr<CTempDir> s_dir;  // holds the package and what was extracted from it
    static int s_nBuild;                     // exit status of building and extracting it
    static std::string s_sLog;               // what that printed
    static std::string s_sDeb;               // the .deb file
};

std::unique_ptr<CTempDir> DebianPackage::s_dir;
int DebianPackage::s_nBuild = -1;
std::string DebianPackage::s_sLog;
std::string DebianPackage::s_sDeb;

// One kind of packaged file: its path below the root (a regular expression) and its mode.
struct tagPACKAGED {
    const char* pszPath;  // path pattern, relative to the root
    unsigned nMode;       // permission bits
    bool bRequired;       // the package must hold at least one such file
};

const tagPACKAGED kPackaged[] = {
    {"usr/bin/update-client", 0755, true},
    {"usr/bin/update-publish", 0755, true},
    {"usr/bin/update-mirror", 0755, true},
    {"usr/bin/engine-standin", 0755, true},
    {"usr/lib/update\\.so", 0644, true},
    {"usr/lib/update/modules/arjsdk\\.so", 0644, true},
    {"usr/lib/update/modules/platform\\.so", 0644, true},
    {"usr/lib/update/modules/incupdt\\.so", 0644, true},
    {"usr/lib/update/modules/bkdrupdt\\.so", 0644, true},
    {"usr/include/update/vtupdate_api\\.h", 0644, true},
    {"usr/include/update/txupdate_api\\.h", 0644, true},
    {"usr/include/update/arjsdk_api\\.h", 0644, true},
    {"usr/lib/pkgconfig/update\\.pc", 0644, true},
    {"usr/lib/cmake/update/updateConfig(Version)?\\.cmake", 0644, true},
    {"usr/lib/cmake/update/updateTargets(-[a-z]+)?\\.cmake", 0644, true},
    {"usr/lib/systemd/system/update-client\\.service", 0644, true},
    {"usr/lib/systemd/system/update-client\\.timer", 0644, true},
    {"etc/update-client\\.conf", 0644, true},
    {"usr/share/doc/update-client/(README\\.md|copyright|changelog\\.gz)", 0644, true},
};

// Calls visit(relative path, stat) for everything below sRoot/sRel.
void Walk(const std::string& sRoot, const std::string& sRel,
          const std::function<void(const std::string&, const struct stat&)>& visit)
{
    DIR* d = opendir((sRoot + "/" + sRel).c_str());
    ASSERT_NE(d, nullptr) << sRel;
    while (struct dirent* e = readdir(d)) {
        std::string sName = e->d_name;
        if (sName == "." || sName == "..")
            continue;
        std::string sPath = sRel.empty() ? sName : sRel + "/" + sName;
        struct stat st;
        ASSERT_EQ(lstat((sRoot + "/" + sPath).c_str(), &st), 0) << sPath;
        visit(sPath, st);
        if (S_ISDIR(st.st_mode))
            Walk(sRoot, sPath, visit);
    }
    closedir(d);
}

TEST_F(DebianPackage, every_path_and_mode)
{
    std::vector<int> found(std::size(kPackaged), 0);
    Walk(Root(), "", [&](const std::string& sPath, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0755u) << sPath;
            return;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode)) << sPath;
        size_t i = 0;
        while (i < std::size(kPackaged) && !std::regex_match(sPath, std::regex(kPackaged[i].pszPath)))
            ++i;
        ASSERT_LT(i, std::size(kPackaged)) << "the package holds an unexpected file: " << sPath;
        ++found[i];
        EXPECT_EQ(st.st_mode & 07777, kPackaged[i].nMode) << sPath;
    });
    for (size_t i = 0; i < std::size(kPackaged); ++i)
        EXPECT_TRUE(found[i] > 0 || !kPackaged[i].bRequired) << "missing: " << kPackaged[i].pszPath;
    std::string sList;
    ASSERT_EQ(RunShell("dpkg-deb -c " + s_sDeb, sList), 0) << sList;
    EXPECT_FALSE(std::regex_search(sList, std::regex("^[-dl][rwxs-]{9} (?!root/root )", std::regex::multiline)))
        << "every packaged path belongs to root:\n" << sList;
}

TEST_F(DebianPackage, service_names_the_packaged_program_and_configuration)
{
    std::string sService = ReadBytes(Root() + "/usr/lib/systemd/system/update-client.service");
    EXPECT_NE(sService.find("\nExecStart=/usr/bin/update-client run --config /etc/update-client.conf "
                            "--log-format journal\n"),
              std::string::npos)
        << sService;
    EXPECT_EQ(ReadBytes(Root() + "/etc/update-client.conf"), ReadBytes(UPDATE_SOURCE_DIR "/packaging/update-client.conf"));
}

TEST_F(DebianPackage, control_files_conffile_dependencies_and_scripts)
{
    EXPECT_EQ(ReadBytes(Control() + "/conffiles"), "/etc/update-client.conf\n");
    EXPECT_EQ(ReadBytes(Control() + "/triggers"), "activate-noawait ldconfig\n");
    std::string sControl = "\n" + ReadBytes(Control() + "/control");
    for (const char* pszLine : {"Package: update-client", "Architecture: amd64", "Section: utils", "Priority: optional"})
        EXPECT_NE(sControl.find(std::string("\n") + pszLine + "\n"), std::string::npos) << pszLine << "\n" << sControl;
    EXPECT_TRUE(std::regex_search(sControl, std::regex("\nDepends: adduser, .*libc6 ")));
    EXPECT_TRUE(std::regex_search(sControl, std::regex("\nMaintainer: .+ <.+@.+>\n")));
    for (const char* pszScript : {"postinst", "prerm", "postrm"}) {
        struct stat st;
        ASSERT_EQ(stat((Control() + "/" + pszScript).c_str(), &st), 0) << pszScript;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << pszScript;
    }
}

TEST_F(DebianPackage, lintian_reports_no_error)
{
    if (!HaveProgram("lintian"))
        GTEST_SKIP() << "lintian is not installed";
    std::string sOut;
    RunShell("lintian " + s_sDeb, sOut);
    printf("lintian:\n%s", sOut.c_str());
    EXPECT_FALSE(std::regex_search(sOut, std::regex("^E: ", std::regex::multiline))) << sOut;
}

// One run of the postinst script on a scratch root with stand-ins for the systemd helpers.
struct tagPOSTINST_CASE {
    const char* pszName;     // what the case shows
    bool bSystemdRunning;    // the root has /run/systemd/system
    const char* pszConf;     // the configuration file's text
    bool bEnablesTimer;      // the timer is enabled and started
};

const tagPOSTINST_CASE kPostinstCases[] = {
    {"no systemd", false, "install = \"/opt/p\"\n", false},
    {"default file", true, "#install = \"/opt/p\"\n# server = \"x\"\n", false},
    {"install named", true, "server = \"x\"\n  install = \"/opt/p\"\n", true},
    {"install tables", true, "[[install]]\ninstall = \"/opt/a\"\n", true},
};

TEST_F(DebianPackage, postinst_makes_the_state_folder_and_enables_the_timer_only_when_configured)
{
    for (const tagPOSTINST_CASE& c : kPostinstCases) {
        CTempDir root;
        std::string sTools = root.Path("tools");
        std::string sLog = root.Path("calls");
        ASSERT_EQ(mkdir(sTools.c_str(), 0755), 0);
        for (const char* pszTool : {"systemctl", "deb-systemd-helper", "deb-systemd-invoke"})
            ASSERT_TRUE(WriteBytes(sTools + "/" + pszTool, std::string("#!/bin/sh\necho ") + pszTool + " \"$@\" >> " +
                                                             Quote(sLog) + "\n") &&
                        chmod((sTools + "/" + pszTool).c_str(), 0755) == 0);
        std::string sOut;
        ASSERT_EQ(RunShell("mkdir -p " + root.Path("etc") + (c.bSystemdRunning ? " " + root.Path("run/systemd/system") : ""),
                           sOut),
                  0);
        ASSERT_TRUE(WriteBytes(root.Path("etc/update-client.conf"), c.pszConf));
        ASSERT_EQ(RunShell("DPKG_ROOT=" + Quote(root.Root()) + " PATH=" + Quote(sTools) + ":$PATH sh " +
                               Control() + "/postinst configure",
                           sOut),
                  0)
            << c.pszName << ": " << sOut;
        struct stat st;
        ASSERT_EQ(stat(root.Path("var/lib/update-client").c_str(), &st), 0) << c.pszName;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.pszName;
        std::string sCalls = ReadBytes(sLog);
        EXPECT_EQ(sCalls.find("deb-systemd-helper enable update-client.timer") != std::string::npos, c.bEnablesTimer)
            << c.pszName << ": " << sCalls;
        EXPECT_EQ(sCalls.find("deb-systemd-invoke start update-client.timer") != std::string::npos, c.bEnablesTimer)
            << c.pszName << ": " << sCalls;
    }
}

} // namespace
