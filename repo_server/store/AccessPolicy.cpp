/*
 * Puts an authorizer on a client's connection. install() turns off extension loading, turns on
 * SQLite's defensive mode, stops trusting functions named in the schema, and registers authorize()
 * with this object as its context. SQLite calls authorize() for each action while it prepares a
 * statement. authorize() passes the call to decide(), which chooses from the action code, the role
 * and the database name. A refusal is stored through refuse() so the client can be told why. Name
 * comparisons ignore case.
 */
#include "store/AccessPolicy.h"

#include "store/Repository.h"

#include <strings.h>

namespace repo {

namespace {

// A null on either side never matches, so a missing name never appears to be on a list.
bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool oneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (same(name, n)) return true;
    return false;
}

// Pragmas that only report, and may be asked with no value.
bool isReadingPragma(const char* name, const char* value) {
    if (oneOf(name, {"table_info", "table_xinfo", "index_info", "index_xinfo", "index_list", "foreign_key_list"}))
        return true;
    return value == nullptr &&
           oneOf(name, {"database_list", "table_list", "collation_list", "function_list", "module_list",
                        "pragma_list", "compile_options", "encoding", "user_version", "application_id",
                        "schema_version", "data_version", "page_size", "page_count", "freelist_count",
                        "journal_mode", "foreign_keys"});
}

// Functions of SQLite or its common extensions that read or write files or load code.
bool reachesFiles(const char* function) {
    return oneOf(function, {"load_extension", "readfile", "writefile", "edit", "fts3_tokenizer", "zipfile",
                            "sqlar_compress", "sqlar_uncompress", "lsmode"});
}

bool isSchemaTable(const char* table) {
    // Prefix test on seven characters, matching sqlite_master, sqlite_sequence and the like.
    return table && strncasecmp(table, "sqlite_", 7) == 0;
}

}  // namespace

void AccessPolicy::install(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_set_authorizer(db, &AccessPolicy::authorize, this);
}

int AccessPolicy::authorize(void* self, int action, const char* a, const char* b, const char* database,
                            const char* trigger) noexcept {
    (void)trigger;
    // No exception may cross SQLite's C callback; a failure such as running out of memory while
    // building a message turns into a denial.
    try {
        return static_cast<AccessPolicy*>(self)->decide(action, a, b, database);
    } catch (...) {
        return SQLITE_DENY;
    }
}

int AccessPolicy::refuse(const std::string& why) {
    lastRefusal_ = why;
    return SQLITE_DENY;
}

int AccessPolicy::decide(int action, const char* a, const char* b, const char* database) {
    bool writer = role_ == Role::Writer;
    // main is the private in-memory database; the repository is attached under REPOSITORY_SCHEMA.
    // Any other name, such as temp, is neither.
    bool ownDatabase = same(database, "main");
    bool repository = same(database, REPOSITORY_SCHEMA);
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        // For this action b holds the function's name.
        return reachesFiles(b) ? refuse(std::string("the function ") + b + " is not available") : SQLITE_OK;
    case SQLITE_PRAGMA:
        return isReadingPragma(a, b) ? SQLITE_OK : refuse(std::string("PRAGMA ") + a + " is not allowed");
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if (!writer) return refuse("this login may only read");
        // A writer may change rows in its own database, and in the repository except in its
        // sqlite_ tables; an insert into quor.sqlite_master is refused.
        if (ownDatabase || (repository && !isSchemaTable(a))) return SQLITE_OK;
        // A null table or database name is shown as empty text.
        return refuse(std::string("no login may change ") + (database ? database : "") + "." + (a ? a : ""));
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_REINDEX:  // also part of CREATE INDEX
        if (!writer) return refuse("this login may only read");
        if (ownDatabase) return SQLITE_OK;
        return refuse("the repository's schema cannot be changed over a connection");
    case SQLITE_ALTER_TABLE:  // a is the database here
        if (!writer) return refuse("this login may only read");
        if (same(a, "main")) return SQLITE_OK;
        return refuse("the repository's schema cannot be changed over a connection");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return refuse("ATTACH, DETACH and VACUUM are not allowed");
    default:
        // Views, triggers, virtual tables, temporary objects, ANALYZE.
        return refuse(writer ? "this statement is not allowed" : "this login may only read");
    }
}

}  // namespace repo
