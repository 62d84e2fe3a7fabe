/*
 * Runs the serve loop. It binds a listener, turns SIGTERM and SIGINT into a byte on a self-pipe,
 * and polls the pipe and the listener together. Each accepted socket goes to ClientPool, which
 * starts one thread per connection running a TdsSession, either serving or refusing when full, and
 * joins finished threads on each pass. AcceptBackoff spaces out retries when accept runs out of
 * resources. On a stop signal or a poll failure, the listener closes and every client thread is
 * woken and joined before returning.
 */
#include "protocol/TdsServer.h"

#include "protocol/ServerLog.h"
#include "protocol/TdsSession.h"
#include "store/Repository.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <list>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace repo {

namespace {

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

// Does only async-signal-safe work: it records the signal and writes one byte to the non-blocking
// pipe, restoring errno for the interrupted code. If the pipe is full, the byte is simply dropped.
extern "C" void onStopSignal(int signal) {
    int saved = errno;
    stopSignal = signal;
    char c = 's';
    ssize_t ignored = ::write(stopPipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

// One client thread and the socket it serves, so that shutdown can wake it.
struct Client {
    int socket = -1;
    bool refusing = false;
    std::thread thread;
    // Set by the client thread as its last step. The accept thread reads it to count live clients
    // and to join only threads that have ended.
    std::atomic<bool> finished{false};
};

// How many connections beyond the limit may be told so at once; any more are closed unanswered.
const size_t MAX_REFUSING = 8;

// The client threads of the server, within the connection limit.
class ClientPool {
public:
    explicit ClientPool(const ServeOptions& options) : options_(options), state_(options) {}

    // Serves (or, beyond the limit, refuses) a new connection; owns the socket from here.
    void admit(int socket, const std::string& peer) {
        int one = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (options_.neverAnswer) {
            keepSilent(socket);
            return;
        }
        size_t serving = 0, refusing = 0;
        // Only unfinished clients count, split into those being served and those being refused.
        // Finished ones wait for reap.
        for (const auto& c : clients_) (c->refusing ? refusing : serving) += c->finished ? 0 : 1;
        bool full = serving >= static_cast<size_t>(options_.maxConnections);
        // With maxConnections 256, the 257th connection is still answered with a refusal, and so
        // are up to 8 at once. Beyond that the socket is closed without a word.
        if (full && refusing >= MAX_REFUSING) {
            ServerLog::write("connection from " + peer + " closed: " + std::to_string(serving) + " connections served");
            ::close(socket);
            return;
        }
        auto client = std::make_unique<Client>();
        Client* raw = client.get();
        raw->socket = socket;
        raw->refusing = full;
        uint16_t spid = nextSpid_++;
        // Spids start at 51 and go up. When the 16-bit counter wraps to 0, they start again at 51.
        if (nextSpid_ == 0) nextSpid_ = 51;
        TdsSession::Admission admission = full ? TdsSession::Admission::RefuseFull : TdsSession::Admission::Serve;
        const ServeOptions& options = options_;
        ServerState& state = state_;
        try {
            // The raw Client pointer stays valid because its unique_ptr is held until reap or
            // stopAll joins the thread. options and state outlive every thread for the same
            // reason.
            raw->thread = std::thread([raw, socket, spid, peer, admission, &options, &state]() {
                TdsSession session(socket, spid, peer, options, state, admission);
                session.run();
                raw->finished = true;
            });
        } catch (const std::system_error& e) {
            // Out of threads: this client goes, the server and its other clients stay.
            ServerLog::write("connection from " + peer + " closed: no thread for it: " + e.what());
            ::close(socket);
            return;
        }
        clients_.push_back(std::move(client));
    }

    void reap() {
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Wakes every client thread blocked on its socket (each closes its own) and waits for them.
    void stopAll() {
        for (auto& c : clients_) {
            // shutdown, not close, wakes a thread blocked on the socket while leaving the
            // descriptor for its session to close.
            if (!c->finished) ::shutdown(c->socket, SHUT_RDWR);
        }
        for (auto& c : clients_) c->thread.join();
        clients_.clear();
        for (int s : silent_) ::close(s);
        silent_.clear();
    }

private:
    // --never-answer: the socket stays open and unread; the oldest goes beyond the limit.
    void keepSilent(int socket) {
        // Silent sockets are capped at maxConnections, and the oldest is closed to make room. No
        // thread is involved.
        if (silent_.size() >= static_cast<size_t>(options_.maxConnections)) {
            ::close(silent_.front());
            silent_.erase(silent_.begin());
        }
        silent_.push_back(socket);
    }

    const ServeOptions& options_;
    ServerState state_;
    std::list<std::unique_ptr<Client>> clients_;
    std::vector<int> silent_;
    uint16_t nextSpid_ = 51;
};

// When accept fails for want of descriptors or memory, the pending connection
// stays pending and poll reports it again at once: wait before the next try,
// longer each time (10 ms doubling to 1 s), instead of spinning.
class AcceptBackoff {
public:
    void failed(int error) {
        if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
        if (delayMs_ == 0) ServerLog::write(std::string("accept: ") + std::strerror(error) + "; retrying with a delay");
        // Delays run 10, 20, 40 and so on up to 640 ms, then 1000 ms from the eighth consecutive
        // failure. Other errors return early and leave waiting unset, so the loop just polls
        // again.
        delayMs_ = delayMs_ == 0 ? 10 : std::min(delayMs_ * 2, 1000);
        waiting_ = true;
    }
    void succeeded() { delayMs_ = 0; }
    bool waiting() const { return waiting_; }
    void waited() { waiting_ = false; }
    int delayMs() const { return delayMs_; }

private:
    int delayMs_ = 0;
    bool waiting_ = false;
};

std::string peerName(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST];
    // NI_NUMERICHOST avoids a DNS lookup per connection; the numeric address becomes the peer
    // name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "unknown";
    return host;
}

int bindListener(const ServeOptions& options, int& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(options.port);
    int rc = getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        ServerLog::write("cannot resolve " + options.host + ": " + gai_strerror(rc));
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    std::string lastError = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Each address getaddrinfo returns is tried in turn. The first that binds and listens
        // wins; if none does, the last failure's error is reported.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 256) == 0) {
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            // The actual port is read back, so port 0 in the options yields the port the system
            // chose.
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            char portText[NI_MAXSERV];
            getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, nullptr, 0, portText, sizeof portText,
                        NI_NUMERICSERV);
            port = std::atoi(portText);
            return fd;
        }
        lastError = std::strerror(errno);
        ::close(fd);
    }
    ServerLog::write("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " + lastError);
    return -1;
}

}  // namespace

int serve(const ServeOptions& options) {
    try {
        // Opening the repository once as a reader checks it before any client connects. The result
        // is not kept.
        openSessionDatabase(options.repoPath, Role::Reader);  // refuse to start on a missing or foreign file
    } catch (const RepoError& e) {
        ServerLog::write(e.what());
        return 1;
    }
    int port = 0;
    int listener = bindListener(options, port);
    if (listener < 0) return 1;

    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ServerLog::write(std::string("pipe: ") + std::strerror(errno));
        ::close(listener);
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // An IPv6 literal host such as ::1 is shown in brackets, as in [::1]:5000.
    std::string shownHost = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "listening on " << shownHost << ":" << port << std::endl;

    ClientPool pool(options);
    AcceptBackoff backoff;
    for (;;) {
        // While backing off, only a stop signal ends the wait: the listener stays readable.
        pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        // When not backing off, both descriptors are polled with a one-second timeout, so finished
        // clients are reaped at least once a second.
        int ready = backoff.waiting() ? ::poll(fds, 1, backoff.delayMs()) : ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) {
            ServerLog::write(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            ServerLog::write("stopping on signal " + std::to_string(static_cast<int>(stopSignal)));
            break;
        }
        pool.reap();
        // After a backoff wait, accept is retried without waiting for the listener to be reported
        // readable.
        if (backoff.waiting()) {
            backoff.waited();
        } else if (ready <= 0 || !(fds[1].revents & POLLIN)) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (socket < 0) {
            backoff.failed(errno);
            continue;
        }
        backoff.succeeded();
        pool.admit(socket, peerName(address, length));
    }
    ::close(listener);
    // The listener is closed first, so no new connection arrives while client threads are woken
    // and joined.
    pool.stopAll();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    return 0;
}

}  // namespace repo
