#ifndef TESTSUPPORT_LOCALREPOSERVER_H
#define TESTSUPPORT_LOCALREPOSERVER_H

#include "ProcessRunner.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ServerOptions {
    std::vector<std::string> extraArgs;  // e.g. {"--refuse-logins","2"}
    // The main login; it may write, as suites that build tables or write text through the wire need.
    std::string user = "velloc_test";
    std::string password = "s3cret-Pw";
    // A second login that may only read.
    std::string readerUser = "velloc_reader";
    std::string readerPassword = "r3ad-0nly-Pw";
};

// A `velloc-repo serve` process on a fresh repository in a temporary directory,
// listening on a free port of 127.0.0.1. One per test binary typically.
class LocalRepoServer {
public:
    // Makes a temp dir, `init`s a repo, writes the credentials file (mode 0600),
    // starts `serve --listen 127.0.0.1:0`, reads the listening line; throws
    // std::runtime_error (with the server's error output) on failure.
    explicit LocalRepoServer(ServerOptions options = ServerOptions());
    // SIGTERM, waits, removes the temp dir.
    ~LocalRepoServer();
    LocalRepoServer(const LocalRepoServer&) = delete;
    LocalRepoServer& operator=(const LocalRepoServer&) = delete;

    const std::string& address() const { return address_; }  // "127.0.0.1:PORT"
    const std::string& repoPath() const { return repoPath_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    const std::string& readerUser() const { return options_.readerUser; }
    const std::string& readerPassword() const { return options_.readerPassword; }
    // The server's standard error so far.
    std::string log() const;
    pid_t pid() const { return pid_; }

    // Runs `velloc-repo load REPO files... [--id ID]`.
    ProcessResult load(const std::vector<std::string>& files, const std::string& id = "") const;
    // Runs SQL directly on the repository file; throws std::runtime_error on error.
    void execSql(const std::string& sql) const;
    // Restarts the server process with other fault options on the same repository.
    void restart(const std::vector<std::string>& extraArgs);

private:
    void start(const std::vector<std::string>& extraArgs);
    void stop();

    ServerOptions options_;
    std::unique_ptr<TempDir> dir_;
    std::string repoPath_;
    std::string credentialsPath_;
    std::string logPath_;
    std::string address_;
    pid_t pid_ = -1;
};

// Path of the velloc-repo executable (from VELLOC_REPO_BINARY).
std::string repoBinary();

}  // namespace testsupport

#endif
