/*
 * Loads the login file into a map keyed by user name, after checking the file's type and
 * permissions. Each line is trimmed; blank lines and comment lines are skipped. Otherwise a
 * bracketed role is taken off the front if there is one, and the line is split at the first blank
 * into name and password. A name that appears again replaces its earlier entry.
 */
#include "store/Credentials.h"

#include "store/Repository.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace repo {

namespace {

// The file must be a regular file that only its owner can read or write.
void checkPrivate(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw RepoError("cannot read credentials file " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw RepoError("credentials file " + path + " is not a regular file");
    // Any group or other bit is rejected: mode 0640 fails, 0600 passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        // Only the permission bits are shown, as four octal digits.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw RepoError("credentials file " + path + " is accessible by group or others (mode " + mode +
                        "); it holds passwords: chmod 600 " + path);
    }
}

}  // namespace

std::map<std::string, Credential> readCredentials(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw RepoError("cannot read credentials file " + path);
    checkPrivate(path);
    std::map<std::string, Credential> result;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string where = path + ":" + std::to_string(number) + ": ";
        // Removing the trailing blanks and carriage return lets files with CRLF line endings work,
        // and drops trailing blanks from the password.
        size_t end = line.find_last_not_of(" \t\r");
        line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
        size_t start = line.find_first_not_of(" \t");
        // A '#' counts only as the first character after leading blanks.
        if (start == std::string::npos || line[start] == '#') continue;
        Credential credential;
        if (line[start] == '[') {
            size_t close = line.find(']', start);
            // A missing ']' gives an empty role, which is rejected, as "[]" is.
            std::string role = close == std::string::npos ? std::string() : line.substr(start + 1, close - start - 1);
            if (role == "write") {
                credential.role = Role::Writer;
            } else if (role != "read") {
                throw RepoError(where + "unknown role; expected [read] or [write] before the user name");
            }
            start = line.find_first_not_of(" \t", close + 1);
            if (start == std::string::npos) throw RepoError(where + "expected \"[role] user password\"");
        }
        size_t userEnd = line.find_first_of(" \t", start);
        // A user name with nothing after it has no password and is an error.
        size_t passwordStart = userEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", userEnd);
        if (passwordStart == std::string::npos) throw RepoError(where + "expected \"user password\"");
        credential.password = line.substr(passwordStart);
        // For "[write] user1 pass word" the key is "user1", the password "pass word" and the role
        // Writer.
        result[line.substr(start, userEnd - start)] = credential;
    }
    if (result.empty()) throw RepoError("credentials file " + path + " names no user");
    return result;
}

}  // namespace repo
