/*
 * Compiles a POSIX extended regular expression once, ignoring case and skipping submatch capture;
 * a bad pattern throws regerror's message, and foundIn reports only whether any match exists.
 */
#include "protocol/BatchPattern.h"

#include <stdexcept>

namespace repo {

BatchPattern::BatchPattern(const std::string& pattern) {
    int rc = regcomp(&compiled_, pattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
    if (rc != 0) {
        char why[256];
        regerror(rc, &compiled_, why, sizeof why);
        throw std::invalid_argument(why);
    }
}

BatchPattern::~BatchPattern() { regfree(&compiled_); }

bool BatchPattern::foundIn(const std::string& text) const {
    return regexec(&compiled_, text.c_str(), 0, nullptr, 0) == 0;
}

}  // namespace repo
