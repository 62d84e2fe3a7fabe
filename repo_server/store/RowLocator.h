#ifndef VELLOC_REPO_ROWLOCATOR_H
#define VELLOC_REPO_ROWLOCATOR_H

#include "store/Repository.h"
#include "store/TextPointer.h"

#include <sqlite3.h>
#include <string>
#include <vector>

namespace repo {

// Finds the table row a text or image value of a result came from, so that its
// text pointer can name it for a later writetext: the row whose columns equal
// the current result row's columns taken from the same table. Rows equal in all
// those columns are indistinguishable, and any of them is named.
class RowLocator {
public:
    // For column textColumn of the prepared statement result, on connection db.
    RowLocator(sqlite3* db, sqlite3_stmt* result, int textColumn);

    // The pointer for the current row of result; rowid 0 and tag 0 when no row is found.
    TextPointer locate(sqlite3_stmt* result);

    // The table the column comes from; empty for an expression.
    const std::string& table() const { return table_; }

private:
    Statement stmt_;
    std::vector<int> columns_;
    std::string table_;
    uint64_t tag_ = 0;
};

}  // namespace repo

#endif
