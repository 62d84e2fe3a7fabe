#ifndef VELLOC_REPO_BATCHPATTERN_H
#define VELLOC_REPO_BATCHPATTERN_H

#include <regex.h>
#include <string>

namespace repo {

// An operator's POSIX extended regular expression, matched without regard to
// case against the text of client batches. POSIX matching does not recurse
// per character, so a long batch costs time, not stack. Thread-safe to match.
class BatchPattern {
public:
    // Throws std::invalid_argument with the library's explanation.
    explicit BatchPattern(const std::string& pattern);
    ~BatchPattern();
    BatchPattern(const BatchPattern&) = delete;
    BatchPattern& operator=(const BatchPattern&) = delete;

    // Whether the pattern occurs in text (up to its first NUL character).
    bool foundIn(const std::string& text) const;

private:
    regex_t compiled_;
};

}  // namespace repo

#endif
