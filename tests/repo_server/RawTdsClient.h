#ifndef TESTS_REPO_SERVER_RAWTDSCLIENT_H
#define TESTS_REPO_SERVER_RAWTDSCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

namespace repotest {

// Hand-made TDS bytes, for clients that misbehave in ways DB-Library never would.

// One packet of the given type around body (status 1: the last of its message).
std::string packet(uint8_t type, const std::string& body, uint8_t status = 1);
// ASCII as UCS-2LE.
std::string ucs2(const std::string& ascii);
// A LOGIN7 packet for user/password; fields point past the fixed part.
std::string login(const std::string& user, const std::string& password);
// A SQL batch packet with the ALL_HEADERS a TDS 7.4 batch starts with.
std::string batch(const std::string& sql);
// The port of an "address:port" text.
int portOf(const std::string& address);

// A TCP connection to 127.0.0.1:port; closed on destruction.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server has closed the connection.
    bool send(const std::string& bytes);
    // What arrives within timeoutMs of quiet; `closed` tells whether the server closed.
    std::string receive(int timeoutMs, bool& closed);
    void close();

private:
    int fd_ = -1;
};

// Sends each message in turn, reading what comes back, then closes.
std::string exchange(int port, const std::vector<std::string>& messages);

}  // namespace repotest

#endif
