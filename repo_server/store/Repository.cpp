/*
 * Creates and opens repository files and owns SQLite handles. Database and Statement are move-only
 * owners that close or finalize their handle, and a move leaves the source null. createRepository,
 * openRepository and openSessionDatabase all open through openFile, which sets a busy timeout and
 * extended result codes. Except when creating, they then confirm the table with
 * checkRepositoryTable. A session database is an in-memory main database with the file attached
 * under REPOSITORY_SCHEMA, and limits on value length and private pages.
 */
#include "store/Repository.h"

#include <sys/stat.h>
#include <unistd.h>

namespace repo {

const char* const REPOSITORY_TABLE = "keywords_repository";
const char* const REPOSITORY_SCHEMA = "quor";

namespace {

// How long a statement waits for another connection's lock before failing with SQLITE_BUSY.
const int BUSY_TIMEOUT_MS = 30000;
// Bounds of what one client connection can make SQLite hold: the largest
// string or blob, and the pages of its private main database.
const int MAX_VALUE_BYTES = 64 * 1024 * 1024;
const int MAX_PRIVATE_PAGES = 16384;

// A file name as the path part of an SQLite URI.
std::string uriPath(const std::string& path) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : path) {
        // Escapes bytes that would end or break the URI path; a space becomes %20 and '?' becomes
        // %3F, so '?' cannot start the query part.
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
            r += '%';
            r += HEX[c >> 4];
            r += HEX[c & 15];
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

// Widths leave room for HIERARCH names, long CONTINUE strings and their comments.
const char* const SCHEMA_SQL =
    "CREATE TABLE keywords_repository ("
    "dp_id varchar(255), "
    "kw_name varchar(255), "
    "kw_value varchar(8000), "
    "kw_type varchar(8), "
    "kw_comment varchar(2000), "
    "ext_id int, "
    "kw_ind int);"
    "CREATE INDEX keywords_repository_product ON keywords_repository (dp_id, ext_id, kw_ind);";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Database openFile(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is wrapped before the check, so a connection that SQLite allocates even on
    // failure is still closed when the error is thrown.
    Database handle(db);
    if (rc != SQLITE_OK)
        throw RepoError("cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 1);
    return handle;
}

void checkRepositoryTable(const Database& db, const std::string& schema, const std::string& path) {
    // The schema name is spliced in; callers pass "main" or REPOSITORY_SCHEMA.
    Statement check(db.get(), "SELECT count(*) FROM " + schema +
                                  ".sqlite_master WHERE type='table' AND name='keywords_repository'");
    // Exactly one matching table is required; a failed step also counts as missing.
    if (sqlite3_step(check.get()) != SQLITE_ROW || sqlite3_column_int(check.get(), 0) != 1)
        throw RepoError(path + " is not a keyword repository (no table keywords_repository)");
}

}  // namespace

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Database::exec(const std::string& sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // A message from sqlite3_exec is preferred and must be freed with sqlite3_free.
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw RepoError(text);
    }
}

Statement::Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        std::string text = sqlite3_errmsg(db);
        // sqlite3_finalize on a null statement does nothing.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw RepoError(text);
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

void createRepository(const std::string& path) {
    if (exists(path)) throw RepoError(path + " already exists; not overwritten");
    Database db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        // WAL lets the server's readers go on while a load writes.
        db.exec("PRAGMA journal_mode=WAL");
        // The table and its index are created in one transaction.
        db.exec(std::string("BEGIN;") + SCHEMA_SQL + "COMMIT;");
    } catch (const RepoError& e) {
        ::unlink(path.c_str());
        throw RepoError("cannot create " + path + ": " + e.what());
    }
}

Database openRepository(const std::string& path) {
    if (!exists(path)) throw RepoError("no repository at " + path + " (create one with init)");
    Database db = openFile(path, SQLITE_OPEN_READWRITE);
    try {
        checkRepositoryTable(db, "main", path);
    } catch (const RepoError& e) {
        // The path is added only when the message does not already begin with it.
        throw RepoError(std::string(e.what()).find(path) == 0 ? e.what() : path + ": " + e.what());
    }
    return db;
}

Database openSessionDatabase(const std::string& path, Role role) {
    if (!exists(path)) throw RepoError("no repository at " + path);
    // The URI flag lets ATTACH accept the file: form used for readers.
    Database db = openFile(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    // A reader's view of the file is read-only in SQLite itself, below the access policy.
    std::string target = role == Role::Reader ? (path[0] == '/' ? "file://" : "file:") + uriPath(path) + "?mode=ro" : path;
    // The path is bound as a parameter rather than spliced into the SQL.
    Statement attach(db.get(), std::string("ATTACH DATABASE ?1 AS ") + REPOSITORY_SCHEMA);
    sqlite3_bind_text(attach.get(), 1, target.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE)
        throw RepoError("cannot attach " + path + ": " + sqlite3_errmsg(db.get()));
    checkRepositoryTable(db, REPOSITORY_SCHEMA, path);
    // Caps every string or blob the connection can build.
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
    // Only the private main database is capped; the attached file is not.
    db.exec("PRAGMA main.max_page_count = " + std::to_string(MAX_PRIVATE_PAGES));
    return db;
}

}  // namespace repo
