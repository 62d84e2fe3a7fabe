#ifndef TESTS_REPO_SERVER_DBLIBCLIENT_H
#define TESTS_REPO_SERVER_DBLIBCLIENT_H

#include <string>
#include <sybdb.h>
#include <vector>

namespace repotest {

// DB-Library's SUCCEED, kept under another name: GoogleTest defines a SUCCEED() macro.
const RETCODE DBLIB_SUCCEED = SUCCEED;

// One result set of a batch as DB-Library reports it: the column names, the
// type codes of dbcoltype, and the values converted to text (NULL as "<NULL>").
struct ResultTable {
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<std::vector<std::string>> rows;
    int count = -1;  // DBCOUNT after the result set
};

struct BatchResult {
    bool sent = false;                 // dbsqlexec succeeded
    bool allResultsOk = true;          // no dbresults answered FAIL
    std::vector<ResultTable> results;  // result sets with columns
};

// A DB-Library connection. The message and error handlers are process-wide and
// collect every text into a list the tests read (thread-safe).
class DbLibClient {
public:
    DbLibClient(const std::string& server, const std::string& user, const std::string& password);
    ~DbLibClient();
    DbLibClient(const DbLibClient&) = delete;
    DbLibClient& operator=(const DbLibClient&) = delete;

    bool connected() const { return dbproc_ != nullptr; }
    DBPROCESS* get() const { return dbproc_; }
    BatchResult run(const std::string& sql);

    // Every server message ("Msg N: text") and library error ("Error N: text") so far.
    static std::vector<std::string> messages();
    static void clearMessages();
    static bool sawMessage(const std::string& part);

private:
    DBPROCESS* dbproc_ = nullptr;
};

// dbinit() and the collecting handlers, once per process; needed before any
// other DB-Library call such as dbsettime().
void initDbLib();

// The value of column col of the current row as text, "<NULL>" for NULL.
std::string columnText(DBPROCESS* dbproc, int col);

}  // namespace repotest

#endif
