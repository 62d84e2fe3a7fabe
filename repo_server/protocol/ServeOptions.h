#ifndef VELLOC_REPO_SERVEOPTIONS_H
#define VELLOC_REPO_SERVEOPTIONS_H

#include "protocol/BatchPattern.h"
#include "store/Credentials.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace repo {

// How `serve` runs: where, for whom, within which limits, and which faults it injects for tests.
struct ServeOptions {
    std::string repoPath;
    std::string host = "127.0.0.1";
    int port = 5000;
    std::map<std::string, Credential> credentials;  // user -> password and role

    // Limits a client cannot push the server past.
    long loginTimeoutSec = 10;        // pre-login and login must be complete by then
    long idleTimeoutSec = 0;          // a logged-in connection silent this long is closed; 0 never
    long maxConnections = 256;        // further connections are refused with a message
    long maxRequestBytes = 64L << 20; // one request message (a batch, text data) at most
    long loginFailureDelayMs = 100;   // doubles with each consecutive failed login from one address
    long statementTimeoutSec = 300;   // a statement running longer is stopped; 0 never

    // Faults for tests.
    long refuseLogins = 0;     // the first N logins are refused as if the password were wrong
    long delayMs = 0;          // every answer to a request waits this long
    long closeAfterRows = -1;  // the connection is closed after N rows of one result; -1 never
    bool neverAnswer = false;  // connections are accepted and never answered
    std::shared_ptr<BatchPattern> failPattern;  // batches matching it are answered with a server error
    int failNumber = 50000;
    int failSeverity = 16;
};

// The largest login message a client may send (a real one is a few hundred bytes).
const size_t MAX_LOGIN_BYTES = 16 * 1024;

}  // namespace repo

#endif
