#ifndef VELLOC_REPO_TEXTCURSOR_H
#define VELLOC_REPO_TEXTCURSOR_H

#include <cstddef>
#include <string>

namespace repo {

// A forward-only reader of text that clients or the repository supply. Every
// step looks at each character at most once and never recurses, so scanning
// costs time in proportion to the text and no stack. A step that does not
// match leaves the cursor where it was and answers false.
class TextCursor {
public:
    TextCursor(const char* begin, const char* end) : p_(begin), end_(end) {}
    explicit TextCursor(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return p_ >= end_; }
    const char* position() const { return p_; }
    // The next character, or '\0' at the end.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }

    // White space as isspace() sees it; the number of characters skipped.
    size_t skipSpace();
    // Blanks and tabs only.
    void skipBlanks();
    bool literal(char c);
    // `word` in any case, without looking at what follows it.
    bool word(const char* word);
    // Between min and max decimal digits (no more may follow); their text in `out`.
    bool digits(size_t min, size_t max, std::string& out);
    // Any number of hexadecimal digits, possibly none.
    std::string hexDigits();
    // A string literal in single quotes, a doubled quote standing for one; the text without quotes.
    bool quoted(std::string& out);
    // Everything up to the next white space or the end; empty when at white space.
    std::string untilSpace();

private:
    const char* p_;
    const char* end_;
};

}  // namespace repo

#endif
