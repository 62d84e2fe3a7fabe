/*
 * Recognizes a PRINT or RAISERROR statement at the start of a text and fills a MessageStatement.
 * Each form is tried with its own cursor from the same start, so a failed PRINT attempt does not
 * move the RAISERROR one.
 */
#include "protocol/MessageStatement.h"

#include "store/TextCursor.h"

#include <algorithm>
#include <cstdlib>

namespace repo {

namespace {

bool scanPrint(TextCursor& in, MessageStatement& statement) {
    // PRINT needs at least one space before its quoted text.
    if (!in.word("print") || in.skipSpace() == 0 || !in.quoted(statement.text)) return false;
    statement.isPrint = true;
    statement.severity = 0;
    statement.state = 1;
    return true;
}

bool scanRaiserror(TextCursor& in, MessageStatement& statement) {
    std::string severity, state;
    if (!in.word("raiserror")) return false;
    in.skipSpace();
    if (!in.literal('(')) return false;
    in.skipSpace();
    if (!in.quoted(statement.text)) return false;
    in.skipSpace();
    if (!in.literal(',')) return false;
    in.skipSpace();
    if (!in.digits(1, 2, severity)) return false;
    in.skipSpace();
    if (!in.literal(',')) return false;
    in.skipSpace();
    if (!in.digits(1, 3, state)) return false;
    in.skipSpace();
    if (!in.literal(')')) return false;
    statement.isPrint = false;
    // Severity (one or two digits) is clamped to 25 and state (up to three digits) to 255, so
    // RAISERROR('x', 99, 999) gives 25 and 255.
    statement.severity = std::min(std::atoi(severity.c_str()), 25);
    statement.state = std::min(std::atoi(state.c_str()), 255);
    return true;
}

}  // namespace

bool MessageStatement::scan(const char* p, const char* end, MessageStatement& statement) {
    TextCursor print(p, end);
    TextCursor raise(p, end);
    TextCursor* matched = scanPrint(print, statement) ? &print : scanRaiserror(raise, statement) ? &raise : nullptr;
    if (!matched) return false;
    matched->skipBlanks();
    statement.end = matched->position();
    return true;
}

}  // namespace repo
