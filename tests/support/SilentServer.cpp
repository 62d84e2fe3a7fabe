/*
 * Opens a loopback listener on a port the kernel chooses, then runs acceptLoop on its own thread,
 * which waits in poll on the listener and on a wake pipe. Accepted descriptors are kept, never
 * read or written, until the destructor writes to the pipe, joins the thread and closes every
 * descriptor.
 */
#include "SilentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

SilentServer::SilentServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // sin_port stays 0 from value-initialisation, so bind picks a free port that getsockname then
    // reads back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        pipe2(wakeFd_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        close(listenFd_);
        throw std::runtime_error("silent server: " + reason);
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread(&SilentServer::acceptLoop, this);
}

SilentServer::~SilentServer() {
    const char stop = 'x';
    // A byte on the pipe wakes the poll in acceptLoop; the join has to come before closing the
    // descriptors that the loop still polls.
    if (write(wakeFd_[1], &stop, 1) != 1) {
        // The loop also ends when the listening socket is shut down.
        shutdown(listenFd_, SHUT_RDWR);
    }
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listenFd_);
    close(wakeFd_[0]);
    close(wakeFd_[1]);
}

void SilentServer::acceptLoop() {
    for (;;) {
        // With no timeout the loop sleeps until a client connects or the wake pipe is written.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            // clients_ is touched only by this thread until the destructor's join, while accepted_
            // is atomic because accepted() reads it from other threads.
            clients_.push_back(client);
            ++accepted_;
        }
    }
}

}  // namespace testsupport
