#ifndef VELLOC_REPO_SERVEOPTIONS_H
#define VELLOC_REPO_SERVEOPTIONS_H

#include <map>
#include <regex>
#include <string>

namespace repo {

// How `serve` runs: where, for whom, and which faults it injects for tests.
struct ServeOptions {
    std::string repoPath;
    std::string host = "127.0.0.1";
    int port = 5000;
    std::map<std::string, std::string> credentials;  // user -> password
    long refuseLogins = 0;     // the first N logins are refused as if the password were wrong
    long delayMs = 0;          // every answer to a request waits this long
    long closeAfterRows = -1;  // the connection is closed after N rows of one result; -1 never
    bool failStatements = false;
    std::regex failPattern;    // batches matching it are answered with a server error
    int failNumber = 50000;
    int failSeverity = 16;
};

}  // namespace repo

#endif
