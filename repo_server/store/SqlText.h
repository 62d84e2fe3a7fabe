#ifndef VELLOC_REPO_SQLTEXT_H
#define VELLOC_REPO_SQLTEXT_H

#include <cstdint>
#include <sqlite3.h>

namespace repo {

// The command code a DONE token gives for a statement.
enum Command : uint16_t {
    CMD_NONE = 0x00,
    CMD_SELECT = 0xc1,
    CMD_INSERT = 0xc3,
    CMD_DELETE = 0xc4,
    CMD_UPDATE = 0xc5,
};

// The first character after white space and SQL comments, or end.
const char* skipSpaceAndComments(const char* p, const char* end);

// Whether the text at p starts with `word` (any case) as a whole word.
bool startsWithWord(const char* p, const char* end, const char* word);

// Where a statement begins inside text SQLite could not parse: at the failing
// token when that is a statement keyword, or just before the word preceding it
// when that word is one (SQLite took it for a column alias). Null when neither.
const char* statementBoundary(const char* p, const char* end, int errorOffset);

// The command code of the statement starting at p.
uint16_t commandOf(const char* p, const char* end);

// Whether a statement's text has a join or a compound (UNION, EXCEPT,
// INTERSECT), which can put NULL into a column declared NOT NULL.
bool mayAddNulls(const char* sql);

// Maps the last SQLite failure on db to the number and severity a T-SQL client expects.
void classifySqliteError(sqlite3* db, int& number, int& severity);

}  // namespace repo

#endif
