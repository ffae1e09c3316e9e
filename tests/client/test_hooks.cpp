// The administrator's hooks: an argument vector run without a shell, the outcome in the environment,
// a time limit, and which hooks an outcome calls for.
#include <gtest/gtest.h>

#include <chrono>

#include "file_helpers.h"
#include "hooks.h"

namespace {

const tagHOOK_CONTEXT kContext = {"applied", 0, "12.05", "/opt/product"};

// A shell script at sPath (the hook itself may be a script; the client never starts a shell).
void WriteScript(const std::string& sPath, const std::string& sBody)
{
    ASSERT_TRUE(WriteBytes(sPath, "#!/bin/sh\n" + sBody + "\n"));
    ASSERT_EQ(0, chmod(sPath.c_str(), 0755));
}

TEST(Hooks, a_hook_gets_its_arguments_untouched_and_the_outcome_in_its_environment)
{
    CTempDir dir;
    WriteScript(dir.Path("hook"), "printf '%s|' \"$@\" > \"$1\"; env | grep '^UPDATE_' | sort >> \"$1\"");
    std::string sWhy;
    ASSERT_TRUE(RunHook({dir.Path("hook"), dir.Path("out"), "two words", "; touch " + dir.Path("x")}, kContext, 10,
                        sWhy)) << sWhy;
    EXPECT_EQ(dir.Path("out") + "|two words|; touch " + dir.Path("x") +
                  "|UPDATE_EXIT_CODE=0\nUPDATE_INSTALL=/opt/product\nUPDATE_OUTCOME=applied\nUPDATE_VERSION=12.05\n",
              ReadBytes(dir.Path("out")));
    EXPECT_FALSE(PathExists(dir.Path("x"))) << "no shell reads the arguments";
}

TEST(Hooks, a_failing_slow_or_missing_hook_says_why)
{
    CTempDir dir;
    WriteScript(dir.Path("fails"), "exit 3");
    WriteScript(dir.Path("slow"), "sleep 30");
    std::string sWhy;
    EXPECT_FALSE(RunHook({dir.Path("fails")}, kContext, 10, sWhy));
    EXPECT_EQ("exited with 3", sWhy);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunHook({dir.Path("slow")}, kContext, 1, sWhy));
    EXPECT_EQ("killed after 1 seconds", sWhy);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << "the limit cut it";
    EXPECT_FALSE(RunHook({dir.Path("absent")}, kContext, 10, sWhy));
    EXPECT_NE(std::string::npos, sWhy.find("cannot start it")) << sWhy;
    EXPECT_FALSE(RunHook({"relative"}, kContext, 10, sWhy));
    EXPECT_FALSE(RunHook({}, kContext, 10, sWhy));
}

// An outcome, the age of the last current run, and the hooks it runs.
struct tagDUE_CASE {
    Outcome eOutcome;       // how the run ended
    long nAgeSec;           // seconds since a run last left the folder current; -1 for never
    const char* pszRan;     // the hooks that ran, in order: u(pdate), e(rror), o(utdated)
};

const tagDUE_CASE kDue[] = {
    {Outcome::Applied, 0, "u"},          {Outcome::NothingToDo, 0, ""},   {Outcome::Deferred, 10, ""},
    {Outcome::Failed, 10, "e"},          {Outcome::FileMismatch, 10, "e"}, {Outcome::Deferred, 200, "o"},
    {Outcome::Failed, 200, "eo"},        {Outcome::ServerFileBad, -1, "eo"},
};

TEST(Hooks, each_outcome_runs_the_hooks_it_calls_for)
{
    for (const tagDUE_CASE& c : kDue) {
        CTempDir dir;
        for (const char* psz : {"u", "e", "o"})
            WriteScript(dir.Path(psz), std::string("printf ") + psz + " >> " + dir.Path("ran"));
        tagHOOKS hooks;
        hooks.vOnUpdate = {dir.Path("u")};
        hooks.vOnError = {dir.Path("e")};
        hooks.vOnOutdated = {dir.Path("o")};
        hooks.nOutdatedSec = 100;
        const time_t tNow = time(nullptr);
        RunHooks(hooks, c.eOutcome, kContext, c.nAgeSec < 0 ? 0 : tNow - c.nAgeSec, tNow);
        std::string sRan = ReadBytes(dir.Path("ran"));
        EXPECT_EQ(c.pszRan, sRan == "<missing>" ? "" : sRan) << NameOf(c.eOutcome) << " " << c.nAgeSec;
    }
}

} // namespace
