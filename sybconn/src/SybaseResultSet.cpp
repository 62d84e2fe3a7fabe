/*
 * Manages the answer to one sent batch. Each reader first calls commandSucceeded(), which compares
 * the command index stored at construction with the connection's current one, and only then calls
 * DB-Library on the connection's DBPROCESS. hasResultSet() and next() walk result sets and rows in
 * the order DB-Library needs, and both can turn retcode to CommandFailed so that a cut answer
 * still shows afterwards. The typed getters go through hasType(), which filters out NULLs and
 * unaccepted column classes, and read the raw row buffer with memcpy or dbconvert().
 * writeTextValue() opens a second connection with the same login to send writetext.
 */
#include "SybaseResultSet.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "SybUtils.h"
#include "SybaseConnection.h"
#include "SybaseType.h"

namespace {

// Room for DB-Library's character form of a date.
const int DATE_TEXT_SIZE = 64;

// Several DB-Library types share one class: SYBREAL, SYBFLT8, SYBDECIMAL and SYBNUMERIC all report
// Double, so the getters call dbcoltype() again to tell them apart. Every type not listed answers
// NotSupported, and every typed getter gives its fallback for it.
int classify(int dbLibType) {
    switch (dbLibType) {
    case SYBIMAGE:
        return SybaseType::Image;
    case SYBTEXT:
        return SybaseType::Text;
    case SYBCHAR:
        return SybaseType::String;
    case SYBINT1:
        return SybaseType::Tiny;
    case SYBBIT:
        return SybaseType::Boolean;
    case SYBINT2:
        return SybaseType::Short;
    case SYBINT4:
        return SybaseType::Long;
    case SYBDATETIME4:
    case SYBDATETIME:
        return SybaseType::Date;
    case SYBREAL:
    case SYBFLT8:
    case SYBDECIMAL:
    case SYBNUMERIC:
        return SybaseType::Double;
    default:
        return SybaseType::NotSupported;
    }
}

// Column data sit in DB-Library's buffer without any alignment promise.
template <typename T>
T readUnaligned(const void* data) {
    // memcpy copies sizeof(T) bytes from any address, where dereferencing a cast pointer would
    // assume T's alignment.
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

SybaseResultSet::SybaseResultSet()
    : myCommandIdx(SybaseConnection::NotInitialized), retcode(CommandFailed), myConnection(nullptr) {}

// The index read here is the one isValid() compares against later, so the connection's counter
// must already hold its value for this batch; a null connection gives NotInitialized and fails.
SybaseResultSet::SybaseResultSet(SybaseConnection* c, int result)
    : myCommandIdx(c != nullptr ? c->getCommandIndex() : SybaseConnection::NotInitialized),
      retcode(c != nullptr && c->isConnected() && result == SUCCEED ? CommandSucceeded
                                                                    : CommandFailed),
      myConnection(c) {}

// Example: built when the counter was 3, then one more execute() raises it to 4, so this answers 0
// and every reader returns its fallback.
int SybaseResultSet::isValid() {
    return myConnection != nullptr && myConnection->getCommandIndex() == myCommandIdx ? 1 : 0;
}

int SybaseResultSet::commandSucceeded() {
    return isValid() && retcode == CommandSucceeded ? 1 : 0;
}

int SybaseResultSet::hasResultSet() {
    if (myConnection == nullptr || myConnection->getDbProcess() == nullptr) {
        return 0;
    }
    DBPROCESS* dbproc = myConnection->getDbProcess();
    const RETCODE rc = dbresults(dbproc);
    if (rc == NO_MORE_RESULTS) {
        return 0;
    }
    if (rc == FAIL) {
        // A failure is reported once. A result set that had failed already can read
        // nothing more, and DB-Library keeps failing on a broken connection or on
        // rows left unread, so a further failure ends the caller's loop.
        const bool failedBefore = retcode == CommandFailed;
        retcode = CommandFailed;
        // Example: the first FAIL on a live connection finds retcode CommandSucceeded, so
        // failedBefore is false and 1 comes back; the next FAIL finds CommandFailed and answers 0.
        return failedBefore || dbdead(dbproc) ? 0 : 1;
    }
    return 1;
}

int SybaseResultSet::next() {
    if (!commandSucceeded()) {
        return 0;
    }
    const STATUS rc = dbnextrow(myConnection->getDbProcess());
    if (rc == FAIL) {
        // The row could not be read (typically a broken connection) and
        // DB-Library would go on answering FAIL. The rows read so far are not
        // the whole result: say so to callers that check after their loop.
        retcode = CommandFailed;
        return 0;
    }
    // Any status other than FAIL and NO_MORE_ROWS, such as REG_ROW or a compute row id, counts as
    // a row.
    return rc == NO_MORE_ROWS ? 0 : 1;
}

int SybaseResultSet::skipResultSet() {
    return skipResultSet(1);
}

// Each pass opens one result set and drains its rows with next(); a toSkip of 0 or less skips
// nothing and answers 0. A set on which next() answers 0 at once still counts as skipped.
int SybaseResultSet::skipResultSet(int toSkip) {
    int count = 0;
    while (count < toSkip && hasResultSet() == 1) {
        while (next() == 1) {
        }
        ++count;
    }
    return count;
}

// Does nothing once the connection has sent another batch, since the pending results would then
// belong to that batch.
void SybaseResultSet::releaseResults() {
    if (!isValid()) {
        return;
    }
    if (SybUtils::isVerbose()) {
        std::cout << "Releasing pending results." << std::endl;
    }
    long rows = 0;
    long sets = 0;
    // The rows of the current set are drained before dbresults() is called again, because
    // DB-Library keeps failing while rows are unread; sets counts each set left, the last one
    // included.
    for (;;) {
        if (next() == 1) {
            ++rows;
            continue;
        }
        ++sets;
        if (hasResultSet() == 0) {
            break;
        }
    }
    if (SybUtils::isVerbose()) {
        std::cout << "Released " << rows << " row(s) from " << sets << " result set(s)."
                  << std::endl;
    }
}

int SybaseResultSet::getColumnCount() {
    // dbnumcols() answers for the result set current on the DBPROCESS, which is the one the last
    // hasResultSet() reached.
    return commandSucceeded() ? dbnumcols(myConnection->getDbProcess()) : -1;
}

char* SybaseResultSet::getColumnName(int col) {
    return commandSucceeded() ? dbcolname(myConnection->getDbProcess(), col) : nullptr;
}

int SybaseResultSet::getColumnType(int col) {
    return commandSucceeded() ? classify(dbcoltype(myConnection->getDbProcess(), col)) : -1;
}

int SybaseResultSet::getColumnLength(int col) {
    return commandSucceeded() ? dbcollen(myConnection->getDbProcess(), col) : -1;
}

int SybaseResultSet::getDataLength(int col) {
    return commandSucceeded() ? dbdatlen(myConnection->getDbProcess(), col) : -1;
}

// The pointer refers to the current row's raw bytes; nothing is copied.
void* SybaseResultSet::getData(int col) {
    return commandSucceeded() ? dbdata(myConnection->getDbProcess(), col) : nullptr;
}

int SybaseResultSet::isNull(int col) {
    return getData(col) == nullptr ? 1 : 0;
}

// The defaults of -1 never match, because classify() answers only 0 to 9: hasType(col,
// SybaseType::Double) accepts Double alone.
bool SybaseResultSet::hasType(int col, int firstType, int secondType, int thirdType) {
    if (isNull(col)) {
        return false;
    }
    const int type = getColumnType(col);
    return type == firstType || type == secondType || type == thirdType;
}

std::string SybaseResultSet::getStringValue(int col) {
    if (!hasType(col, SybaseType::String, SybaseType::Text)) {
        return std::string();
    }
    const char* data = static_cast<const char*>(getData(col));
    DBINT len = dbdatlen(myConnection->getDbProcess(), col);
    // Example: a char(8) holding "abc" has dbdatlen 8; the loop stops at len 3, and strnlen keeps
    // those 3 bytes, or fewer when a NUL comes first.
    while (len > 0 && data[len - 1] == ' ') {
        --len;
    }
    try {
        return std::string(data, strnlen(data, static_cast<size_t>(len > 0 ? len : 0)));
    } catch (const std::bad_alloc&) {
        SybUtils::outOfMemory();
    }
}

double SybaseResultSet::getDoubleValue(int col) {
    if (!hasType(col, SybaseType::Double)) {
        return 0.0;
    }
    DBPROCESS* dbproc = myConnection->getDbProcess();
    const BYTE* data = static_cast<const BYTE*>(getData(col));
    const int dbLibType = dbcoltype(dbproc, col);
    // A float column is copied as is; real, decimal and numeric go through dbconvert() into a
    // DBFLT8, and a conversion answering -1 gives 0.0.
    if (dbLibType == SYBFLT8) {
        return readUnaligned<DBFLT8>(data);
    }
    DBFLT8 value = 0.0;
    if (dbconvert(dbproc, dbLibType, data, dbdatlen(dbproc, col), SYBFLT8,
                  reinterpret_cast<BYTE*>(&value), sizeof value) == -1) {
        return 0.0;
    }
    return value;
}

bool SybaseResultSet::readDateTime(int col, void* dateTime) {
    if (!hasType(col, SybaseType::Date)) {
        return false;
    }
    DBPROCESS* dbproc = myConnection->getDbProcess();
    const BYTE* data = static_cast<const BYTE*>(getData(col));
    const int dbLibType = dbcoltype(dbproc, col);
    // A datetime column is copied whole, while smalldatetime is widened by dbconvert(); both write
    // a full DBDATETIME into the caller's buffer.
    if (dbLibType == SYBDATETIME) {
        std::memcpy(dateTime, data, sizeof(DBDATETIME));
        return true;
    }
    return dbconvert(dbproc, dbLibType, data, dbdatlen(dbproc, col), SYBDATETIME,
                     static_cast<BYTE*>(dateTime), sizeof(DBDATETIME)) != -1;
}

std::string SybaseResultSet::getDateStringValue(int col) {
    DBDATETIME dateTime;
    if (!readDateTime(col, &dateTime)) {
        return std::string();
    }
    // Zeroed so the text is terminated in any case; the destination length of -1 asks dbconvert()
    // for a NUL-terminated string.
    char text[DATE_TEXT_SIZE] = {};
    if (dbconvert(myConnection->getDbProcess(), SYBDATETIME,
                  reinterpret_cast<const BYTE*>(&dateTime), -1, SYBCHAR,
                  reinterpret_cast<BYTE*>(text), -1) == -1) {
        return std::string();
    }
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        SybUtils::outOfMemory();
    }
}

// dbdatecrack() splits the value into fields, convertToUnixTime() fills a tm and mktime() reads it
// as local time; 0 comes back for NULL, non-date and uncrackable values alike.
time_t SybaseResultSet::getDateAsTimeTValue(int col) {
    DBDATETIME dateTime;
    DBDATEREC rec;
    if (!readDateTime(col, &dateTime) ||
        dbdatecrack(myConnection->getDbProcess(), &rec, &dateTime) != SUCCEED) {
        return 0;
    }
    tm unixRec;
    SybUtils::convertToUnixTime(rec, unixRec);
    return mktime(&unixRec);
}

// Same path as above, but convertToUnixTimeval() fills tval directly, with no mktime() step.
int SybaseResultSet::getDateAsTimevalValue(int col, timeval& tval) {
    DBDATETIME dateTime;
    DBDATEREC rec;
    if (!readDateTime(col, &dateTime) ||
        dbdatecrack(myConnection->getDbProcess(), &rec, &dateTime) != SUCCEED) {
        return 0;
    }
    SybUtils::convertToUnixTimeval(rec, tval);
    return 1;
}

long SybaseResultSet::getLongValue(int col) {
    if (!hasType(col, SybaseType::Tiny, SybaseType::Short, SybaseType::Long)) {
        return 0;
    }
    const void* data = getData(col);
    // Tiny is one unsigned byte, Short two signed bytes and Long four signed bytes, so a tinyint
    // 200 reads as 200 and a smallint holding -1 stays -1.
    switch (getColumnType(col)) {
    case SybaseType::Tiny:
        return readUnaligned<std::uint8_t>(data);
    case SybaseType::Short:
        return readUnaligned<std::int16_t>(data);
    default:
        return readUnaligned<std::int32_t>(data);
    }
}

int SybaseResultSet::getBooleanValue(int col) {
    if (!hasType(col, SybaseType::Boolean)) {
        return 0;
    }
    // Any non-zero byte counts as set.
    return *static_cast<const unsigned char*>(getData(col)) != 0 ? 1 : 0;
}

int SybaseResultSet::writeTextValue(const char* columnSpec, int colIdx, std::string& value) {
    if (!commandSucceeded()) {
        return 0;
    }
    // The text pointer and timestamp stay on the reader's DBPROCESS, whose row is still current,
    // while the write goes over a separate login built from the stored server, user and password;
    // writer is closed on both paths before returning.
    SybaseConnection writer;
    if (!writer.connect(myConnection->getDb(), myConnection->getUsername(),
                        myConnection->getPassword())) {
        writer.disconnect();
        return 0;
    }
    DBPROCESS* reader = myConnection->getDbProcess();
    DBBINARY* textPointer = dbtxptr(reader, colIdx);
    // FreeTDS refuses a write without a timestamp, so the one read with the row
    // goes along: the server may refuse the write if the text changed since.
    DBBINARY* timestamp = dbtxtimestamp(reader, colIdx);
    // TRUE asks for a logged write; the whole value goes in this one call, its size cast to DBINT.
    const RETCODE rc =
        dbwritetext(writer.getDbProcess(), const_cast<char*>(columnSpec), textPointer, DBTXPLEN,
                    timestamp, TRUE, static_cast<DBINT>(value.size()),
                    reinterpret_cast<BYTE*>(value.data()));
    writer.disconnect();
    return rc == SUCCEED ? 1 : 0;
}
