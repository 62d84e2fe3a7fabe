#include "LocalRepoServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Wait limits: how long the server may take to print its listening line, and how long it may take
// to exit after SIGTERM.
const int START_TIMEOUT_MS = 20000;
const int STOP_TIMEOUT_MS = 10000;

// Reads one line from fd, waiting at most timeoutMs in total.
bool readLine(int fd, std::string& line, int timeoutMs) {
    // One deadline for the whole line, so bytes trickling in one by one cannot stretch the total
    // wait past timeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line.clear();
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left);
        // A signal interrupting poll or read is retried within the same deadline, not treated as
        // failure.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        // One byte per read so nothing after the newline is taken from the pipe.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error before any newline counts as failure, and line holds whatever
        // partial text came.
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

std::string repoBinary() {
    std::string path = VELLOC_REPO_BINARY;
    // An empty build-time path means this build has no server executable.
    if (path.empty()) throw std::runtime_error("velloc-repo is not part of this build");
    return path;
}

LocalRepoServer::LocalRepoServer(ServerOptions options) : options_(std::move(options)) {
    dir_.reset(new TempDir());
    repoPath_ = dir_->file("repository.db");
    credentialsPath_ = dir_->file("credentials");
    logPath_ = dir_->file("server.log");
    ProcessResult init = runProcess({repoBinary(), "init", repoPath_});
    if (init.exitStatus != 0) throw std::runtime_error("velloc-repo init failed: " + init.err);
    // The write-enabled login is marked with a [write] prefix; the reader login goes on the second
    // line without one.
    writeFile(credentialsPath_, "[write] " + options_.user + " " + options_.password + "\n" +
                                    options_.readerUser + " " + options_.readerPassword + "\n");
    if (::chmod(credentialsPath_.c_str(), 0600) != 0)
        throw std::runtime_error("chmod " + credentialsPath_ + ": " + std::strerror(errno));
    start(options_.extraArgs);
}

LocalRepoServer::~LocalRepoServer() { stop(); }

std::string LocalRepoServer::log() const { return fileExists(logPath_) ? readFile(logPath_) : ""; }

void LocalRepoServer::start(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {repoBinary(), "serve", repoPath_, "--credentials", credentialsPath_,
                                     "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // The char pointers point into args, which stays alive in the child's copy of this frame until
    // execv.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps these descriptors out of the exec'd server; the dup2 copies on stdout and
    // stderr do not carry the flag, so only they survive.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("cannot open " + logPath_);
    }
    // Taken before fork so the child can check whether its parent is still the one that forked it.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        ::close(log);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The server must not outlive a test binary that dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never be sent, so the
        // child exits instead of running unowned.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(log);
    pid_ = pid;
    std::string line;
    // The parent's write end is closed above, so a server that exits without printing gives end of
    // file and readLine fails at once rather than after 20 s.
    bool ok = readLine(out[0], line, START_TIMEOUT_MS);
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (!ok || line.compare(0, prefix.size(), prefix) != 0) {
        // Reaps the child and resets pid_, so the destructor does nothing more after the throw.
        stop();
        std::string err = fileExists(logPath_) ? readFile(logPath_) : "";
        throw std::runtime_error("velloc-repo serve did not start (got '" + line + "'): " + err);
    }
    address_ = line.substr(prefix.size());
}

void LocalRepoServer::stop() {
    // Does nothing when no server runs, so stop after a failed start or a second stop is a no-op.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_TIMEOUT_MS);
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // Done when the child is reaped, or when waitpid fails for a reason other than a signal.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // A crash or a sanitizer report at shutdown would otherwise go unnoticed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string log = fileExists(logPath_) ? readFile(logPath_) : "";
        std::fprintf(stderr, "velloc-repo serve did not end cleanly (status %d):\n%s\n", status, log.c_str());
    }
}

void LocalRepoServer::restart(const std::vector<std::string>& extraArgs) {
    stop();
    start(extraArgs);
}

ProcessResult LocalRepoServer::load(const std::vector<std::string>& files, const std::string& id) const {
    std::vector<std::string> args = {repoBinary(), "load", repoPath_};
    args.insert(args.end(), files.begin(), files.end());
    // An empty id leaves out --id entirely.
    if (!id.empty()) {
        args.push_back("--id");
        args.push_back(id);
    }
    return runProcess(args);
}

void LocalRepoServer::execSql(const std::string& sql) const {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(repoPath_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The guard closes the handle on every path, including after a failed open, where SQLite may
    // still hand back a handle.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + repoPath_ + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // Waits up to 30 s on locks held by the running server instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 30000);
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error("SQL failed: " + text + " in: " + sql);
    }
}

}  // namespace testsupport
