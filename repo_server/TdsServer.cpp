/*
 * Runs the listening server. It first checks that the repository opens, then binds a listening
 * socket and polls it together with a self-pipe that the SIGTERM/SIGINT handler writes to. Each
 * accepted connection gets its own thread running a TdsSession, and finished threads are joined on
 * every loop turn. On a signal or a poll failure, the listener closes, live client sockets are
 * shut down to wake their threads, and all threads are joined before the pipe closes. Every
 * session holds options and state by reference, and those final joins keep both alive until the
 * last session ends.
 */
#include "TdsServer.h"

#include "Repository.h"
#include "TdsSession.h"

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
#include <thread>
#include <unistd.h>

namespace repo {

namespace {

// Self-pipe: the signal handler writes a byte to [1] so that poll in serve wakes on [0].
// Non-blocking means a full pipe cannot stall the handler.
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

// Does only async-signal-safe work: records the signal, writes to the pipe, and restores errno so
// the interrupted code sees its own value.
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
    std::thread thread;
    // Set as the thread's last step, so reap can join the thread without blocking.
    std::atomic<bool> finished{false};
};

// Returns the listening descriptor, or -1 after printing why. It sets port to the port actually
// bound, which the system chooses when options.port is 0.
int bindListener(const ServeOptions& options, int& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(options.port);
    int rc = getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        std::cerr << "velloc-repo: cannot resolve " << options.host << ": " << gai_strerror(rc) << std::endl;
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
    std::string lastError = "no address";
    // Tries each resolved address in turn and keeps the first one that both binds and listens.
    // lastError reports only the final failure.
    for (addrinfo* a = found; a; a = a->ai_next) {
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
    std::cerr << "velloc-repo: cannot listen on " << options.host << ":" << options.port << ": " << lastError
              << std::endl;
    return -1;
}

}  // namespace

int serve(const ServeOptions& options) {
    try {
        openSessionDatabase(options.repoPath);  // refuse to start on a missing or foreign file
    } catch (const RepoError& e) {
        std::cerr << "velloc-repo: " << e.what() << std::endl;
        return 1;
    }
    int port = 0;
    int listener = bindListener(options, port);
    if (listener < 0) return 1;

    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "velloc-repo: pipe: " << std::strerror(errno) << std::endl;
        ::close(listener);
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string shownHost = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "listening on " << shownHost << ":" << port << std::endl;

    ServerState state;
    std::list<std::unique_ptr<Client>> clients;
    // Session ids start at 51 and go back to 51 when the 16-bit counter wraps to 0.
    uint16_t nextSpid = 51;
    auto reap = [&clients]() {
        for (auto it = clients.begin(); it != clients.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The one-second timeout lets the loop reap finished clients even when no connection
        // arrives.
        int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) {
            std::cerr << "velloc-repo: poll: " << std::strerror(errno) << std::endl;
            break;
        }
        // The stop check comes before accept, so no new connection is taken once a signal is
        // pending.
        if (fds[1].revents & POLLIN) {
            std::cerr << "velloc-repo: stopping on signal " << static_cast<int>(stopSignal) << std::endl;
            break;
        }
        reap();
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        int one = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto client = std::make_unique<Client>();
        Client* raw = client.get();
        raw->socket = socket;
        uint16_t spid = nextSpid++;
        if (nextSpid == 0) nextSpid = 51;
        // The thread gets the raw pointer rather than the unique_ptr. It stays valid because the
        // Client remains in the list until reap sees finished and joins the thread.
        raw->thread = std::thread([raw, socket, spid, &options, &state]() {
            TdsSession session(socket, spid, options, state);
            session.run();
            raw->finished = true;
        });
        clients.push_back(std::move(client));
    }
    ::close(listener);
    // Wake every client thread blocked on its socket; each closes its own socket.
    for (auto& c : clients) {
        if (!c->finished) ::shutdown(c->socket, SHUT_RDWR);
    }
    for (auto& c : clients) c->thread.join();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    return 0;
}

}  // namespace repo
