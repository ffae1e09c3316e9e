// The Retry-After parser: delta-seconds and the three HTTP date forms, without overflow and clamped.
#include <gtest/gtest.h>

#include <string>

#include "retry_after.h"

namespace {

constexpr time_t kNow = 1798761600;  // 2027-01-01 00:00:00 UTC
constexpr long kDay = 86400;         // the default clamp

// One header value and the wait it names at kNow under a one-day clamp.
struct tagWAIT_CASE {
    const char* pszValue;  // the bytes after "Retry-After:"
    long nWait;            // seconds, -1 for no value
};

const tagWAIT_CASE kWaitCases[] = {
    {" 120\r\n", 120},
    {"0", 0},
    {"86400", kDay},
    {"86401", kDay},                    // clamped to the longest wait
    {"315360000000", kDay},             // ten thousand years: clamped, not a stop until the year 12020
    {"9223372036854775807", kDay},      // the largest 64-bit value: no overflow into a negative time
    {"99999999999999999999999999", kDay},
    {"-5", -1},
    {"12abc", -1},
    {"", -1},
    {"Fri, 01 Jan 2027 00:10:00 GMT", 600},            // IMF-fixdate
    {"Friday, 01-Jan-27 00:10:00 GMT", 600},           // RFC 850
    {"Fri Jan  1 00:10:00 2027", 600},                 // asctime
    {"Thu, 31 Dec 2026 23:00:00 GMT", 0},              // already past
    {"Fri, 31 Dec 9999 23:59:59 GMT", kDay},           // far ahead: clamped
    {"Mon, 29 Feb 2027 00:00:00 GMT", -1},             // no such day
    {"Fri, 01 Jan 2027 24:00:00 GMT", -1},
    {"Fri, 01 Foo 2027 00:10:00 GMT", -1},
    {"Fri, 01 Jan 2027 00:10:00 CET", -1},
    {"Fri, 01 Jan 2027 00:10:00 GMT trailing", -1},
};

TEST(RetryAfter, values_are_read_without_overflow_and_clamped)
{
    for (const tagWAIT_CASE& c : kWaitCases) {
        std::string s = c.pszValue;
        EXPECT_EQ(c.nWait, RetryAfterSeconds(s.data(), s.size(), kNow, kDay)) << "\"" << s << "\"";
    }
}

TEST(RetryAfter, the_clamp_and_the_clock_extremes_are_honoured)
{
    const std::string s = "Fri, 01 Jan 2027 10:00:00 GMT";
    EXPECT_EQ(60, RetryAfterSeconds(s.data(), s.size(), kNow, 60));
    EXPECT_EQ(0, RetryAfterSeconds(s.data(), s.size(), static_cast<time_t>(INT64_MAX), kDay));
    EXPECT_EQ(kDay, RetryAfterSeconds(s.data(), s.size(), static_cast<time_t>(INT64_MIN), kDay));
    EXPECT_EQ(-1, RetryAfterSeconds(nullptr, 10, kNow, kDay));
}

TEST(RetryAfter, dates_convert_to_seconds_since_1970)
{
    long long n = 0;
    const std::string s = "Sun, 06 Nov 1994 08:49:37 GMT";
    ASSERT_TRUE(ParseHttpDate(s.data(), s.size(), n));
    EXPECT_EQ(784111777, n);
    const std::string sLeap = "Tue, 29 Feb 2000 00:00:00 GMT";
    ASSERT_TRUE(ParseHttpDate(sLeap.data(), sLeap.size(), n));
    EXPECT_EQ(951782400, n);
    const std::string sEpoch = "Thursday, 01-Jan-70 00:00:00 GMT";
    ASSERT_TRUE(ParseHttpDate(sEpoch.data(), sEpoch.size(), n));
    EXPECT_EQ(0, n);
}

} // namespace
