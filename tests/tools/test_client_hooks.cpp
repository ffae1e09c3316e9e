// Hooks through the program: given on the command line or in the configuration file, run after the
// outcome is known, and a failing one changes neither the outcome nor the exit code.
#include <gtest/gtest.h>

#include "helper_tools.h"

namespace {

using ClientHooks = ToolsFixture;

TEST_F(ClientHooks, the_update_hook_runs_after_an_applied_update_and_its_failure_changes_nothing)
{
    PublishSample();
    ASSERT_TRUE(WriteBytes(m_dir.Path("hook"), "#!/bin/sh\necho \"$UPDATE_OUTCOME $UPDATE_VERSION $1\" >> \"$2\"\nexit 1\n"));
    ASSERT_EQ(0, chmod(m_dir.Path("hook").c_str(), 0755));
    ASSERT_TRUE(WriteBytes(m_dir.Path("client.conf"),
                           "on-update = [\"" + m_dir.Path("hook") + "\", \"from-file\", \"" + m_dir.Path("ran") + "\"]\n"));
    tagPROGRAM_RUN r = Client({"--server", Server(), "--config", m_dir.Path("client.conf")});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStderr.find("the hook " + m_dir.Path("hook") + " failed: exited with 1")) << r.sStderr;
    EXPECT_EQ("applied 12.05 from-file\n", ReadBytes(m_dir.Path("ran")));
    tagPROGRAM_RUN again = Client({"--server", Server(), "--on-update", m_dir.Path("hook"), "cli", m_dir.Path("ran")});
    EXPECT_EQ(4, again.nExitCode) << again.sStdout;
    EXPECT_EQ("applied 12.05 from-file\n", ReadBytes(m_dir.Path("ran"))) << "nothing to do runs no update hook";
}

} // namespace
