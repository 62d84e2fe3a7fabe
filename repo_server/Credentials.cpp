/*
 * Parses a credentials file into a user-to-password map, skipping blank and '#' lines. It throws
 * RepoError for a line with a user but no password, or for a file that names no users.
 */
#include "Credentials.h"

#include "Repository.h"

#include <fstream>

namespace repo {

std::map<std::string, std::string> readCredentials(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw RepoError("cannot read credentials file " + path);
    std::map<std::string, std::string> result;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t end = line.find_last_not_of(" \t\r");
        // Stripping '\r' as well lets files with CRLF line endings parse the same way.
        line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t userEnd = line.find_first_of(" \t", start);
        size_t passwordStart = userEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", userEnd);
        if (passwordStart == std::string::npos)
            throw RepoError(path + ":" + std::to_string(number) + ": expected \"user password\"");
        // If a user is named twice, the later line's password wins, because assignment overwrites
        // the map entry.
        result[line.substr(start, userEnd - start)] = line.substr(passwordStart);
    }
    if (result.empty()) throw RepoError("credentials file " + path + " names no user");
    return result;
}

}  // namespace repo
