#ifndef SYBCONN_SYBASERESULTSET_H
#define SYBCONN_SYBASERESULTSET_H

#include <sys/time.h>

#include <ctime>
#include <string>

class SybaseConnection;

// Cursor over the answer to one batch sent with SybaseConnection::execute().
//
// A result set refers to its connection without owning it; the connection
// must outlive it. It stays usable only while the connection's command counter
// still has the value it had right after the batch was sent: after the next
// execute(), disconnect() or connect() on that connection every reader answers
// its fallback value without calling DB-Library (hasResultSet() excepted).
// Columns are numbered from 1. Nothing here throws.
class SybaseResultSet {
public:
    static constexpr int CommandFailed = -1;
    static constexpr int CommandSucceeded = 1;

    // No connection, failed.
    SybaseResultSet();
    // result is the answer of dbsqlexec(); succeeded only when it is SUCCEED and
    // c is connected.
    SybaseResultSet(SybaseConnection* c, int result);

    // 1 while the connection has sent no batch since this one.
    int isValid();
    // 1 when valid and the batch (and every result set reached so far) succeeded.
    int commandSucceeded();

    // Advances to the next result set of the batch: 1 when there is one (the first
    // failure counts too, and marks this result set failed); 0 when there are no
    // more, when there is no connection, when the connection broke, or when
    // DB-Library fails again on a result set that had failed already.
    int hasResultSet();
    // Advances to the next row: 1 when there is one, 0 at the end of the result
    // set or when not succeeded. When DB-Library fails to read a row (a broken
    // connection) it answers 0 and marks this result set failed, so that a caller
    // can tell a cut result from a complete one by commandSucceeded().
    int next();
    // Skips up to toSkip result sets with all their rows; answers how many it skipped.
    int skipResultSet();
    int skipResultSet(int toSkip);
    // Reads and drops every row and result set still pending for the batch.
    void releaseResults();

    // Each of these answers -1 (or null) when not succeeded.
    int getColumnCount();
    // Text owned by DB-Library, valid until the next result set.
    char* getColumnName(int col);
    // A SybaseType value.
    int getColumnType(int col);
    int getColumnLength(int col);
    int getDataLength(int col);
    // Points into DB-Library's row buffer, valid until the next row; null for NULL.
    void* getData(int col);
    int isNull(int col);

    // Typed getters: the fallback value (empty, 0) when not succeeded, when the
    // value is NULL, or when the column is not of an accepted type.
    // String, Text: the text without trailing spaces, cut at a NUL byte.
    std::string getStringValue(int col);
    // Double (float, real, decimal, numeric).
    double getDoubleValue(int col);
    // Date: DB-Library's default character form of the date.
    std::string getDateStringValue(int col);
    // Date: seconds since the epoch, the date read as local time.
    time_t getDateAsTimeTValue(int col);
    // Date: 1 with tval filled, or 0 with tval untouched.
    int getDateAsTimevalValue(int col, timeval& tval);
    // Tiny (unsigned), Short, Long.
    long getLongValue(int col);
    // Boolean: 1 when the bit is set.
    int getBooleanValue(int col);

    // Writes value into the text column colIdx of the current row through a
    // second connection with the same server, user and password. columnSpec
    // names the column as "table.column". 1 on success, else 0.
    int writeTextValue(const char* columnSpec, int colIdx, std::string& value);

private:
    // Date columns as a SYBDATETIME value; false when the column cannot be read so.
    bool readDateTime(int col, void* dateTime);
    bool hasType(int col, int firstType, int secondType = -1, int thirdType = -1);

    int myCommandIdx;
    int retcode;
    SybaseConnection* myConnection;
};

#endif
