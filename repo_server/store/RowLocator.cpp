/*
 * Builds, for one text column of a result, a prepared query that finds the rowid of the
 * source-table row matching the current result row, and runs it for each row in locate(). The
 * query compares every result column taken from the same database and table as the text column.
 * The pointer pairs that rowid with the column's tag.
 */
#include "store/RowLocator.h"

#include <cstring>

namespace repo {

namespace {

// Wraps an SQL identifier in double quotes and doubles any quote inside it, so a"b becomes "a""b".
std::string quoted(const char* identifier) {
    std::string r = "\"";
    for (const char* c = identifier; *c; ++c) r += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    return r + "\"";
}

}  // namespace

RowLocator::RowLocator(sqlite3* db, sqlite3_stmt* result, int textColumn) {
    const char* dbName = sqlite3_column_database_name(result, textColumn);
    const char* table = sqlite3_column_table_name(result, textColumn);
    const char* column = sqlite3_column_origin_name(result, textColumn);
    // A column computed by an expression has no origin, so the locator stays empty and locate()
    // answers the zero pointer.
    if (!dbName || !table || !column) return;
    table_ = table;
    std::string sql = "SELECT rowid FROM " + quoted(dbName) + "." + quoted(table) + " WHERE ";
    int n = sqlite3_column_count(result);
    for (int c = 0; c < n; ++c) {
        const char* cDb = sqlite3_column_database_name(result, c);
        const char* cTable = sqlite3_column_table_name(result, c);
        const char* origin = sqlite3_column_origin_name(result, c);
        if (!cDb || !cTable || !origin || std::strcmp(cDb, dbName) != 0 || std::strcmp(cTable, table) != 0)
            continue;
        if (!columns_.empty()) sql += " AND ";
        // IS rather than = lets NULL match NULL; the parameter number follows the position in
        // columns_, e.g. "a" IS ?1 AND "b" IS ?2.
        sql += quoted(origin) + " IS ?" + std::to_string(columns_.size() + 1);
        columns_.push_back(c);
    }
    sql += " LIMIT 1";
    try {
        stmt_ = Statement(db, sql);
    } catch (const RepoError&) {
        columns_.clear();  // a view without rowid or alike: no pointer can be given
    }
    tag_ = textColumnTag(table, column);
}

TextPointer RowLocator::locate(sqlite3_stmt* result) {
    TextPointer pointer;
    if (!stmt_) return pointer;
    // Resetting before binding and again after stepping means the statement is never left part-way
    // through between calls.
    sqlite3_reset(stmt_.get());
    for (size_t i = 0; i < columns_.size(); ++i)
        sqlite3_bind_value(stmt_.get(), static_cast<int>(i + 1), sqlite3_column_value(result, columns_[i]));
    if (sqlite3_step(stmt_.get()) == SQLITE_ROW) {
        pointer.rowid = sqlite3_column_int64(stmt_.get(), 0);
        pointer.columnTag = tag_;
    }
    sqlite3_reset(stmt_.get());
    return pointer;
}

}  // namespace repo
