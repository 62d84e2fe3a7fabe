#ifndef VELLOC_REPOSITORYBATCH_H
#define VELLOC_REPOSITORYBATCH_H

#include <functional>
#include <memory>
#include <string>

class SybaseConnection;

namespace velloc {

// Keeps one repository connection for the requests of a batch. While an
// object exists (one at a time, on the driver's stack), every repository
// request of the process reuses its connection instead of opening its own,
// and a connection that broke, or was opened for other credentials, is
// replaced by a new login. Destruction closes the connection.
class RepositoryBatch {
public:
    // Logs in on the connection given: true when it is open and ready.
    typedef std::function<bool(SybaseConnection&)> Login;

    RepositoryBatch();
    ~RepositoryBatch();
    RepositoryBatch(const RepositoryBatch&) = delete;
    RepositoryBatch& operator=(const RepositoryBatch&) = delete;

    // The batch in effect, or null when requests open their own connections.
    static RepositoryBatch* current();

    // An open connection for these credentials, logging in with login when
    // the kept one is missing, dead or for other credentials; null when the
    // login failed. Valid until the next call or drop().
    SybaseConnection* connection(const std::string& server, const std::string& user, const std::string& password,
                                 const Login& login);
    // Whether the connection handed out has died (the server went away).
    bool broken() const;
    // Closes the kept connection, so the next request logs in again.
    void drop();

private:
    static RepositoryBatch* current_;

    RepositoryBatch* previous_;

    std::unique_ptr<SybaseConnection> connection_;
    std::string server_;
    std::string user_;
    std::string password_;
};

}  // namespace velloc

#endif
