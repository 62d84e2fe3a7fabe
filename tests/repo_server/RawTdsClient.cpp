/*
 * Builds raw TDS bytes by hand and sends them over plain TCP sockets, so that tests can send
 * requests no real client library would produce. packet() wraps a body in the 8-byte header, and
 * login() and batch() build on it and on ucs2(). RawConnection owns one socket and closes it on
 * failure or destruction, and exchange() sends a list of messages over one such connection,
 * collecting the replies after each.
 */
#include "RawTdsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace repotest {

namespace {

void putU16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

// The length counts the 8-byte header, big-endian in bytes 2 and 3; a 10-byte body gives 18,
// written as 0x00 0x12. Bytes 4 to 7 stay zero.
std::string packet(uint8_t type, const std::string& body, uint8_t status) {
    size_t length = body.size() + 8;
    std::string p;
    p += static_cast<char>(type);
    p += static_cast<char>(status);
    p += static_cast<char>(length >> 8);
    p += static_cast<char>(length & 0xff);
    p += std::string(4, '\0');
    return p + body;
}

// Appends a zero byte after each character, which gives UCS-2LE only for ASCII input; "select"
// becomes 12 bytes.
std::string ucs2(const std::string& ascii) {
    std::string r;
    for (char c : ascii) r += std::string{c, '\0'};
    return r;
}

// Builds a 94-byte fixed record followed by the user name and then the password, both in UCS-2.
std::string login(const std::string& user, const std::string& password) {
    std::string body(94, '\0');
    body[4] = 0x04;
    body[7] = 0x74;
    std::string u = ucs2(user), p = ucs2(password);
    for (char& c : p) {
        unsigned char b = static_cast<unsigned char>(c);
        // Swaps the two four-bit halves of each password byte and XORs the result with 0xa5, the
        // scrambling TDS login records use for passwords.
        c = static_cast<char>((((b << 4) & 0xf0) | (b >> 4)) ^ 0xa5);
    }
    // The offsets are measured from the start of the record: the user name starts right after the
    // fixed part, and the password right after the user name. Lengths are given in characters, so
    // each field takes twice that many bytes.
    putU16(body, 40, 94);
    putU16(body, 42, static_cast<uint16_t>(user.size()));
    putU16(body, 44, static_cast<uint16_t>(94 + u.size()));
    putU16(body, 46, static_cast<uint16_t>(password.size()));
    body += u + p;
    // The record's own length goes into its first byte.
    body[0] = static_cast<char>(body.size());
    return packet(0x10, body);
}

std::string batch(const std::string& sql) {
    std::string headers = std::string("\x16\0\0\0\x12\0\0\0\x02\0", 10) + std::string(8, '\0') +
                          std::string("\x01\0\0\0", 4);
    return packet(0x01, headers + ucs2(sql));
}

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

RawConnection::RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the socket, so fd_ becomes -1 and connected() reports false.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Loops because send can accept fewer bytes than asked; MSG_NOSIGNAL makes a peer that has closed
// produce an error return instead of a SIGPIPE that would end the test process.
bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

// Each poll waits up to timeoutMs, so the call returns only after a full quiet interval with no
// data, or when recv reports the peer closed or failed.
std::string RawConnection::receive(int timeoutMs, bool& closed) {
    std::string received;
    closed = false;
    pollfd pfd{fd_, POLLIN, 0};
    while (fd_ >= 0 && ::poll(&pfd, 1, timeoutMs) > 0) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        received.append(buf, static_cast<size_t>(n));
    }
    return received;
}

// The replies to all messages are concatenated; sending stops after a failed send or once the
// server closes. Returns "connect failed" when no connection could be made.
std::string exchange(int port, const std::vector<std::string>& messages) {
    RawConnection connection(port);
    if (!connection.connected()) return "connect failed";
    std::string received;
    bool closed = false;
    for (const auto& m : messages) {
        if (!connection.send(m)) break;
        received += connection.receive(300, closed);
        if (closed) break;
    }
    return received;
}

}  // namespace repotest
