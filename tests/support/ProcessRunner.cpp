/*
 * Runs a child process with chosen arguments, environment, working directory and standard input,
 * and collects its standard output, standard error and exit status. runProcess builds the
 * environment from the test's own, forks, wires three pipes to the child's standard streams, and
 * writes all input before reading any output. It then polls both output pipes until each reaches
 * end of file, killing the child once the timeout passes. The file also supplies a temporary
 * directory removed on destruction and small file helpers that throw on failure.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace testsupport {

namespace {

// Copies the current environment into a sorted map, drops unsetEnv names, then applies setEnv, so
// a name in both lists ends up set. Entries without '=' are skipped.
std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unsetEnv) env.erase(name);
    for (const auto& kv : options.setEnv) env[kv.first] = kv.second;
    std::vector<std::string> result;
    for (const auto& kv : env) result.push_back(kv.first + "=" + kv.second);
    return result;
}

double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("runProcess: empty argv");

    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // A mutable copy, so data() yields the non-const char pointers exec needs.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Exit status 126 marks a failed chdir and 127 a failed exec, so callers can tell them
        // apart from the program's own codes.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
        // A name without a slash is looked up on PATH; a path is executed as given.
        if (args[0].find('/') == std::string::npos) {
            execvpe(argp[0], argp.data(), envp.data());
        } else {
            execve(argp[0], argp.data(), envp.data());
        }
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    // Feed the input (small in tests), then close so the child sees EOF.
    const char* in = options.input.data();
    size_t left = options.input.size();
    // Ignored for the whole test process, so a child that exits without reading its input makes
    // write fail instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    while (left > 0) {
        ssize_t n = write(inPipe[1], in, left);
        if (n <= 0) break;
        in += n;
        left -= static_cast<size_t>(n);
    }
    close(inPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    const double deadline = nowSeconds() + options.timeoutSec;
    bool killed = false;
    char buf[65536];
    while (open > 0) {
        // The 200 ms poll bound lets the timeout be checked even while the child stays silent.
        int waitMs = 200;
        int rc = poll(fds, 2, waitMs);
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which returns 0 or an error there and
            // closes that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // After SIGKILL the loop keeps draining until both pipes report end of file; a timeout of
        // 0 or less never kills.
        if (options.timeoutSec > 0 && !killed && nowSeconds() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Death by a signal becomes 128 plus its number, as shells report it; a SIGKILL (9) after
        // a timeout gives 137.
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X characters with a unique suffix.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velloc-test-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write access first so that tests which made parts read-only
    // still get cleaned up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    // Errors are collected in ec, so a destructor that cannot remove everything does not throw.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
