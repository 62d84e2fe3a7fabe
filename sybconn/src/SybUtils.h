#ifndef SYBCONN_SYBUTILS_H
#define SYBCONN_SYBUTILS_H

#include <sys/time.h>
#include <sybfront.h>
#include <sybdb.h>

#include <ctime>
#include <string>

#include "SybaseConnection.h"

// The broken-down date dbdatecrack() fills (datemonth counts from 0).
typedef DBDATEREC CS_DATEREC;

// Static helpers of the database access library. Conversions between time
// values and texts work in local time (TZ) and answer the empty text when the
// time cannot be broken down.
class SybUtils {
public:
    // On when SYBDEBUG holds a number above 0 (read once per process, at the first
    // call that finds the switch off) or after setVerbose(true).
    static bool isVerbose();
    static void setVerbose(bool b);
    // Reports the exhaustion on standard error and aborts; never returns.
    [[noreturn]] static void outOfMemory();

    static void convertToUnixTime(const CS_DATEREC& sybRec, tm& unixRec);
    // Seconds through mktime() (local time), microseconds from the milliseconds.
    static void convertToUnixTimeval(const CS_DATEREC& sybRec, timeval& tval);

    // val with every single quote doubled.
    static std::string escapeForSQL(std::string val);
    // val as an SQL string literal.
    static std::string quoteForSQL(std::string val);

    // "HH:MM:SS DD/MM/YYYY" when dmy, else "HH:MM:SS MM/DD/YYYY".
    static std::string convertFromUnixTime(const tm& utm, bool dmy);
    static std::string convertFromUnixTime(long ut, bool dmy);
    // "HH:MM:SS:mmm MM/DD/YYYY".
    static std::string convertFromUnixTimeval(const timeval& rtimeval);
    // "DD/MM/YYYY HH:MM:SS".
    static std::string dateToString(long ut);

    // Runs the statement and prints every result set and row to standard output.
    static void executeAndDisplay(SybaseConnection& c, const std::string& statement);
    static void executeAndDisplay(SybaseConnection& c, const char* statement);

    // Never connected; kept for applications that want a placeholder connection.
    static SybaseConnection EmptyConnection;

private:
    // The decimal text of n with leading zeros up to padSize characters.
    static std::string padNumber(int n, int padSize);

    static bool debug;
    static bool envChecked;
};

#endif
