/*
 * Wraps a DB-Library connection for the tests. The constructor logs in through dbopen, and run
 * sends one batch and walks dbresults and dbnextrow into ResultTable values, with columnText
 * turning each column into text. Server messages and library errors pass through two process-wide
 * handlers into one mutex-guarded list. That list is read by messages, clearMessages and
 * sawMessage, so clients in different threads share it. initDbLib must run before any other
 * DB-Library call, and the constructor calls it for that reason.
 */
#include "DbLibClient.h"

#include <memory>
#include <mutex>

namespace repotest {

namespace {

// Guards collected, which the handlers of every connection in every thread append to.
std::mutex messageMutex;
std::vector<std::string> collected;

int onError(DBPROCESS*, int, int dberr, int, char* dberrstr, char*) {
    std::lock_guard<std::mutex> lock(messageMutex);
    collected.push_back("Error " + std::to_string(dberr) + ": " + (dberrstr ? dberrstr : ""));
    // INT_CANCEL makes the failing DB-Library call return FAIL instead of ending the process; the
    // text is only recorded.
    return INT_CANCEL;
}

int onMessage(DBPROCESS*, DBINT msgno, int, int severity, char* msgtext, char*, char*, int) {
    std::lock_guard<std::mutex> lock(messageMutex);
    collected.push_back("Msg " + std::to_string(msgno) + " severity " + std::to_string(severity) + ": " +
                        (msgtext ? msgtext : ""));
    // 0 is the return the message handler is expected to give; the message is only collected,
    // never acted on.
    return 0;
}

}  // namespace

void initDbLib() {
    static std::once_flag once;
    // call_once keeps dbinit and the handler setup to a single run, even when several threads
    // construct clients at the same moment.
    std::call_once(once, []() {
        dbinit();
        dberrhandle(onError);
        dbmsghandle(onMessage);
    });
}

DbLibClient::DbLibClient(const std::string& server, const std::string& user, const std::string& password) {
    initDbLib();
    // The login record is needed only for dbopen and is freed when the constructor returns; on a
    // failed login dbproc_ stays null and connected() is false.
    std::unique_ptr<LOGINREC, decltype(&dbloginfree)> login(dblogin(), &dbloginfree);
    DBSETLUSER(login.get(), user.c_str());
    DBSETLPWD(login.get(), password.c_str());
    DBSETLAPP(login.get(), "repo_server_tests");
    dbproc_ = dbopen(login.get(), server.c_str());
}

DbLibClient::~DbLibClient() {
    if (dbproc_) dbclose(dbproc_);
}

BatchResult DbLibClient::run(const std::string& sql) {
    BatchResult batch;
    // Without a connection the batch stays unsent, with no results.
    if (!dbproc_) return batch;
    dbcmd(dbproc_, sql.c_str());
    batch.sent = dbsqlexec(dbproc_) == SUCCEED;
    if (!batch.sent) return batch;
    // A failed statement fails its own dbresults; the batch may go on after it.
    for (int guard = 0; guard < 10000; ++guard) {
        RETCODE rc = dbresults(dbproc_);
        if (rc == NO_MORE_RESULTS) break;
        if (rc == FAIL) {
            batch.allResultsOk = false;
            // A dead connection brings no more results, so the loop stops here instead of counting
            // FAILs up to the guard.
            if (DBDEAD(dbproc_)) break;
            continue;
        }
        int columns = dbnumcols(dbproc_);
        ResultTable table;
        for (int c = 1; c <= columns; ++c) {
            table.names.push_back(dbcolname(dbproc_, c));
            table.types.push_back(dbcoltype(dbproc_, c));
        }
        for (;;) {
            STATUS row = dbnextrow(dbproc_);
            // FAIL ends the table but keeps the rows read so far, so a connection closed
            // mid-result still yields a partial table.
            if (row == NO_MORE_ROWS || row == FAIL) break;
            std::vector<std::string> values;
            for (int c = 1; c <= columns; ++c) values.push_back(columnText(dbproc_, c));
            table.rows.push_back(values);
        }
        // DBCOUNT is read only after the last row, when the row count for this result is known.
        table.count = static_cast<int>(DBCOUNT(dbproc_));
        // Statements without columns, such as create or insert, leave no table, so results holds
        // only result sets.
        if (columns > 0) batch.results.push_back(table);
    }
    return batch;
}

std::string columnText(DBPROCESS* dbproc, int col) {
    BYTE* data = dbdata(dbproc, col);
    if (!data) return "<NULL>";
    int type = dbcoltype(dbproc, col);
    DBINT length = dbdatlen(dbproc, col);
    // Char and text are copied unchanged with the length from dbdatlen, so blank padding and inner
    // bytes are kept.
    if (type == SYBCHAR || type == SYBTEXT) return std::string(reinterpret_cast<const char*>(data), length);
    // Two characters per byte plus 256 leaves room for hex of binary data and for formatted
    // numbers and dates; for example, 3 image bytes need 6 characters.
    std::vector<char> buffer(static_cast<size_t>(length) * 2 + 256);
    DBINT n = dbconvert(dbproc, type, data, length, SYBCHAR, reinterpret_cast<BYTE*>(buffer.data()),
                        static_cast<DBINT>(buffer.size()));
    // A negative count from dbconvert means the conversion failed.
    if (n < 0) return "<unconvertible>";
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::vector<std::string> DbLibClient::messages() {
    std::lock_guard<std::mutex> lock(messageMutex);
    return collected;
}

void DbLibClient::clearMessages() {
    std::lock_guard<std::mutex> lock(messageMutex);
    collected.clear();
}

bool DbLibClient::sawMessage(const std::string& part) {
    std::lock_guard<std::mutex> lock(messageMutex);
    for (const auto& m : collected)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace repotest
