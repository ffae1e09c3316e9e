// Loading and unloading of the platform and archive modules: bindings, the messages and
// "/vtdebug.log" lines of a missing or invalid archive module, and nothing left loaded on failure.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "extarj.h"
#include "helper_apply.h"
#include "initapp.h"

namespace {

// True while the dynamic loader holds the module at the path.
bool IsResident(const std::string& sPath)
{
    void* h = dlopen(sPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

bool AllBindingsNull()
{
    return !g_PlatformModule && !g_pfnSetVTPath && !g_pfnGetVTUniqueFilename && !g_hArjSdkLib &&
           !g_pfnCreateArjSdkObject && !g_pfnDeleteArjSdkObject;
}

// The scripted reader stands in for "arjsdk.so" wherever a module is loaded and unloaded again:
// the product module carries a statically linked runtime whose pool a leak checker would report
// once the module is gone. Its entry points are those of the product module.
const char kReader[] = FAKE_ARJSDK_PATH;

class InitArjSdkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AllBindingsNull()); }
    void TearDown() override
    {
        DeinitArjSdk();
        EXPECT_TRUE(AllBindingsNull());
    }

    // Copies a module (a built product module by name, or a path) into the install folder.
    void Install(const std::string& sBuilt, const std::string& sName)
    {
        std::error_code ec;
        const std::string sFrom = sBuilt[0] == '/' ? sBuilt : std::string(UPDATE_MODULE_DIR) + "/" + sBuilt;
        ASSERT_TRUE(std::filesystem::copy_file(sFrom, m_install.Path(sName), ec));
    }

    // InitArjSdk of the install folder with standard output captured into m_sStdout.
    int InitCaptured()
    {
        ::testing::internal::CaptureStdout();
        int nResult = InitArjSdk(m_install.Root().c_str());
        m_sStdout = ::testing::internal::GetCapturedStdout();
        return nResult;
    }

    CTempDir m_install;   // the install folder
    std::string m_sStdout;   // what the last InitCaptured printed
};

TEST_F(InitArjSdkTest, binds_both_modules_and_deinit_clears_every_binding)
{
    Install("platform.so", "platform.so");
    Install(kReader, "arjsdk.so");
    for (const std::string& sFolder : {m_install.Root(), m_install.Root() + "/"}) {
        SCOPED_TRACE(sFolder);
        ASSERT_EQ(1, InitArjSdk(sFolder.c_str()));
        EXPECT_TRUE(g_PlatformModule && g_pfnSetVTPath && g_pfnGetVTUniqueFilename);
        EXPECT_TRUE(g_hArjSdkLib && g_pfnCreateArjSdkObject && g_pfnDeleteArjSdkObject);
        EXPECT_TRUE(IsResident(m_install.Path("arjsdk.so")));
        DeinitArjSdk();
        EXPECT_TRUE(AllBindingsNull());
        EXPECT_FALSE(IsResident(m_install.Path("arjsdk.so")));
        EXPECT_FALSE(IsResident(m_install.Path("platform.so")));
    }
    DeinitArjSdk();  // a second one finds nothing to unload
}

TEST_F(InitArjSdkTest, missing_archive_module_is_reported_and_unloads_the_platform_module)
{
    Install("platform.so", "platform.so");
    CLogWatch log;
    EXPECT_EQ(0, InitCaptured());
    EXPECT_NE(std::string::npos, m_sStdout.find("\nupdate.so: Unable to load arjsdk.so.")) << m_sStdout;
    EXPECT_EQ("update.so: Unable to load arjsdk.so.\r\n", log.Appended());
    EXPECT_TRUE(AllBindingsNull());
    EXPECT_FALSE(IsResident(m_install.Path("platform.so")));
}

TEST_F(InitArjSdkTest, archive_module_without_entry_points_is_invalid)
{
    Install("platform.so", "platform.so");
    Install("platform.so", "arjsdk.so");
    CLogWatch log;
    EXPECT_EQ(0, InitCaptured());
    EXPECT_NE(std::string::npos, m_sStdout.find("\nupdate.so: Invalid arjsdk.so.")) << m_sStdout;
    EXPECT_EQ("update.so: Invalid arjsdk.so.\r\n", log.Appended());
    EXPECT_TRUE(AllBindingsNull());
    EXPECT_FALSE(IsResident(m_install.Path("arjsdk.so")));
}

TEST_F(InitArjSdkTest, platform_module_missing_or_without_entry_points_fails_silently)
{
    Install(kReader, "arjsdk.so");
    CLogWatch log;
    EXPECT_EQ(0, InitCaptured());
    Install(kReader, "platform.so");
    EXPECT_EQ(0, InitCaptured());
    EXPECT_EQ("", log.Appended()) << "only the archive module's failures are logged";
    EXPECT_TRUE(AllBindingsNull());
    EXPECT_FALSE(IsResident(m_install.Path("platform.so")));
}

TEST_F(InitArjSdkTest, refuses_null_empty_and_over_long_folders)
{
    EXPECT_EQ(0, InitArjSdk(nullptr));
    EXPECT_EQ(0, InitArjSdk(""));
    EXPECT_EQ(0, InitArjSdk(("/" + std::string(1015, 'l')).c_str()));
    EXPECT_EQ(0, LoadArjSdkLib(nullptr));
    EXPECT_TRUE(AllBindingsNull());
}

TEST_F(InitArjSdkTest, archive_module_loads_and_unloads_on_its_own)
{
    Install(kReader, "arjsdk.so");
    ASSERT_EQ(1, LoadArjSdkLib((m_install.Root() + "/").c_str()));
    EXPECT_TRUE(g_hArjSdkLib && g_pfnCreateArjSdkObject && g_pfnDeleteArjSdkObject);
    EXPECT_EQ(nullptr, g_PlatformModule);
    UnloadArjSdkLib();
    EXPECT_TRUE(AllBindingsNull());
}

} // namespace
