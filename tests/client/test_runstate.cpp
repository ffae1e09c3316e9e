// The cool-down state file, the install-folder lock and the outcome lines, codes and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "file_helpers.h"
#include "outcome.h"
#include "runstate.h"
#include "update_config.h"

namespace {

TEST(CoolDown, survives_as_a_private_state_file_replaced_whole)
{
    CTempDir download;
    std::string sError;
    ASSERT_TRUE(SaveCoolDown(download.Root(), {1234567890, "HTTP 429"}, sError)) << sError;
    ASSERT_TRUE(SaveCoolDown(download.Root() + "/", {2000000000, "HTTP 503"}, sError)) << sError;
    tagCOOLDOWN c = LoadCoolDown(download.Root());
    EXPECT_EQ(2000000000, c.tNotBefore);
    EXPECT_EQ("HTTP 503", c.sReason);
    struct stat st;
    ASSERT_EQ(0, stat(download.Path(CLIENT_STATE_FILE).c_str(), &st));
    EXPECT_EQ(UPDATE_MODE_PRIVATE, static_cast<int>(st.st_mode & 07777));
    EXPECT_FALSE(PathExists(download.Path(std::string(CLIENT_STATE_FILE) + ".tmp")));
    EXPECT_TRUE(ClearCoolDown(download.Root()));
    EXPECT_EQ(0, LoadCoolDown(download.Root()).tNotBefore);
    EXPECT_TRUE(ClearCoolDown(download.Root()));
}

TEST(CoolDown, a_damaged_or_foreign_state_file_records_nothing)
{
    CTempDir download;
    for (const char* psz : {"", "not json", "[1,2]", "{\"not_before\":\"soon\"}", "{\"reason\":\"x\"}"}) {
        ASSERT_TRUE(WriteBytes(download.Path(CLIENT_STATE_FILE), psz));
        EXPECT_EQ(0, LoadCoolDown(download.Root()).tNotBefore) << psz;
    }
}

TEST(CoolDown, a_missing_download_folder_is_reported)
{
    CTempDir download;
    std::string sError;
    EXPECT_FALSE(SaveCoolDown(download.Path("absent"), {5, "x"}, sError));
    EXPECT_NE(std::string::npos, sError.find("absent"));
}

TEST(InstallLock, a_second_holder_is_told_another_update_is_running)
{
    CTempDir install;
    std::string sError;
    {
        CInstallLock first;
        ASSERT_EQ(CInstallLock::Result::Held, first.Acquire(install.Root(), sError)) << sError;
        CInstallLock second;
        EXPECT_EQ(CInstallLock::Result::Busy, second.Acquire(install.Root(), sError));
        EXPECT_EQ("another update is running", sError);
    }
    CInstallLock again;
    EXPECT_EQ(CInstallLock::Result::Held, again.Acquire(install.Root(), sError));
    CInstallLock missing;
    EXPECT_EQ(CInstallLock::Result::Error, missing.Acquire(install.Path("absent"), sError));
}

const Outcome kAll[] = {Outcome::Applied, Outcome::Failed, Outcome::Usage, Outcome::ServerFileBad,
                        Outcome::NothingToDo, Outcome::Refused, Outcome::Busy, Outcome::Deferred,
                        Outcome::StaleServer};

TEST(Outcomes, each_has_its_own_exit_code_name_and_line)
{
    std::set<int> codes;
    std::set<std::string> names, lines;
    for (Outcome e : kAll) {
        codes.insert(ExitCodeOf(e));
        names.insert(NameOf(e));
        lines.insert(OutcomeLine({e, "", ""}));
    }
    EXPECT_EQ(std::size(kAll), codes.size());
    EXPECT_EQ(std::size(kAll), names.size());
    EXPECT_EQ(std::size(kAll), lines.size());
    EXPECT_EQ(0, ExitCodeOf(Outcome::Applied));
    EXPECT_EQ("another update is running", OutcomeLine({Outcome::Busy, "", ""}));
}

TEST(Outcomes, the_json_form_carries_the_line_code_and_version)
{
    tagRUN_OUTCOME o{Outcome::Applied, "", "12.10"};
    EXPECT_EQ("update applied, version 12.10", OutcomeLine(o));
    nlohmann::json j = nlohmann::json::parse(OutcomeJson(o));
    EXPECT_EQ("applied", j["outcome"]);
    EXPECT_EQ(0, j["exit_code"]);
    EXPECT_EQ("12.10", j["version"]);
    EXPECT_EQ(OutcomeLine(o), j["message"]);
    nlohmann::json k = nlohmann::json::parse(OutcomeJson({Outcome::ServerFileBad, "missing on the server: a.def", ""}));
    EXPECT_EQ(3, k["exit_code"]);
    EXPECT_EQ("missing on the server: a.def", k["detail"]);
    EXPECT_FALSE(k.contains("version"));
}

TEST(Outcomes, bytes_that_are_not_utf8_are_replaced_in_the_json_form_and_the_state_file)
{
    const std::string sBad = "missing on the server: a\xff\xfe.def";
    nlohmann::json j = nlohmann::json::parse(OutcomeJson({Outcome::ServerFileBad, sBad, ""}));
    EXPECT_EQ("missing on the server: a\xEF\xBF\xBD\xEF\xBF\xBD.def", j["detail"]);
    CTempDir download;
    std::string sError;
    ASSERT_TRUE(SaveCoolDown(download.Root(), {1234567890, "HTTP 429 " + sBad}, sError)) << sError;
    EXPECT_EQ(1234567890, LoadCoolDown(download.Root()).tNotBefore);
}

} // namespace
