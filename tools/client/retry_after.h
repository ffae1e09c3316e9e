// The server's Retry-After value read from untrusted header bytes: delta-seconds or an HTTP date
// (IMF-fixdate, RFC 850, asctime), turned into a wait in seconds without overflow and clamped.
#ifndef RETRY_AFTER_H
#define RETRY_AFTER_H

#include <stddef.h>
#include <time.h>

// The wait that the nSize bytes at p name, seen at tNow: 0 for a time already past, at most nMaxWaitSec;
// -1 when the bytes are no Retry-After value. Leading and trailing blanks and a final CR LF are allowed.
long RetryAfterSeconds(const char* p, size_t nSize, time_t tNow, long nMaxWaitSec);

// Seconds since 1970 (UTC) of the HTTP date in the nSize bytes at p, into nSeconds; false when they are none.
bool ParseHttpDate(const char* p, size_t nSize, long long& nSeconds);

#endif
