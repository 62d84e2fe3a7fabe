#ifndef VELLOC_REPO_TEXTPOINTER_H
#define VELLOC_REPO_TEXTPOINTER_H

#include <cstdint>
#include <string>

namespace repo {

// Text and image values carry a pointer a later writetext names their row by.
struct TextPointer {
    int64_t rowid = 0;
    uint64_t columnTag = 0;  // identifies table and column
};

// Tag of a text or image column of a table (case-insensitive names).
uint64_t textColumnTag(const std::string& table, const std::string& column);

}  // namespace repo

#endif
