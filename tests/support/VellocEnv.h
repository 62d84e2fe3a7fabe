#ifndef TESTS_VELLOCENV_H
#define TESTS_VELLOCENV_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "LocalRepoServer.h"
#include "ProcessRunner.h"

namespace clitest {

// A local repository server with a home directory whose .dbrc maps the alias
// "test" to it, and a way to run the velloc binary against both.
class VellocEnv {
public:
    static constexpr const char* ALIAS = "test";

    explicit VellocEnv(testsupport::ServerOptions options = testsupport::ServerOptions())
        : server_(std::move(options)) {
        writeDbrc();
    }

    testsupport::LocalRepoServer& server() { return server_; }
    const std::string& home() const { return home_.path(); }
    // A scratch directory for the test's files, removed with the environment.
    const testsupport::TempDir& work() const { return work_; }

    // Runs velloc with -s test appended, in the work directory.
    testsupport::ProcessResult run(std::vector<std::string> args,
                                   testsupport::ProcessOptions options = testsupport::ProcessOptions()) const {
        args.push_back("-s");
        args.push_back(ALIAS);
        if (options.workDir.empty()) options.workDir = work_.path();
        return runVelloc(args, home_.path(), options);
    }

    // Restarts the server with other fault options; the alias keeps working.
    void restartServer(const std::vector<std::string>& extraArgs) {
        server_.restart(extraArgs);
        writeDbrc();
    }

private:
    void writeDbrc() const {
        const std::string path = home_.file(".dbrc");
        testsupport::writeFile(path, server_.address() + " kwdb " + server_.user() + " " + server_.password() +
                                         " " + ALIAS + "\n");
        chmod(path.c_str(), 0600);
    }

    testsupport::LocalRepoServer server_;
    testsupport::TempDir home_;
    testsupport::TempDir work_;
};

}  // namespace clitest

#endif
