#ifndef VELLOC_REPO_REPOSITORY_H
#define VELLOC_REPO_REPOSITORY_H

#include "store/Role.h"

#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace repo {

// A failure of a repository operation, with a message for the operator.
class RepoError : public std::runtime_error {
public:
    explicit RepoError(const std::string& what) : std::runtime_error(what) {}
};

// Owns one SQLite connection; closed on destruction.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* db) : db_(db) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Database& operator=(Database&& other) noexcept;

    sqlite3* get() const { return db_; }
    // Runs statements without results; throws RepoError with SQLite's message.
    void exec(const std::string& sql) const;

private:
    sqlite3* db_ = nullptr;
};

// Owns one prepared statement; finalized on destruction.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const std::string& sql);  // throws RepoError
    explicit Statement(sqlite3_stmt* adopted) : stmt_(adopted) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

extern const char* const REPOSITORY_TABLE;  // keywords_repository
extern const char* const REPOSITORY_SCHEMA; // quor: the name the file is attached under

// Creates an empty repository at path; refuses an existing file.
void createRepository(const std::string& path);

// Opens an existing repository file for writing (the loader); checks that it
// holds the repository table.
Database openRepository(const std::string& path);

// A connection of its own for one client: a private in-memory main database
// (of bounded size) with the repository attached as `quor`, read-only for a
// reader. The caller installs the AccessPolicy of the role before running
// any client statement.
Database openSessionDatabase(const std::string& path, Role role);

}  // namespace repo

#endif
