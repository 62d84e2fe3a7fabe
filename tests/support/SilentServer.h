#ifndef TESTSUPPORT_SILENTSERVER_H
#define TESTSUPPORT_SILENTSERVER_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP listener on a free port of 127.0.0.1 that accepts every connection and
// never sends or reads a byte: a server that hangs right after accepting.
// Accepted sockets stay open until destruction. Throws std::runtime_error when
// it cannot listen.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    const std::string& address() const { return address_; }  // "127.0.0.1:PORT"
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    void acceptLoop();

    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::string address_;
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

}  // namespace testsupport

#endif
