// The date fields that definition file headers and index entries share: a 16-bit year and one byte
// each from the month to the second.
#ifndef FORMAT_DATE_H
#define FORMAT_DATE_H

#include <time.h>

#include <cstdint>

#include "vtupdate_api.h"

// Stores year to second of the date in a record with the fields wYear, byMonth, byDay, byHour,
// byMinute and bySecond.
template <class Record>
void PutRecordDate(Record& record, const tagVTSYSTEMTIME& stDate)
{
    record.wYear = stDate.wYear;
    record.byMonth = static_cast<uint8_t>(stDate.wMonth);
    record.byDay = static_cast<uint8_t>(stDate.wDay);
    record.byHour = static_cast<uint8_t>(stDate.wHour);
    record.byMinute = static_cast<uint8_t>(stDate.wMinute);
    record.bySecond = static_cast<uint8_t>(stDate.wSecond);
}

// The date of year to second; day of the week and the eighth field 0.
inline tagVTSYSTEMTIME MakeDate(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0)
{
    tagVTSYSTEMTIME st = {};
    st.wYear = static_cast<uint16_t>(nYear);
    st.wMonth = static_cast<uint16_t>(nMonth);
    st.wDay = static_cast<uint16_t>(nDay);
    st.wHour = static_cast<uint16_t>(nHour);
    st.wMinute = static_cast<uint16_t>(nMinute);
    st.wSecond = static_cast<uint16_t>(nSecond);
    return st;
}

// Year to second of the date as the C library's calendar time (no day of the week, no daylight flag).
inline struct tm CalendarOf(const tagVTSYSTEMTIME& st)
{
    struct tm t = {};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    return t;
}

#endif
