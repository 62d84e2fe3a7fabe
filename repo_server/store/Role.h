#ifndef VELLOC_REPO_ROLE_H
#define VELLOC_REPO_ROLE_H

namespace repo {

// What a login may do. A reader reads the repository and nothing else; a
// writer may also change the rows of the repository's tables and keep tables
// of its own in its connection's private in-memory database.
enum class Role { Reader, Writer };

}  // namespace repo

#endif
