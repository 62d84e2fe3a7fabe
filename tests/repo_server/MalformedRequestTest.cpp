// Malformed packets from a misbehaving client cost that client its connection
// and nothing else.

#include "DbLibClient.h"
#include "RawTdsClient.h"
#include "LocalRepoServer.h"

#include <gtest/gtest.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using repotest::exchange;
using repotest::login;
using repotest::packet;
using repotest::ucs2;
using testsupport::LocalRepoServer;

// Writes v little-endian at offsets at and at+1, which must already lie inside s; 60000 becomes
// 0x60 then 0xEA.
void putU16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

TEST(MalformedRequestTest, BadPacketsCostOnlyTheirConnection) {
    LocalRepoServer server;
    int port = std::stoi(server.address().substr(server.address().rfind(':') + 1));
    std::string validLogin = login(server.user(), server.password());
    std::string farUser = validLogin;
    // The 8 skips the packet header, so 40 and 46 are offsets within the login record as login()
    // lays it out.
    putU16(farUser, 8 + 40, 60000);  // user name offset beyond the record
    std::string farPassword = validLogin;
    putU16(farPassword, 8 + 46, 40000);  // password longer than the record
    // Read as a little-endian length, the first four bytes give 65535, far more than the 16 bytes
    // of "select 1" in UCS-2 that follow.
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
    // Every case gets its own connection through exchange; the replies are ignored, and the only
    // check is that the server still serves afterwards.
    for (const Case& c : cases) exchange(port, c.messages);

    // A new login followed by a select shows that the bad connections cost nothing beyond
    // themselves.
    DbLibClient client(server.address(), server.user(), server.password());
    ASSERT_TRUE(client.connected());
    BatchResult r = client.run("select 'alive'");
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].rows[0][0], "alive");
}

}  // namespace
