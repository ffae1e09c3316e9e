// Fuzz target of the Retry-After parser: any bytes give -1 or a wait from 0 to the clamp, for a clock
// at either end of its range; a date that reads is written back in IMF-fixdate form and must read
// to the same second.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "retry_after.h"

namespace {

// The wait must be -1 or within 0 to nMax.
void CheckWait(const char* p, size_t n, time_t tNow, long nMax)
{
    long nWait = RetryAfterSeconds(p, n, tNow, nMax);
    if (nWait < -1 || nWait > nMax)
        abort();
}

// A date that reads must read again, to the same second, from its IMF-fixdate text.
void CheckDate(const char* p, size_t n)
{
    long long nSeconds = 0;
    if (!ParseHttpDate(p, n, nSeconds))
        return;
    struct tm tmUtc;
    time_t t = static_cast<time_t>(nSeconds);
    char sz[64];
    if (gmtime_r(&t, &tmUtc) == nullptr || tmUtc.tm_year + 1900 < 1000 || tmUtc.tm_year + 1900 > 9999)
        return;
    size_t nText = strftime(sz, sizeof sz, "%a, %d %b %Y %H:%M:%S GMT", &tmUtc);
    long long nAgain = -1;
    if (nText == 0 || !ParseHttpDate(sz, nText, nAgain) || nAgain != nSeconds)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* p = reinterpret_cast<const char*>(pData);
    CheckWait(p, nSize, 0, 86400);
    CheckWait(p, nSize, 1798761600, 86400);
    CheckWait(p, nSize, static_cast<time_t>(INT64_MAX), 31536000);
    CheckWait(p, nSize, static_cast<time_t>(INT64_MIN), 1);
    CheckDate(p, nSize);
    return 0;
}
