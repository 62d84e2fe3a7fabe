#ifndef VELLOC_REPO_CREDENTIALS_H
#define VELLOC_REPO_CREDENTIALS_H

#include <map>
#include <string>

namespace repo {

// Reads a credentials file: one "user password" per line (the password is the
// rest of the line after the blanks that follow the user name, trailing blanks
// removed); empty lines and lines starting with '#' are skipped. Throws
// RepoError naming the file and line of a malformed entry; never shows a password.
std::map<std::string, std::string> readCredentials(const std::string& path);

}  // namespace repo

#endif
