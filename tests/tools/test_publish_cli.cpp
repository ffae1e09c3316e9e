// update-publish as a program: one line on standard error naming the bad field or file, exit 1; a
// command line it cannot run, exit 2; nothing written in either case.
#include <gtest/gtest.h>

#include "helper_tools.h"

namespace {

TEST_F(ToolsFixture, the_publisher_names_the_bad_field_in_one_line_and_writes_nothing)
{
    PublishSample();
    std::string sManifest = ReadBytes(m_dir.Path("manifest.json"));
    sManifest.replace(sManifest.find("\"12.00\""), 7, "\"twelve\"");
    ASSERT_TRUE(WriteBytes(m_dir.Path("bad.json"), sManifest));
    tagPROGRAM_RUN r = RunProgram(UPDATE_PUBLISH_PATH, {"-m", m_dir.Path("bad.json"), "-o", m_dir.Path("out")});
    EXPECT_EQ(1, r.nExitCode);
    EXPECT_EQ(0u, r.sStderr.find("update-publish: streams[0].files[0].from: ")) << r.sStderr;
    EXPECT_EQ(1, std::count(r.sStderr.begin(), r.sStderr.end(), '\n')) << r.sStderr;
    EXPECT_FALSE(PathExists(m_dir.Path("out")));
}

TEST_F(ToolsFixture, the_publisher_refuses_a_command_line_it_cannot_run)
{
    PublishSample();
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-m", m_dir.Path("manifest.json")}, {"-m", m_dir.Path("manifest.json"), "-o", m_dir.Path("out"),
                                                  "--install", m_dir.Path("fresh")}};
    for (const std::vector<std::string>& v : lines) {
        tagPROGRAM_RUN r = RunProgram(UPDATE_PUBLISH_PATH, v);
        EXPECT_NE(0, r.nExitCode) << ::testing::PrintToString(v);
        EXPECT_NE(1, r.nExitCode) << ::testing::PrintToString(v);
    }
    EXPECT_FALSE(PathExists(m_dir.Path("out")));
    EXPECT_FALSE(PathExists(m_dir.Path("fresh")));
}

} // namespace
