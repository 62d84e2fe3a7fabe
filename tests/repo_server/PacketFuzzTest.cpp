// A bounded random-packet fuzz of the server: a few thousand packets, made from
// a fixed seed so that a failure repeats, over a few hundred connections. The
// server must survive every one (the sanitizer build turns any memory error
// into a crash) and go on serving a real client.

#include "DbLibClient.h"
#include "LocalRepoServer.h"
#include "RawTdsClient.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

using repotest::DbLibClient;
using repotest::RawConnection;
using testsupport::LocalRepoServer;

const size_t PACKETS = 3000;
// A fixed seed makes every run send the same packets, so a failing packet can be replayed.
const uint32_t SEED = 20261217;

class PacketMaker {
public:
    PacketMaker(uint32_t seed, std::string validLogin) : random_(seed), validLogin_(std::move(validLogin)) {}

    // Uniform over 0 to n-1, so n must be at least 1.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    std::string bytes(size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(below(256));
        return s;
    }

    // Flips, cuts and splices a valid message.
    std::string mutate(std::string s) {
        // Makes one to four edits and stops early once a cut has emptied the string.
        size_t edits = 1 + below(4);
        for (size_t i = 0; i < edits && !s.empty(); ++i) {
            size_t at = below(s.size());
            switch (below(4)) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1 << below(8))); break;
            case 1: s[at] = static_cast<char>(below(256)); break;
            // Drops the byte at `at` and everything after it; when at is 0 the message becomes
            // empty.
            case 2: s.resize(at); break;
            default: s.insert(at, bytes(1 + below(16))); break;
            }
        }
        return s;
    }

    // A packet header around a body, its length now and then a lie.
    std::string packet(uint8_t type, const std::string& body) {
        // One packet in five has status 0, claiming that more packets of the same message follow.
        std::string p = repotest::packet(type, body, below(5) == 0 ? 0 : 1);
        // One packet in eight gets random bytes 2 and 3, the big-endian length field, so the
        // claimed length no longer matches the bytes sent.
        if (below(8) == 0) {
            p[2] = static_cast<char>(below(256));
            p[3] = static_cast<char>(below(256));
        }
        return p;
    }

    std::string requestBody() {
        static const char* const BATCHES[] = {
            "select 1",
            "print 'x''y'",
            "raiserror('boom', 16, 1)",
            "select dp_id, kw_name from quor.keywords_repository where dp_id = 'F'",
            "writetext bulk quor.keywords_repository.kw_value 0x00112233445566778899aabbccddeeff timestamp = null",
            "set textsize 100 use master select 2",
            "select cast('2020-01-02 03:04:05.678' as datetime), cast('1.5e3' as decimal(10,2))",
        };
        std::string headers = std::string("\x16\0\0\0\x12\0\0\0\x02\0", 10) + std::string(8, '\0') +
                              std::string("\x01\0\0\0", 4);
        // Half of the bodies are mutated real batches, a quarter are random bytes of up to 299,
        // and a quarter are the two-byte body.
        switch (below(4)) {
        case 0: return bytes(below(300));
        case 1: return std::string("\x05\0", 2);  // begin transaction, without headers
        default: return mutate(headers + repotest::ucs2(BATCHES[below(sizeof BATCHES / sizeof *BATCHES)]));
        }
    }

    uint8_t requestType() {
        static const uint8_t TYPES[] = {0x01, 0x01, 0x01, 0x03, 0x06, 0x07, 0x0e, 0x10, 0x12};
        // One time in six the type is any byte; otherwise it comes from TYPES, where 0x01 appears
        // three times and is the most common. Because the elements are single bytes, sizeof TYPES
        // is their count.
        return below(6) == 0 ? static_cast<uint8_t>(below(256)) : TYPES[below(sizeof TYPES)];
    }

    // The packets of one connection.
    std::vector<std::string> connection() {
        std::vector<std::string> packets;
        // Two cases in five send a real login and then 2 to 13 requests; the other three send
        // random bytes, a mutated login, or a 0x12 packet followed by a mutated login.
        switch (below(5)) {
        case 0:
            packets.push_back(bytes(1 + below(200)));
            break;
        case 1:
            packets.push_back(mutate(validLogin_));
            break;
        case 2:
            packets.push_back(packet(0x12, bytes(below(64))));
            packets.push_back(mutate(validLogin_));
            break;
        default: {
            packets.push_back(validLogin_);
            size_t n = 2 + below(12);
            for (size_t i = 0; i < n; ++i) packets.push_back(packet(requestType(), requestBody()));
            break;
        }
        }
        return packets;
    }

private:
    std::mt19937 random_;
    std::string validLogin_;
};

// WNOHANG makes waitpid return 0 while the child is still running; this only works when the server
// is a child of this process, because otherwise waitpid fails and the result is false.
bool stillRunning(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(PacketFuzzTest, ServerSurvivesRandomPacketsAndKeepsServing) {
    LocalRepoServer server;
    // A known row lets the end of the test confirm that no fuzzed batch changed the repository,
    // including the mutated writetext aimed at this table.
    server.execSql("INSERT INTO keywords_repository VALUES ('F', 'OBJECT', 'M31', 'C', '', 0, 1)");
    int port = repotest::portOf(server.address());
    PacketMaker maker(SEED, repotest::login(server.user(), server.password()));
    size_t sent = 0, connections = 0;
    // Only packets that were really sent count toward PACKETS, so a connection the server closes
    // early adds fewer.
    while (sent < PACKETS) {
        std::vector<std::string> packets = maker.connection();
        RawConnection connection(port);
        ASSERT_TRUE(connection.connected()) << "connection " << connections << " after " << sent << " packets";
        for (const std::string& p : packets) {
            // Once a send fails, the server has closed this connection, and its remaining packets
            // are dropped.
            if (!connection.send(p)) break;
            ++sent;
        }
        bool closed = false;
        // Waits until 20 ms pass with no data, giving the server time to act on the packets before
        // its liveness is checked; whatever it sent back is ignored.
        connection.receive(20, closed);
        ++connections;
        ASSERT_TRUE(stillRunning(server.pid())) << "the server died at connection " << connections << "\n"
                                                << server.log();
    }
    DbLibClient client(server.address(), server.user(), server.password());
    ASSERT_TRUE(client.connected()) << server.log();
    auto r = client.run("select kw_value from quor.keywords_repository where dp_id = 'F'");
    ASSERT_EQ(r.results.size(), 1u);
    // at() throws instead of reading past an empty result, and gtest reports the exception as a
    // test failure.
    EXPECT_EQ(r.results[0].rows.at(0).at(0), "M31") << "the repository is unchanged";
    EXPECT_TRUE(stillRunning(server.pid()));
}

}  // namespace
