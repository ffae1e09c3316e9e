// update-client status: what it shows of an install folder after each kind of run, in both forms,
// and that it reads only (no state folder made, no server contacted).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helper_tools.h"
#include "loopback_server.h"

namespace {

// Runs the status command on the fixture's install and state folders, as text or as parsed JSON,
// so a test can alternate client runs with looks at what each run recorded.
class ClientStatus : public ToolsFixture {
public:
    // status of the install folder, and its JSON form parsed.
    tagPROGRAM_RUN Status() { return RunProgram(UPDATE_CLIENT_PATH, {"status", "-i", Install(), "--state", State()}); }
    nlohmann::json StatusJson()
    {
        tagPROGRAM_RUN r = RunProgram(UPDATE_CLIENT_PATH, {"status", "-i", Install(), "--state", State(), "--json"});
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this method
        // returns one. With false as third argument, parse gives a discarded value for bad JSON
        // instead of throwing.
        EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        return nlohmann::json::parse(r.sStdout, nullptr, false);
    }
};

TEST_F(ClientStatus, before_any_run_shows_the_installed_version_and_makes_nothing)
{
    PublishSample();
    // No client run comes before this, so the version shown can only come from the installed
    // files, and the state folder must still be absent afterwards.
    tagPROGRAM_RUN r = Status();
    EXPECT_EQ(0, r.nExitCode) << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("installed: 12.05 of 2026-")) << r.sStdout;
    EXPECT_NE(std::string::npos, r.sStdout.find("last run: none")) << r.sStdout;
    EXPECT_NE(std::string::npos, r.sStdout.find("rollback pending: no")) << r.sStdout;
    EXPECT_NE(std::string::npos, r.sStdout.find("pinned key: none")) << r.sStdout;
    EXPECT_FALSE(PathExists(State())) << "status reads only";
}

TEST_F(ClientStatus, shows_the_last_run_and_the_last_applied_update_after_each_outcome)
{
    PublishSample();
    ASSERT_EQ(0, Client({"--server", Server()}).nExitCode);
    nlohmann::json j = StatusJson();
    EXPECT_EQ("applied", j["last_run"]["outcome"]);
    EXPECT_EQ(0, j["last_run"]["exit_code"]);
    EXPECT_EQ(Server(), j["last_run"]["server"]);
    EXPECT_EQ("applied", j["last_applied"]["outcome"]);
    EXPECT_EQ("12.05", j["version"]);
    EXPECT_EQ("no", j["rollback_pending"]);
    EXPECT_TRUE(j["cooldown_until"].is_null());
    // The same tree again: last_run moves on to exit code 4 while last_applied must keep the first
    // run's outcome.
    ASSERT_EQ(4, Client({"--server", Server()}).nExitCode);
    j = StatusJson();
    EXPECT_EQ("nothing-to-do", j["last_run"]["outcome"]);
    EXPECT_EQ(4, j["last_run"]["exit_code"]);
    EXPECT_EQ("applied", j["last_applied"]["outcome"]) << "the last applied update stays";
    CLoopbackServer busy;
    ASSERT_TRUE(busy.Start(Server(), {"--status", "defs/main/index.bin=503:3600"}));
    ASSERT_EQ(7, Client({"--server", busy.Url()}).nExitCode);
    j = StatusJson();
    EXPECT_EQ("deferred", j["last_run"]["outcome"]);
    EXPECT_TRUE(j["cooldown_until"].is_string()) << j.dump();
    tagPROGRAM_RUN text = Status();
    EXPECT_NE(std::string::npos, text.sStdout.find("cool-down: until 20")) << text.sStdout;
    // The one request is the deferred run's own. The count is read after both the JSON and the
    // text status, so a contact by either would make it 2.
    EXPECT_EQ(1u, busy.Requests().size()) << "status contacted no server";
}

} // namespace
