#ifndef VELLOC_REPO_ACCESSPOLICY_H
#define VELLOC_REPO_ACCESSPOLICY_H

#include "store/Role.h"

#include <sqlite3.h>
#include <string>

namespace repo {

// What a client connection may make SQLite do, enforced by SQLite's authorizer
// while each statement is prepared, so no spelling of a statement gets past it.
// For every login: no ATTACH or DETACH (and so no VACUUM), no PRAGMA but a few
// that only read, no view, trigger, virtual table or temporary object, no
// change to the repository's schema, no function that reaches files. A reader
// may only read. A writer may also change the rows of the repository's tables
// and create, change and drop tables of its own in the connection's private
// main database.
class AccessPolicy {
public:
    explicit AccessPolicy(Role role) : role_(role) {}
    AccessPolicy(const AccessPolicy&) = delete;
    AccessPolicy& operator=(const AccessPolicy&) = delete;

    // Installs the policy on db; the policy must outlive the connection's use.
    void install(sqlite3* db);
    // Why the last statement was refused (SQLITE_AUTH), for the client.
    // Empty when nothing was refused since the last clearRefusal().
    const std::string& lastRefusal() const { return lastRefusal_; }
    void clearRefusal() { lastRefusal_.clear(); }
    Role role() const { return role_; }

private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* database,
                         const char* trigger) noexcept;
    int decide(int action, const char* a, const char* b, const char* database);
    int refuse(const std::string& why);

    Role role_;
    std::string lastRefusal_;
};

}  // namespace repo

#endif
