/*
 * Checks SybUtils' pure helpers: escaping quotes for SQL, formatting Unix times into fixed
 * date-and-time layouts, converting DB-Library date records into tm and timeval, and the
 * out-of-memory abort. Each time case runs under a TimeZoneGuard built from that case's zone
 * string, so the expected texts are local wall times.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TimeZoneGuard.h"
#include "sybconnection.h"

namespace {

// Zone rules are given inline as POSIX TZ strings rather than as zone names.
const char* const CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const US_EAST = "EST5EDT,M3.2.0,M11.1.0";

TEST(SybUtilsQuoting, DoublesSingleQuotesOnly) {
    struct Case {
        const char* name;
        std::string input;
        std::string escaped;
    };
    // Only single quotes change, each doubled, so a''b becomes a''''b; quoteForSQL wraps the
    // escaped text in one more pair. The NUL case builds both strings with explicit lengths, 4 and
    // 5, so the bytes after the NUL are compared too.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"no quote", "plain text", "plain text"},
        {"one quote", "O'Neil", "O''Neil"},
        {"quotes at both ends", "'x'", "''x''"},
        {"already doubled", "a''b", "a''''b"},
        {"other specials untouched", "back\\slash \"dq\"\t\n%_", "back\\slash \"dq\"\t\n%_"},
        {"embedded NUL kept", std::string("a\0'b", 4), std::string("a\0''b", 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SybUtils::escapeForSQL(c.input), c.escaped) << c.name;
        EXPECT_EQ(SybUtils::quoteForSQL(c.input), "'" + c.escaped + "'") << c.name;
    }
}

TEST(SybUtilsTimeTexts, FormatsLocalTimeInEveryLayout) {
    struct Case {
        const char* name;
        const char* zone;
        long seconds;
        long microseconds;
        const char* dayFirst;
        const char* monthFirst;
        const char* dateToString;
        const char* withMilliseconds;
    };
    // The central-Europe winter seconds are 3600 less than the UTC ones and show the same
    // 14:03:09, one hour east of UTC. The milliseconds are truncated: 999999 microseconds shows
    // :999, and 999 microseconds shows :000.
    const std::vector<Case> cases = {
        {"UTC", "UTC0", 1173103389, 45000, "14:03:09 05/03/2007", "14:03:09 03/05/2007",
         "05/03/2007 14:03:09", "14:03:09:045 03/05/2007"},
        {"central Europe in winter", CENTRAL_EUROPE, 1173099789, 45000, "14:03:09 05/03/2007",
         "14:03:09 03/05/2007", "05/03/2007 14:03:09", "14:03:09:045 03/05/2007"},
        {"central Europe in summer time", CENTRAL_EUROPE, 1183291200, 999999,
         "14:00:00 01/07/2007", "14:00:00 07/01/2007", "01/07/2007 14:00:00",
         "14:00:00:999 07/01/2007"},
        {"US east just after the DST switch", US_EAST, 1173598200, 0, "03:30:00 11/03/2007",
         "03:30:00 03/11/2007", "11/03/2007 03:30:00", "03:30:00:000 03/11/2007"},
        {"single digits padded", "UTC0", 981173106, 7000, "04:05:06 03/02/2001",
         "04:05:06 02/03/2001", "03/02/2001 04:05:06", "04:05:06:007 02/03/2001"},
        {"one second before the epoch", "UTC0", -1, 999, "23:59:59 31/12/1969",
         "23:59:59 12/31/1969", "31/12/1969 23:59:59", "23:59:59:000 12/31/1969"},
    };
    for (const Case& c : cases) {
        TimeZoneGuard zone(c.zone);
        // true gives the day-first layout and false the month-first one, as the expected texts
        // show.
        EXPECT_EQ(SybUtils::convertFromUnixTime(c.seconds, true), c.dayFirst) << c.name;
        EXPECT_EQ(SybUtils::convertFromUnixTime(c.seconds, false), c.monthFirst) << c.name;
        EXPECT_EQ(SybUtils::dateToString(c.seconds), c.dateToString) << c.name;
        timeval tv{};
        tv.tv_sec = c.seconds;
        tv.tv_usec = c.microseconds;
        EXPECT_EQ(SybUtils::convertFromUnixTimeval(tv), c.withMilliseconds) << c.name;
    }
}

TEST(SybUtilsTimeTexts, PadsShortFieldsAndKeepsLongOnes) {
    // The tm form prints fields as given, without normalising: year 900 pads to 0900, and hour 123
    // stays 123.
    tm broken{};
    broken.tm_hour = 7;
    broken.tm_min = 0;
    broken.tm_sec = 3;
    broken.tm_mday = 9;
    broken.tm_mon = 0;
    broken.tm_year = 900 - 1900;
    EXPECT_EQ(SybUtils::convertFromUnixTime(broken, true), "07:00:03 09/01/0900");
    broken.tm_year = 12345 - 1900;
    broken.tm_hour = 123;
    EXPECT_EQ(SybUtils::convertFromUnixTime(broken, false), "123:00:03 01/09/12345");
    broken.tm_year = INT_MAX;
    broken.tm_mon = INT_MAX;
    // With INT_MAX fields the text shows tm_mon + 1 = 2147483648 and tm_year + 1900 = 2147485547,
    // so both sums are computed in a type wider than int.
    EXPECT_EQ(SybUtils::convertFromUnixTime(broken, true), "123:00:03 09/2147483648/2147485547");
}

TEST(SybUtilsTimeTexts, TimeOutsideTheCalendarGivesEmptyTexts) {
    TimeZoneGuard zone("UTC0");
    timeval tv{};
    // LONG_MAX seconds lie beyond any year a tm can hold, and every formatter is expected to give
    // an empty string.
    tv.tv_sec = LONG_MAX;
    EXPECT_EQ(SybUtils::convertFromUnixTime(LONG_MAX, true), "");
    EXPECT_EQ(SybUtils::dateToString(LONG_MAX), "");
    EXPECT_EQ(SybUtils::convertFromUnixTimeval(tv), "");
}

TEST(SybUtilsDateRecords, ConvertAsLocalTimeWithMilliseconds) {
    TimeZoneGuard zone(CENTRAL_EUROPE);
    struct Case {
        const char* name;
        int year, month0, day, hour, minute, second, millisecond;
        time_t expected;
    };
    const std::vector<Case> cases = {
        {"winter", 2007, 2, 5, 14, 3, 9, 45, 1173099789},
        {"summer time chosen by mktime", 2007, 6, 1, 14, 0, 0, 999, 1183291200},
    };
    for (const Case& c : cases) {
        CS_DATEREC rec{};
        rec.dateyear = c.year;
        rec.datemonth = c.month0;
        rec.datedmonth = c.day;
        rec.datehour = c.hour;
        rec.dateminute = c.minute;
        rec.datesecond = c.second;
        rec.datemsecond = c.millisecond;
        // The weekday and day-of-year are set to recognisable values to show they are copied
        // unchanged into tm_wday and tm_yday.
        rec.datedweek = 4;
        rec.datedyear = 77;
        tm unixRec{};
        // tm_isdst starts at 1, so the check below shows convertToUnixTime overwrites it with -1
        // and leaves daylight saving for mktime to decide.
        unixRec.tm_isdst = 1;
        SybUtils::convertToUnixTime(rec, unixRec);
        EXPECT_EQ(unixRec.tm_year, c.year - 1900) << c.name;
        EXPECT_EQ(unixRec.tm_mon, c.month0) << c.name;
        EXPECT_EQ(unixRec.tm_mday, c.day) << c.name;
        EXPECT_EQ(unixRec.tm_hour, c.hour) << c.name;
        EXPECT_EQ(unixRec.tm_min, c.minute) << c.name;
        EXPECT_EQ(unixRec.tm_sec, c.second) << c.name;
        EXPECT_EQ(unixRec.tm_wday, 4) << c.name;
        EXPECT_EQ(unixRec.tm_yday, 77) << c.name;
        EXPECT_EQ(unixRec.tm_isdst, -1) << c.name;

        timeval tv{};
        SybUtils::convertToUnixTimeval(rec, tv);
        // The expected seconds match the formatting cases above: 1173099789 is 14:03:09 in winter
        // and 1183291200 is 14:00:00 in summer time.
        EXPECT_EQ(tv.tv_sec, c.expected) << c.name;
        // Milliseconds become microseconds, for example 999 ms gives 999000.
        EXPECT_EQ(tv.tv_usec, c.millisecond * 1000) << c.name;
    }
}

TEST(SybUtilsDeathTest, OutOfMemoryReportsAndAborts) {
    // The regex must match the whole stderr, and the process must be killed by SIGABRT rather than
    // exit normally.
    EXPECT_EXIT(SybUtils::outOfMemory(), testing::KilledBySignal(SIGABRT),
                "^Not enough memory to continue\\. Aborting\\.\n$");
}

}  // namespace
