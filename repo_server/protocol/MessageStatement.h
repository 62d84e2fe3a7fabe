#ifndef VELLOC_REPO_MESSAGESTATEMENT_H
#define VELLOC_REPO_MESSAGESTATEMENT_H

#include <string>

namespace repo {

// T-SQL's PRINT 'text' and RAISERROR('text', severity, state): statements that
// send a message of their own instead of reaching SQLite.
struct MessageStatement {
    bool isPrint = false;
    std::string text;  // quotes undone
    int severity = 0;  // 0 for PRINT; at most 25
    int state = 1;     // 1 for PRINT; at most 255
    const char* end = nullptr;  // just past the statement and the blanks after it

    // Reads such a statement starting exactly at p; false when the text there is
    // none (then SQLite gets it). Linear in the length of the text it reads.
    static bool scan(const char* p, const char* end, MessageStatement& statement);
};

}  // namespace repo

#endif
