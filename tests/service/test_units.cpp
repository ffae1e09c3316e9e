// The systemd units as cmake --install puts them into a scratch prefix: the program and file they name,
// their settings, systemd-analyze verify, and the exposure figure of systemd-analyze security.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "file_helpers.h"
#include "outcome.h"
#include "shell.h"

namespace {

// A scratch prefix with the build installed into it, shared by the suite's tests.
class SystemdUnits : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<CTempDir>();
        s_nInstall = RunShell("cmake --install " UPDATE_BINARY_DIR " --prefix " + Prefix(), s_sInstallLog);
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { ASSERT_EQ(s_nInstall, 0) << s_sInstallLog; }

    static std::string Prefix() { return s_dir->Path("prefix"); }
    static std::string Unit(const std::string& sName) { return Prefix() + "/lib/systemd/system/" + sName; }

    static std::unique_ptr<CTempDir> s_dir;  // holds the prefix
    static int s_nInstall;                   // exit status of cmake --install
    static std::string s_sInstallLog;        // what it printed
};

std::unique_ptr<CTempDir> SystemdUnits::s_dir;
int SystemdUnits::s_nInstall = -1;
std::string SystemdUnits::s_sInstallLog;

// True when sText has sLine as one whole line.
bool HasLine(const std::string& sText, const std::string& sLine)
{
    return ("\n" + sText + "\n").find("\n" + sLine + "\n") != std::string::npos;
}

TEST_F(SystemdUnits, service_runs_the_installed_program_on_the_installed_configuration)
{
    std::string sService = ReadBytes(Unit("update-client.service"));
    std::string sConf = Prefix() + "/etc/update-client.conf";
    EXPECT_TRUE(HasLine(sService, "ExecStart=" + Prefix() + "/bin/update-client run --config " + sConf +
                                      " --log-format journal"))
        << sService;
    EXPECT_TRUE(HasLine(sService, "ConditionPathExists=" + sConf));
    EXPECT_EQ(access((Prefix() + "/bin/update-client").c_str(), X_OK), 0);
    for (const char* pszPath : {"/lib/systemd/system/update-client.service", "/lib/systemd/system/update-client.timer",
                                "/etc/update-client.conf"}) {
        struct stat st;
        ASSERT_EQ(stat((Prefix() + pszPath).c_str(), &st), 0) << pszPath;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << pszPath;
    }
}

TEST_F(SystemdUnits, settings_of_both_units)
{
    std::string sService = ReadBytes(Unit("update-client.service"));
    std::string sTimer = ReadBytes(Unit("update-client.timer"));
    std::string sNotFaults = "SuccessExitStatus=" + std::to_string(ExitCodeOf(Outcome::NothingToDo)) + " " +
                             std::to_string(ExitCodeOf(Outcome::Deferred));
    const struct {
        const std::string* pText;  // the unit's text
        std::string sLine;         // a line it must have
    } kLines[] = {
        {&sService, "Type=oneshot"},
        {&sService, sNotFaults},
        {&sService, "ProtectSystem=strict"},
        {&sService, "ReadWritePaths=-/var/lib/update-client"},
        {&sService, "StateDirectory=update-client"},
        {&sService, "StateDirectoryMode=0700"},
        {&sService, "ProtectHome=yes"},
        {&sService, "PrivateTmp=yes"},
        {&sService, "NoNewPrivileges=yes"},
        {&sService, "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"},
        {&sService, "SystemCallFilter=@system-service seccomp"},
        {&sService, "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_CHOWN CAP_DAC_OVERRIDE CAP_KILL"},
        {&sTimer, "OnCalendar=hourly"},
        {&sTimer, "RandomizedDelaySec=45min"},
        {&sTimer, "Persistent=true"},
        {&sTimer, "Unit=update-client.service"},
        {&sTimer, "WantedBy=timers.target"},
    };
    for (const auto& l : kLines)
        EXPECT_TRUE(HasLine(*l.pText, l.sLine)) << l.sLine;
    EXPECT_EQ(sService.find("[Install]"), std::string::npos) << "the timer starts the service, nothing enables it";
}

TEST_F(SystemdUnits, systemd_analyze_verify_passes_and_catches_a_missing_program)
{
    if (!HaveProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    std::string sOut;
    EXPECT_EQ(RunShell("systemd-analyze verify --man=no " + Unit("update-client.service") + " " +
                           Unit("update-client.timer"),
                       sOut),
              0)
        << sOut;
    EXPECT_EQ(sOut, "");
    // The same service naming a program that is not there: verify must refuse it.
    CTempDir broken;
    std::string sService = ReadBytes(Unit("update-client.service"));
    std::string sBin = Prefix() + "/bin/update-client ";
    sService.replace(sService.find(sBin), sBin.size(), Prefix() + "/bin/absent ");
    ASSERT_TRUE(WriteBytes(broken.Path("update-client.service"), sService));
    EXPECT_NE(RunShell("systemd-analyze verify --man=no " + broken.Path("update-client.service"), sOut), 0);
    EXPECT_NE(sOut.find("absent"), std::string::npos) << sOut;
}

TEST_F(SystemdUnits, systemd_analyze_security_rates_the_service_ok)
{
    if (!HaveProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    std::string sOut;
    int nRc = RunShell("systemd-analyze security --offline=yes " + Unit("update-client.service"), sOut);
    if (nRc != 0 && sOut.find("offline") != std::string::npos)
        GTEST_SKIP() << "this systemd-analyze cannot rate a unit file offline: " << sOut;
    const std::string sKey = "Overall exposure level for update-client.service: ";
    size_t n = sOut.find(sKey);
    ASSERT_NE(n, std::string::npos) << sOut;
    double fExposure = std::stod(sOut.substr(n + sKey.size()));
    RecordProperty("exposure", std::to_string(fExposure));
    printf("systemd-analyze security: %s\n", sOut.substr(n, sOut.find('\n', n) - n).c_str());
    EXPECT_LE(fExposure, 3.0) << sOut;
}

} // namespace
