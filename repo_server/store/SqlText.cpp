/*
 * Scans SQL text by hand for splitting and reporting statements: it skips space and comments,
 * matches whole keywords, finds where a new statement begins inside text SQLite rejected, gives a
 * statement's DONE command code and spots joins or compounds. It also turns SQLite's last error
 * message into a T-SQL number and severity.
 */
#include "store/SqlText.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace repo {

const char* skipSpaceAndComments(const char* p, const char* end) {
    for (;;) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
            while (p < end && *p != '\n') ++p;
        } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
            const char* close = std::strstr(p + 2, "*/");
            // A block comment with no close swallows the rest of the text.
            p = close && close < end ? close + 2 : end;
        } else {
            return p;
        }
    }
}

bool startsWithWord(const char* p, const char* end, const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end - p) < n || strncasecmp(p, word, n) != 0) return false;
    // A whole word means the next character is not a letter, digit or underscore, so "selected"
    // does not match "select".
    return p + n == end || !(std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_');
}

const char* statementBoundary(const char* p, const char* end, int errorOffset) {
    static const char* const starts[] = {"select", "insert", "update", "delete", "create", "drop", "alter",
                                         "with", "begin", "commit", "rollback", "print", "raiserror",
                                         "set", "use", "replace", "values"};
    // An offset of 0, or one at or past the end of the text, gives null.
    if (errorOffset <= 0 || errorOffset >= end - p) return nullptr;
    auto isStart = [end](const char* at) {
        for (const char* word : starts)
            if (startsWithWord(at, end, word)) return true;
        return false;
    };
    const char* at = p + errorOffset;
    if (isStart(at)) return at;
    const char* wordEnd = at;
    while (wordEnd > p && std::isspace(static_cast<unsigned char>(wordEnd[-1]))) --wordEnd;
    const char* wordStart = wordEnd;
    while (wordStart > p && (std::isalnum(static_cast<unsigned char>(wordStart[-1])) || wordStart[-1] == '_'))
        --wordStart;
    // Example: in "select 1 print 'x'" SQLite reads print as an alias of 1 and fails at 'x';
    // stepping back over the space and then the word finds "print", preceded by space, and returns
    // it. The word may not be the first thing in the text.
    if (wordStart > p && wordStart < wordEnd && std::isspace(static_cast<unsigned char>(wordStart[-1])) &&
        isStart(wordStart))
        return wordStart;
    return nullptr;
}

uint16_t commandOf(const char* p, const char* end) {
    // WITH and VALUES statements return rows, so they count as SELECT; any other leading word
    // gives CMD_NONE.
    if (startsWithWord(p, end, "select") || startsWithWord(p, end, "with") ||
        startsWithWord(p, end, "values"))
        return CMD_SELECT;
    if (startsWithWord(p, end, "insert") || startsWithWord(p, end, "replace")) return CMD_INSERT;
    if (startsWithWord(p, end, "delete")) return CMD_DELETE;
    if (startsWithWord(p, end, "update")) return CMD_UPDATE;
    return CMD_NONE;
}

bool mayAddNulls(const char* sql) {
    if (!sql) return false;
    const char* end = sql + std::strlen(sql);
    bool wordStart = true;
    for (const char* p = sql; p < end; ++p) {
        bool inWord = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
        // Words are tested only at their first character, and quotes and comments are not skipped,
        // so "union" inside a string literal also answers true.
        if (inWord && wordStart &&
            (startsWithWord(p, end, "join") || startsWithWord(p, end, "union") ||
             startsWithWord(p, end, "except") || startsWithWord(p, end, "intersect")))
            return true;
        wordStart = !inWord;
    }
    return false;
}

void classifySqliteError(sqlite3* db, int& number, int& severity) {
    std::string text = sqlite3_errmsg(db);
    severity = 16;
    if (text.find("syntax error") != std::string::npos || text.find("incomplete input") != std::string::npos) {
        number = 102;
        severity = 15;
    } else if (text.find("no such table") != std::string::npos) {
        number = 208;
    } else if (text.find("no such column") != std::string::npos) {
        number = 207;
    } else {
        // Any other failure maps to 30000 plus the primary SQLite code, which is the low byte of
        // the extended one: SQLITE_CONSTRAINT_UNIQUE (2067) gives 30019.
        number = 30000 + (sqlite3_extended_errcode(db) & 0xff);
    }
}

}  // namespace repo
