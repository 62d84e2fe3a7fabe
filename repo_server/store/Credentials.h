#ifndef VELLOC_REPO_CREDENTIALS_H
#define VELLOC_REPO_CREDENTIALS_H

#include "store/Role.h"

#include <map>
#include <string>

namespace repo {

struct Credential {
    std::string password;
    Role role = Role::Reader;
};

// Reads a credentials file: one login per line, "[ROLE] user password", where
// the password is the rest of the line after the blanks that follow the user
// name (trailing blanks removed) and the optional ROLE is "[read]" (the
// default) or "[write]"; empty lines and lines starting with '#' are skipped.
// Refuses, like ssh with a private key, a file that group or others may read
// or write. Throws RepoError naming the file and line of a malformed entry;
// never shows a password.
std::map<std::string, Credential> readCredentials(const std::string& path);

}  // namespace repo

#endif
