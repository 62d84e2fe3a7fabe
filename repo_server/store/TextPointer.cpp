/*
 * Tags a text column with a 64-bit FNV-1a hash of "table.column" in lower case, so the case of the
 * names never changes the tag.
 */
#include "store/TextPointer.h"

#include <cctype>

namespace repo {

uint64_t textColumnTag(const std::string& table, const std::string& column) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (char c : table + "." + column) {
        h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace repo
