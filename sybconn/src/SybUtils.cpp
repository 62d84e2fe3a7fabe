/*
 * Implements the library's static helpers: a verbosity switch read lazily from SYBDEBUG,
 * conversions between DB-Library date records, tm, time_t, timeval and fixed-format texts, SQL
 * string quoting, and a printer that runs a statement on a SybaseConnection and dumps every result
 * set. The date texts go through localtime_r, so they depend on the process's time zone.
 */
#include "SybUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "SybaseResultSet.h"
#include "SybaseType.h"

// Both start off; isVerbose() reads the environment into debug the first time it is asked while
// the switch is off.
bool SybUtils::debug = false;
bool SybUtils::envChecked = false;
SybaseConnection SybUtils::EmptyConnection;

namespace {

// Wide enough that the year and month offsets of any tm field fit.
std::string padded(long long n, int padSize) {
    // Example: padded(7, 2) gives "07", while padded(123, 2) comes back unchanged as "123".
    const std::string digits = std::to_string(n);
    if (static_cast<long long>(digits.size()) >= padSize) {
        return digits;
    }
    return std::string(static_cast<size_t>(padSize) - digits.size(), '0') + digits;
}

bool toLocalTime(long ut, tm& broken) {
    const time_t seconds = static_cast<time_t>(ut);
    // localtime_r fills the caller's tm rather than shared storage; a null result means the time
    // could not be broken down.
    return localtime_r(&seconds, &broken) != nullptr;
}

}  // namespace

bool SybUtils::isVerbose() {
    // Once debug is true the environment is never read, and once it has been read the answer is
    // debug as it stands, so setVerbose(false) after SYBDEBUG=1 stays off.
    if (envChecked || debug) {
        return debug;
    }
    envChecked = true;
    const char* value = std::getenv("SYBDEBUG");
    if (value == nullptr) {
        return debug;
    }
    // strtol gives 0 for text that is not a number, so SYBDEBUG=yes leaves verbosity off while
    // SYBDEBUG=2 turns it on.
    debug = std::strtol(value, nullptr, 10) > 0;
    return debug;
}

void SybUtils::setVerbose(bool b) {
    debug = b;
}

void SybUtils::outOfMemory() {
    std::cerr << "Not enough memory to continue. Aborting." << std::endl;
    std::abort();
}

void SybUtils::convertToUnixTime(const CS_DATEREC& sybRec, tm& unixRec) {
    unixRec = tm();
    unixRec.tm_sec = sybRec.datesecond;
    unixRec.tm_min = sybRec.dateminute;
    unixRec.tm_hour = sybRec.datehour;
    unixRec.tm_mday = sybRec.datedmonth;
    unixRec.tm_mon = sybRec.datemonth;
    unixRec.tm_year = sybRec.dateyear - 1900;
    unixRec.tm_wday = sybRec.datedweek;
    unixRec.tm_yday = sybRec.datedyear;
    // -1 asks mktime() to work out daylight saving itself.
    unixRec.tm_isdst = -1;
}

void SybUtils::convertToUnixTimeval(const CS_DATEREC& sybRec, timeval& tval) {
    tm unixRec;
    convertToUnixTime(sybRec, unixRec);
    // mktime() reads the fields as local time and ignores the weekday and year-day fields.
    tval.tv_sec = mktime(&unixRec);
    // Milliseconds become microseconds, so 42 ms gives 42000.
    tval.tv_usec = static_cast<suseconds_t>(sybRec.datemsecond) * 1000;
}

std::string SybUtils::escapeForSQL(std::string val) {
    std::string escaped;
    escaped.reserve(val.size());
    // Copies each character and follows every single quote with a second one: O'Brien becomes
    // O''Brien, and quoteForSQL wraps that as 'O''Brien'.
    for (const char c : val) {
        escaped += c;
        if (c == '\'') {
            escaped += '\'';
        }
    }
    return escaped;
}

std::string SybUtils::quoteForSQL(std::string val) {
    return "'" + escapeForSQL(val) + "'";
}

std::string SybUtils::padNumber(int n, int padSize) {
    return padded(n, padSize);
}

std::string SybUtils::convertFromUnixTime(const tm& utm, bool dmy) {
    const std::string day = padNumber(utm.tm_mday, 2);
    // tm_mon counts from 0, so one is added, in long long like the year.
    const std::string month = padded(utm.tm_mon + 1LL, 2);
    // Each field pads to two digits, so 9:05:03 prints as 09:05:03; dmy only swaps the order of
    // day and month.
    return padNumber(utm.tm_hour, 2) + ":" + padNumber(utm.tm_min, 2) + ":" +
           padNumber(utm.tm_sec, 2) + " " + (dmy ? day + "/" + month : month + "/" + day) + "/" +
           padded(utm.tm_year + 1900LL, 4);
}

std::string SybUtils::convertFromUnixTime(long ut, bool dmy) {
    tm broken;
    if (!toLocalTime(ut, broken)) {
        return std::string();
    }
    return convertFromUnixTime(broken, dmy);
}

std::string SybUtils::convertFromUnixTimeval(const timeval& rtimeval) {
    tm broken;
    if (!toLocalTime(rtimeval.tv_sec, broken)) {
        return std::string();
    }
    std::ostringstream text;
    // setw applies only to the next field, so it is repeated before each one. Milliseconds come
    // from tv_usec / 1000 and pad to three digits, so 42500 µs prints as 042; the year is not
    // padded.
    text << std::setfill('0') << std::setw(2) << broken.tm_hour << ":" << std::setw(2)
         << broken.tm_min << ":" << std::setw(2) << broken.tm_sec << ":" << std::setw(3)
         << rtimeval.tv_usec / 1000 << " " << std::setw(2) << broken.tm_mon + 1 << "/"
         << std::setw(2) << broken.tm_mday << "/" << broken.tm_year + 1900;
    return text.str();
}

std::string SybUtils::dateToString(long ut) {
    tm broken;
    if (!toLocalTime(ut, broken)) {
        return std::string();
    }
    return padNumber(broken.tm_mday, 2) + "/" + padNumber(broken.tm_mon + 1, 2) + "/" +
           padNumber(broken.tm_year + 1900, 4) + " " + padNumber(broken.tm_hour, 2) + ":" +
           padNumber(broken.tm_min, 2) + ":" + padNumber(broken.tm_sec, 2);
}

void SybUtils::executeAndDisplay(SybaseConnection& c, const std::string& statement) {
    SybaseResultSet rc = c.execute(statement);
    // A failed command prints a message and no result sets.
    if (rc.commandSucceeded() == 0) {
        std::cout << "Command failed." << std::endl;
        return;
    }
    int resultset = 0;
    // Each result set numbers its rows from 1 and measures its widest column name on the first
    // row, then pads shorter names to that width so the colons line up.
    while (rc.hasResultSet() == 1) {
        ++resultset;
        std::cout << "Result Set " << resultset << std::endl;
        int rows = 0;
        size_t maxColNameLen = 0;
        while (rc.next() == 1) {
            const int columns = rc.getColumnCount();
            if (maxColNameLen == 0) {
                for (int i = 1; i <= columns; ++i) {
                    const char* name = rc.getColumnName(i);
                    const size_t length = name != nullptr ? std::strlen(name) : 0;
                    maxColNameLen = std::max(maxColNameLen, length);
                }
            }
            ++rows;
            std::cout << std::endl << "Row " << rows << ":" << std::endl;
            for (int i = 1; i <= columns; ++i) {
                const char* rawName = rc.getColumnName(i);
                const std::string name = rawName != nullptr ? rawName : "";
                std::cout << std::endl << "\t" << name;
                if (maxColNameLen > name.size()) {
                    std::cout << std::string(maxColNameLen - name.size(), ' ');
                }
                std::cout << ": ";
                const int type = rc.getColumnType(i);
                // NULL is tested before the type, and an empty string or date value also prints
                // NULL, so this output cannot tell the two apart.
                if (rc.isNull(i)) {
                    std::cout << "NULL";
                } else if (type == SybaseType::Double) {
                    std::cout << "(Dbl)  " << rc.getDoubleValue(i);
                } else if (type == SybaseType::Date) {
                    const std::string value = rc.getDateStringValue(i);
                    std::cout << "(Date) " << (value.empty() ? "NULL" : value);
                } else if (type == SybaseType::String || type == SybaseType::Text) {
                    const std::string value = rc.getStringValue(i);
                    std::cout << "(Text) " << (value.empty() ? "NULL" : value);
                } else if (type == SybaseType::Boolean) {
                    std::cout << "(Bool) " << rc.getBooleanValue(i);
                } else if (type == SybaseType::Tiny || type == SybaseType::Short ||
                           type == SybaseType::Long) {
                    std::cout << "(Long) " << rc.getLongValue(i);
                } else {
                    std::cout << "???";
                }
            }
            std::cout << std::endl;
        }
        std::cout << "Returned " << rows << " row(s)." << std::endl;
    }
}

void SybUtils::executeAndDisplay(SybaseConnection& c, const char* statement) {
    // A null statement reports failure without reaching the connection.
    if (statement == nullptr) {
        std::cout << "Command failed." << std::endl;
        return;
    }
    executeAndDisplay(c, std::string(statement));
}
