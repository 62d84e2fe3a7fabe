#ifndef TESTSUPPORT_PROCESSRUNNER_H
#define TESTSUPPORT_PROCESSRUNNER_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    // Exit code of the child, or 128 + signal number when a signal ended it.
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables set (or replaced) in the child's environment.
    std::map<std::string, std::string> setEnv;
    // Variables removed from the child's environment.
    std::vector<std::string> unsetEnv;
    // Working directory of the child; empty keeps the current one.
    std::string workDir;
    // Text written to the child's standard input (then closed).
    std::string input;
    // The child is killed after this many seconds; 0 waits forever.
    int timeoutSec = 120;
};

// Runs argv[0] (a path, not searched in PATH unless it has no slash) with the
// given arguments and collects both output streams completely.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = ProcessOptions());

// A fresh directory under $TMPDIR (or /tmp), removed recursively on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace testsupport

#endif
