// Retry-After and HTTP dates over bounded bytes: every number is read with a digit limit, so no
// value can overflow, and the calendar arithmetic is done on 64-bit integers.
#include "retry_after.h"

#include <string.h>

namespace {

// A view of the bytes still to read.
struct tagCURSOR {
    const char* p;  // next byte
    size_t n;       // bytes left
};

bool Take(tagCURSOR& c, char ch)
{
    if (c.n == 0 || *c.p != ch)
        return false;
    ++c.p;
    --c.n;
    return true;
}

void SkipBlanks(tagCURSOR& c)
{
    while (c.n > 0 && (*c.p == ' ' || *c.p == '\t' || *c.p == '\r' || *c.p == '\n'))
        ++c.p, --c.n;
}

// Reads nMin to nMax decimal digits into n; false when there are fewer than nMin.
bool Digits(tagCURSOR& c, int nMin, int nMax, long long& n)
{
    int nRead = 0;
    n = 0;
    while (nRead < nMax && c.n > 0 && *c.p >= '0' && *c.p <= '9') {
        n = n * 10 + (*c.p - '0');
        ++c.p, --c.n, ++nRead;
    }
    return nRead >= nMin;
}

// Reads letters (at most nMax) into sz, NUL-terminated; false when none.
bool Word(tagCURSOR& c, char* sz, size_t nMax)
{
    size_t i = 0;
    while (i < nMax && c.n > 0 && ((*c.p >= 'A' && *c.p <= 'Z') || (*c.p >= 'a' && *c.p <= 'z')))
        sz[i++] = *c.p++, --c.n;
    sz[i] = '\0';
    return i > 0 && (c.n == 0 || !((*c.p >= 'A' && *c.p <= 'Z') || (*c.p >= 'a' && *c.p <= 'z')));
}

// 1 to 12 for an English month abbreviation, 0 otherwise.
int MonthOf(const char* sz)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (strcmp(sz, kMonths[i]) == 0)
            return i + 1;
    return 0;
}

// A date and time of day as read.
struct tagHTTP_TIME {
    long long nYear, nMonth, nDay, nHour, nMinute, nSecond;  // calendar fields, UTC
};

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
long long DaysFromCivil(long long y, long long m, long long d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// True for a day that the month has and a time of day on a clock (a leap second allowed).
bool Valid(const tagHTTP_TIME& t)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.nMonth < 1 || t.nMonth > 12 || t.nDay < 1 || t.nHour > 23 || t.nMinute > 59 || t.nSecond > 60)
        return false;
    return t.nDay <= kDays[t.nMonth - 1] + (t.nMonth == 2 && IsLeap(t.nYear));
}

long long Seconds(const tagHTTP_TIME& t)
{
    return DaysFromCivil(t.nYear, t.nMonth, t.nDay) * 86400 + t.nHour * 3600 + t.nMinute * 60 + t.nSecond;
}

// "HH:MM:SS".
bool TimeOfDay(tagCURSOR& c, tagHTTP_TIME& t)
{
    return Digits(c, 2, 2, t.nHour) && Take(c, ':') && Digits(c, 2, 2, t.nMinute) && Take(c, ':') &&
           Digits(c, 2, 2, t.nSecond);
}

bool Gmt(tagCURSOR& c)
{
    char sz[4];
    return Take(c, ' ') && Word(c, sz, 3) && strcmp(sz, "GMT") == 0;
}

// After "Sun, ": "06 Nov 1994 08:49:37 GMT".
bool FixDate(tagCURSOR& c, tagHTTP_TIME& t)
{
    char sz[4];
    if (!Digits(c, 2, 2, t.nDay) || !Take(c, ' ') || !Word(c, sz, 3) || (t.nMonth = MonthOf(sz)) == 0)
        return false;
    return Take(c, ' ') && Digits(c, 4, 4, t.nYear) && Take(c, ' ') && TimeOfDay(c, t) && Gmt(c);
}

// After "Sunday, ": "06-Nov-94 08:49:37 GMT"; a two-digit year is taken as 1970 to 2069.
bool Rfc850Date(tagCURSOR& c, tagHTTP_TIME& t)
{
    char sz[4];
    if (!Digits(c, 2, 2, t.nDay) || !Take(c, '-') || !Word(c, sz, 3) || (t.nMonth = MonthOf(sz)) == 0)
        return false;
    if (!Take(c, '-') || !Digits(c, 2, 2, t.nYear))
        return false;
    t.nYear += t.nYear < 70 ? 2000 : 1900;
    return Take(c, ' ') && TimeOfDay(c, t) && Gmt(c);
}

// After "Sun ": "Nov  6 08:49:37 1994".
bool AscDate(tagCURSOR& c, tagHTTP_TIME& t)
{
    char sz[4];
    if (!Word(c, sz, 3) || (t.nMonth = MonthOf(sz)) == 0 || !Take(c, ' '))
        return false;
    Take(c, ' ');
    return Digits(c, 1, 2, t.nDay) && Take(c, ' ') && TimeOfDay(c, t) && Take(c, ' ') && Digits(c, 4, 4, t.nYear);
}

// The day name and the form that follows it.
bool AnyDate(tagCURSOR& c, tagHTTP_TIME& t)
{
    char sz[10];
    if (!Word(c, sz, 9))
        return false;
    if (strlen(sz) == 3 && Take(c, ','))
        return Take(c, ' ') && FixDate(c, t);
    if (strlen(sz) == 3)
        return Take(c, ' ') && AscDate(c, t);
    return Take(c, ',') && Take(c, ' ') && Rfc850Date(c, t);
}

} // namespace

bool ParseHttpDate(const char* p, size_t nSize, long long& nSeconds)
{
    tagCURSOR c{p, p == nullptr ? 0 : nSize};
    tagHTTP_TIME t{};
    SkipBlanks(c);
    if (!AnyDate(c, t))
        return false;
    SkipBlanks(c);
    return c.n == 0 && Valid(t) && (nSeconds = Seconds(t), true);
}

long RetryAfterSeconds(const char* p, size_t nSize, time_t tNow, long nMaxWaitSec)
{
    const long nMax = nMaxWaitSec < 0 ? 0 : nMaxWaitSec;
    tagCURSOR c{p, p == nullptr ? 0 : nSize};
    SkipBlanks(c);
    if (c.n > 0 && *c.p >= '0' && *c.p <= '9') {
        long long n = 0;
        Digits(c, 1, 18, n);  // 18 digits fit in 64 bits; more are as good as endless
        bool bLonger = c.n > 0 && *c.p >= '0' && *c.p <= '9';
        while (c.n > 0 && *c.p >= '0' && *c.p <= '9')
            ++c.p, --c.n;
        SkipBlanks(c);
        if (c.n != 0)
            return -1;
        return bLonger || n > nMax ? nMax : static_cast<long>(n);
    }
    long long t = 0;
    if (!ParseHttpDate(c.p, c.n, t))
        return -1;
    long long nWait = 0;
    if (__builtin_sub_overflow(t, static_cast<long long>(tNow), &nWait))
        return nMax;  // only a clock at the far past end gets here
    return nWait <= 0 ? 0 : nWait > nMax ? nMax : static_cast<long>(nWait);
}
