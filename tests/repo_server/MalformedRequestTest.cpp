// Malformed packets from a misbehaving client cost that client its connection
// and nothing else.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;

std::string packet(uint8_t type, const std::string& body, uint8_t status = 1) {
    size_t length = body.size() + 8;
    std::string p;
    p += static_cast<char>(type);
    p += static_cast<char>(status);
    p += static_cast<char>(length >> 8);
    p += static_cast<char>(length & 0xff);
    p += std::string(4, '\0');
    return p + body;
}

void putU16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

std::string ucs2(const std::string& ascii) {
    std::string r;
    for (char c : ascii) r += std::string{c, '\0'};
    return r;
}

// A LOGIN7 record for user/password; fields point past the fixed part.
std::string login(const std::string& user, const std::string& password) {
    std::string body(94, '\0');
    body[4] = 0x04;
    body[7] = 0x74;
    std::string u = ucs2(user), p = ucs2(password);
    for (char& c : p) {
        unsigned char b = static_cast<unsigned char>(c);
        c = static_cast<char>((((b << 4) & 0xf0) | (b >> 4)) ^ 0xa5);
    }
    putU16(body, 40, 94);
    putU16(body, 42, static_cast<uint16_t>(user.size()));
    putU16(body, 44, static_cast<uint16_t>(94 + u.size()));
    putU16(body, 46, static_cast<uint16_t>(password.size()));
    body += u + p;
    body[0] = static_cast<char>(body.size());
    return packet(0x10, body);
}

// Sends the bytes, then reads until the server closes or a second passes.
std::string exchange(int port, const std::vector<std::string>& messages) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    std::string received;
    for (const auto& m : messages) {
        if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL) < 0) break;
        pollfd pfd{fd, POLLIN, 0};
        while (::poll(&pfd, 1, 300) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

TEST(MalformedRequestTest, BadPacketsCostOnlyTheirConnection) {
    LocalRepoServer server;
    int port = std::stoi(server.address().substr(server.address().rfind(':') + 1));
    std::string validLogin = login(server.user(), server.password());
    std::string farUser = validLogin;
    putU16(farUser, 8 + 40, 60000);  // user name offset beyond the record
    std::string farPassword = validLogin;
    putU16(farPassword, 8 + 46, 40000);  // password longer than the record
    std::string badHeaders = std::string("\xff\xff\x00\x00", 4) + ucs2("select 1");
    // ALL_HEADERS with one transaction descriptor, as a TDS 7.4 batch starts.
    std::string headers = std::string("\x16\0\0\0\x12\0\0\0\x02\0", 10) + std::string(8, '\0') +
                          std::string("\x01\0\0\0", 4);
    struct Case {
        const char* name;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"garbage", {"this is not TDS at all"}},
        {"packet shorter than its header", {std::string("\x12\x01\x00\x04\x00\x00\x00\x00", 8)}},
        {"truncated login", {packet(0x10, std::string(20, 'x'))}},
        {"user name outside the login", {farUser}},
        {"password outside the login", {farPassword}},
        {"batch headers longer than the batch", {validLogin, packet(0x01, badHeaders)}},
        {"unsupported request", {validLogin, packet(0x03, "rpc")}},
        {"writetext with a foreign pointer",
         {validLogin, packet(0x01, headers + ucs2("writetext bulk t.c 0x0102 timestamp = 0x00"))}},
    };
    for (const Case& c : cases) exchange(port, c.messages);

    DbLibClient client(server.address(), server.user(), server.password());
    ASSERT_TRUE(client.connected());
    BatchResult r = client.run("select 'alive'");
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].rows[0][0], "alive");
}

}  // namespace
