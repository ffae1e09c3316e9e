// The cool-down state file, the install-folder lock and the outcome lines, codes and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "file_helpers.h"
#include "outcome.h"
#include "runstate.h"
#include "update_config.h"

namespace {

// Names in the folder, "." and ".." left out.
std::vector<std::string> Listing(const std::string& sFolder)
{
    std::vector<std::string> v;
    // The iteration order is unspecified, so callers compare the result only with a one-name list
    // or with an empty one; a longer expected list would need sorting first. A folder that does
    // not exist makes the iterator throw.
    for (const auto& e : std::filesystem::directory_iterator(sFolder))
        v.push_back(e.path().filename().string());
    return v;
}

// The second save names the folder with a trailing slash and must land on the same file: the load
// without the slash returns 2000000000 and "HTTP 503", not the first pair.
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
    // The mask 07777 drops the file type from st_mode but keeps the set-id and sticky bits, so an
    // unexpected special bit fails the comparison too.
    EXPECT_EQ(UPDATE_MODE_PRIVATE, static_cast<int>(st.st_mode & 07777));
    // Comparing the whole folder listing, hidden names included, catches a leftover temporary
    // whatever it is called.
    EXPECT_EQ(std::vector<std::string>{CLIENT_STATE_FILE}, Listing(download.Root())) << "no temporary beside it";
    EXPECT_TRUE(ClearCoolDown(download.Root()));
    EXPECT_EQ(0, LoadCoolDown(download.Root()).tNotBefore);
    // Clearing a state that is already gone counts as success, so callers need not check for the
    // file first.
    EXPECT_TRUE(ClearCoolDown(download.Root()));
}

TEST(CoolDown, a_damaged_or_foreign_state_file_records_nothing)
{
    CTempDir download;
    // LoadCoolDown has no error argument, so tNotBefore 0 is how damage shows here. The five
    // contents are an empty file, text that is no JSON, JSON of the wrong kind, a time given as a
    // string and an object without a time.
    for (const char* psz : {"", "not json", "[1,2]", "{\"not_before\":\"soon\"}", "{\"reason\":\"x\"}"}) {
        ASSERT_TRUE(WriteBytes(download.Path(CLIENT_STATE_FILE), psz));
        EXPECT_EQ(0, LoadCoolDown(download.Root()).tNotBefore) << psz;
    }
}

TEST(CoolDown, a_missing_state_folder_is_reported)
{
    CTempDir download;
    std::string sError;
    // Saving does not create the folder; the message has to contain the path so that the user can
    // tell which folder is missing.
    EXPECT_FALSE(SaveCoolDown(download.Path("absent"), {5, "x"}, sError));
    EXPECT_NE(std::string::npos, sError.find("absent"));
}

TEST(AppliedRelease, is_kept_per_install_folder)
{
    CTempDir download, a, b;
    std::string sError;
    // The odd start value shows that a load without a record really writes 0 and does not just
    // leave the argument alone.
    uint64_t n = 99;
    ASSERT_TRUE(LoadAppliedRelease(download.Root(), a.Root(), n, sError)) << sError;
    EXPECT_EQ(0u, n);
    ASSERT_TRUE(SaveAppliedRelease(download.Root(), a.Root(), 7, sError)) << sError;
    // Both installs share one record in the download folder, so this save must add to it: a still
    // reads 7 after b is set to 3.
    ASSERT_TRUE(SaveAppliedRelease(download.Root(), b.Root(), 3, sError)) << sError;
    // The trailing slash must lead to the entry saved without one, otherwise the same install
    // would look as if nothing had been applied.
    ASSERT_TRUE(LoadAppliedRelease(download.Root(), a.Root() + "/", n, sError)) << sError;
    EXPECT_EQ(7u, n);
    ASSERT_TRUE(LoadAppliedRelease(download.Root(), b.Root(), n, sError)) << sError;
    EXPECT_EQ(3u, n);
}

// Reading damage as "none" would give release 0, against which no older release could be
// recognised. A bad record is therefore an error here, unlike a bad cool-down file.
TEST(AppliedRelease, a_damaged_empty_huge_or_foreign_record_is_refused_not_read_as_none)
{
    // This is well-formed JSON with a string of 2 << 20 = 2097152 letters, so its length is what
    // sets it apart, not its syntax.
    const std::string kHuge = "{\"x\":\"" + std::string(2 << 20, 'a') + "\"}";
    for (const std::string& s : {std::string(""), std::string("not json"), std::string("[1]"), kHuge,
                                 std::string("{\"") + "INSTALL" + "\":\"seven\"}"}) {
        CTempDir download, install;
        std::string sBytes = s;
        // The install path is known only once the temporary folder exists, so it replaces the
        // placeholder here. For the other four contents n stays npos, and the test below uses that
        // to tell the two kinds apart.
        size_t n = sBytes.find("INSTALL");
        if (n != std::string::npos)
            sBytes.replace(n, 7, install.Root());
        ASSERT_TRUE(WriteBytes(download.Path(CLIENT_RELEASES_FILE), sBytes));
        std::string sError;
        uint64_t nRelease = 0;
        EXPECT_FALSE(LoadAppliedRelease(download.Root(), install.Root(), nRelease, sError)) << s.substr(0, 20);
        EXPECT_NE(std::string::npos, sError.find(CLIENT_RELEASES_FILE)) << sError;
        if (n != std::string::npos)
            continue;  // an object whose entry is wrong is still a record: a new release replaces the entry
        EXPECT_FALSE(SaveAppliedRelease(download.Root(), install.Root(), 2, sError)) << "a damaged record stays";
        // The byte comparison proves that the refused save left the file alone; a rewrite would
        // lose whatever the record held for other installs.
        EXPECT_EQ(sBytes, ReadBytes(download.Path(CLIENT_RELEASES_FILE)));
    }
}

TEST(AppliedRelease, a_fifo_in_place_of_the_record_is_refused_without_waiting)
{
    CTempDir download, install;
    // Opening a FIFO for reading normally blocks until a writer appears, and this test has none. A
    // loader that simply opened the path would hang here instead of failing.
    ASSERT_EQ(0, mkfifo(download.Path(CLIENT_RELEASES_FILE).c_str(), 0600));
    std::string sError;
    uint64_t n = 0;
    EXPECT_FALSE(LoadAppliedRelease(download.Root(), install.Root(), n, sError));
}

TEST(CoolDown, a_fifo_in_place_of_the_state_file_records_nothing_without_waiting)
{
    // The same FIFO gives a different result here: a cool-down that cannot be read means no wait,
    // not an error.
    CTempDir state;
    ASSERT_EQ(0, mkfifo(state.Path(CLIENT_STATE_FILE).c_str(), 0600));
    EXPECT_EQ(0, LoadCoolDown(state.Root()).tNotBefore);
}

// The old record in the download folder is copied into a state folder that has none, and only then.
TEST(AppliedRelease, the_old_record_is_carried_over_only_into_a_state_folder_without_one)
{
    CTempDir download, state, install;
    std::string sError;
    uint64_t n = 0;
    ASSERT_TRUE(SaveAppliedRelease(download.Root(), install.Root(), 6, sError)) << sError;
    ASSERT_TRUE(CarryOverRelease(download.Root(), state.Root(), install.Root(), sError)) << sError;
    ASSERT_TRUE(LoadAppliedRelease(state.Root(), install.Root(), n, sError)) << sError;
    EXPECT_EQ(6u, n);
    // The two records now differ, 2 in the download folder and 4 in the state folder. The next
    // carry-over must succeed and still leave 4 in place.
    ASSERT_TRUE(SaveAppliedRelease(download.Root(), install.Root(), 2, sError)) << sError;
    ASSERT_TRUE(SaveAppliedRelease(state.Root(), install.Root(), 4, sError)) << sError;
    ASSERT_TRUE(CarryOverRelease(download.Root(), state.Root(), install.Root(), sError)) << sError;
    ASSERT_TRUE(LoadAppliedRelease(state.Root(), install.Root(), n, sError)) << sError;
    EXPECT_EQ(4u, n);
    CTempDir empty, damaged;
    ASSERT_TRUE(CarryOverRelease(empty.Root(), state.Root(), install.Root(), sError)) << "nothing to carry";
    ASSERT_TRUE(WriteBytes(damaged.Path(CLIENT_RELEASES_FILE), "[1]"));
    CTempDir fresh;
    // A damaged source is an error, not "nothing to carry", and no record may appear in the new
    // folder: the next carry-over would take it for a valid one.
    EXPECT_FALSE(CarryOverRelease(damaged.Root(), fresh.Root(), install.Root(), sError));
    EXPECT_FALSE(PathExists(fresh.Path(CLIENT_RELEASES_FILE)));
}

TEST(CoolDown, each_server_keeps_its_own_and_a_single_server_record_goes_to_the_first)
{
    CTempDir dir;
    // The time is taken from the clock because waits that are over get dropped on the way through
    // the per-server functions; a fixed past value would vanish.
    const time_t tLater = time(nullptr) + 600;
    std::string sError;
    ASSERT_TRUE(SaveCoolDown(dir.Root(), {tLater, "HTTP 503"}, sError)) << sError;
    // The second argument names the server that receives a record saved without one; here that is
    // the only entry in the map.
    std::map<std::string, tagCOOLDOWN> m = LoadServerCoolDowns(dir.Root(), "http://a/");
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(tLater, m["http://a/"].tNotBefore);
    EXPECT_EQ("HTTP 503", m["http://a/"].sReason);
    m["http://b/"] = {tLater + 60, "HTTP 429"};
    // One second in the past is enough to count as over, so of the three entries only a and b come
    // back.
    m["http://c/"] = {time(nullptr) - 1, "over"};
    ASSERT_TRUE(SaveServerCoolDowns(dir.Root(), m, sError)) << sError;
    std::map<std::string, tagCOOLDOWN> back = LoadServerCoolDowns(dir.Root(), "http://a/");
    EXPECT_EQ(2u, back.size()) << "a wait that is over is not kept";
    EXPECT_EQ(tLater + 60, back["http://b/"].tNotBefore);
    EXPECT_EQ(0, LoadCoolDown(dir.Root()).tNotBefore) << "no single-server record is made up";
    // Saving an empty map must leave no file behind, not one with an empty object in it.
    ASSERT_TRUE(SaveServerCoolDowns(dir.Root(), {}, sError)) << sError;
    EXPECT_TRUE(Listing(dir.Root()).empty());
}

TEST(SeenRelease, is_none_when_missing_kept_when_saved_and_a_damaged_record_is_refused)
{
    CTempDir dir;
    // Starting from 7 shows that a missing record sets the number to 0.
    uint64_t n = 7;
    std::string sError;
    ASSERT_TRUE(LoadSeenRelease(dir.Root(), n, sError));
    EXPECT_EQ(0u, n);
    ASSERT_TRUE(SaveSeenRelease(dir.Root(), 5, sError)) << sError;
    ASSERT_TRUE(LoadSeenRelease(dir.Root(), n, sError)) << sError;
    EXPECT_EQ(5u, n);
    // An empty file is refused although a missing one means none. The -1 matters because the value
    // is read into a uint64_t, where an unchecked conversion would give 18446744073709551615.
    for (const char* psz : {"", "[]", "{\"release\":-1}", "{\"release\":\"5\"}"}) {
        ASSERT_TRUE(WriteBytes(dir.Path(CLIENT_SEEN_FILE), psz));
        EXPECT_FALSE(LoadSeenRelease(dir.Root(), n, sError)) << psz;
    }
}

TEST(InstallLock, a_second_holder_is_told_another_update_is_running)
{
    CTempDir install;
    std::string sError;
    {
        CInstallLock first;
        ASSERT_EQ(CInstallLock::Result::Held, first.Acquire(install.Root(), sError)) << sError;
        CInstallLock second;
        // Both holders live in one process, so the lock has to exclude within a process as well. A
        // classic fcntl record lock belongs to the process and would let this second one through.
        EXPECT_EQ(CInstallLock::Result::Busy, second.Acquire(install.Root(), sError));
        EXPECT_EQ("another update is running", sError);
    }
    CInstallLock again;
    EXPECT_EQ(CInstallLock::Result::Held, again.Acquire(install.Root(), sError));
    CInstallLock missing;
    // A folder that is not there is reported as Error, so that it is not mistaken for a running
    // update.
    EXPECT_EQ(CInstallLock::Result::Error, missing.Acquire(install.Path("absent"), sError));
}

// The exit code of every outcome, as the README's tables give them.
const std::pair<Outcome, int> kExitCodes[] = {
    {Outcome::Applied, 0},        {Outcome::Failed, 1},         {Outcome::Usage, 2},
    {Outcome::ServerFileBad, 3},  {Outcome::NothingToDo, 4},    {Outcome::Refused, 5},
    {Outcome::Busy, 6},           {Outcome::Deferred, 7},       {Outcome::StaleServer, 8},
    {Outcome::Repaired, 0},       {Outcome::UnsignedTree, 9},   {Outcome::BadSignature, 10},
    {Outcome::BadManifest, 11},   {Outcome::ManifestTooLarge, 12}, {Outcome::Expired, 13},
    {Outcome::OlderRelease, 14},  {Outcome::NotInManifest, 15}, {Outcome::FileTooLong, 16},
    {Outcome::FileMismatch, 17},  {Outcome::BadKey, 18},        {Outcome::UnsafeFolder, 19},
};
// This catches a new outcome without a row, but not rows in the wrong order; the loop below checks
// that, since row i must hold the outcome with value i.
static_assert(std::size(kExitCodes) == OUTCOME_COUNT, "every outcome has its exit code here");

TEST(Outcomes, each_has_its_own_exit_code_name_and_line)
{
    std::set<std::string> names, lines;
    for (int i = 0; i < OUTCOME_COUNT; ++i) {
        const Outcome e = static_cast<Outcome>(i);
        // A row out of order ends the test at once, because every later comparison would be
        // against the wrong row.
        ASSERT_EQ(e, kExitCodes[i].first);
        EXPECT_EQ(kExitCodes[i].second, ExitCodeOf(e)) << NameOf(e);
        names.insert(NameOf(e));
        // Detail and version are empty, so the lines have to differ by the outcome alone.
        lines.insert(OutcomeLine({e, "", ""}));
    }
    // Names and lines must be unique, which the set sizes show. Exit codes are not: Applied and
    // Repaired both return 0.
    EXPECT_EQ(static_cast<size_t>(OUTCOME_COUNT), names.size());
    EXPECT_EQ(static_cast<size_t>(OUTCOME_COUNT), lines.size());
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
    // An empty version leaves the member out altogether, so a reader of the JSON must test for it.
    EXPECT_FALSE(k.contains("version"));
}

TEST(Outcomes, bytes_that_are_not_utf8_are_replaced_in_the_json_form_and_the_state_file)
{
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, and the JSON library's dump throws on
    // such input unless told to replace it.
    const std::string sBad = "missing on the server: a\xff\xfe.def";
    nlohmann::json j = nlohmann::json::parse(OutcomeJson({Outcome::ServerFileBad, sBad, ""}));
    // Each bad byte becomes its own U+FFFD, written EF BF BD, so two bad bytes give two
    // replacement characters.
    EXPECT_EQ("missing on the server: a\xEF\xBF\xBD\xEF\xBF\xBD.def", j["detail"]);
    CTempDir download;
    std::string sError;
    ASSERT_TRUE(SaveCoolDown(download.Root(), {1234567890, "HTTP 429 " + sBad}, sError)) << sError;
    // An unprintable reason must not cost the wait itself: the time comes back unchanged.
    EXPECT_EQ(1234567890, LoadCoolDown(download.Root()).tNotBefore);
}

} // namespace
