/*
 * Implements the cursor's steps over the range from p_ to end_. Each matcher tests characters
 * through a copy of the position and moves p_ only once the whole match has succeeded, so a failed
 * step leaves the cursor unchanged.
 */
#include "store/TextCursor.h"

#include <cctype>
#include <cstring>

namespace repo {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t TextCursor::skipSpace() {
    const char* start = p_;
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return static_cast<size_t>(p_ - start);
}

void TextCursor::skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
}

bool TextCursor::literal(char c) {
    if (p_ >= end_ || *p_ != c) return false;
    ++p_;
    return true;
}

bool TextCursor::word(const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(p_[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    p_ += n;
    return true;
}

bool TextCursor::digits(size_t min, size_t max, std::string& out) {
    const char* q = p_;
    while (q < end_ && isDigit(*q) && static_cast<size_t>(q - p_) <= max) ++q;
    size_t n = static_cast<size_t>(q - p_);
    if (n < min || n > max) return false;
    out.assign(p_, n);
    p_ = q;
    return true;
}

std::string TextCursor::hexDigits() {
    const char* start = p_;
    while (p_ < end_ && std::isxdigit(static_cast<unsigned char>(*p_))) ++p_;
    return std::string(start, p_);
}

bool TextCursor::quoted(std::string& out) {
    if (p_ >= end_ || *p_ != '\'') return false;
    std::string text;
    // Example: 'it''s' yields it's and leaves the cursor after the closing quote; text with no
    // closing quote answers false.
    for (const char* q = p_ + 1; q < end_; ++q) {
        if (*q != '\'') {
            text += *q;
        } else if (q + 1 < end_ && q[1] == '\'') {
            text += '\'';
            ++q;
        } else {
            out = std::move(text);
            p_ = q + 1;
            return true;
        }
    }
    return false;
}

std::string TextCursor::untilSpace() {
    const char* start = p_;
    while (p_ < end_ && !isSpace(*p_)) ++p_;
    return std::string(start, p_);
}

}  // namespace repo
