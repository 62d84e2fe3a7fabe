// Clients that never finish logging in, stay silent, send too much or come in
// too great numbers cost the server bounded memory, threads and CPU, and
// legitimate clients are still served.

#include "DbLibClient.h"
#include "LocalRepoServer.h"
#include "RawTdsClient.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using repotest::RawConnection;
using testsupport::LocalRepoServer;
using testsupport::ServerOptions;

// Keeps the default users and passwords of ServerOptions and sets only the extra server arguments.
ServerOptions withArgs(const std::vector<std::string>& args) {
    ServerOptions options;
    options.extraArgs = args;
    return options;
}

// Proves the server still works after a test's abuse: a fresh client must log in and get exactly
// one result set back. what labels each failure, and a failed login also prints the server log.
void expectServes(const LocalRepoServer& server, const std::string& what) {
    DbLibClient client(server.address(), server.user(), server.password());
    ASSERT_TRUE(client.connected()) << what << "\n" << server.log();
    BatchResult r = client.run("select 'served'");
    ASSERT_EQ(r.results.size(), 1u) << what;
    EXPECT_EQ(r.results[0].rows.at(0).at(0), "served") << what;
}

// A TDS ERROR token (0xaa) in what the server sent.
bool hasErrorToken(const std::string& reply) { return reply.find('\xaa') != std::string::npos; }

// CPU seconds (user and system) the process has used.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in /proc/PID/stat sits in parentheses and may hold spaces or ')', so
    // parsing starts two characters after the last ')', at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields are numbered as in proc(5); 14 is utime and 15 stime, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // For example 120 user plus 30 system ticks at 100 ticks per second gives 1.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(ResourceLimitsTest, OversizedLoginAndRequestAreRefusedAndClosed) {
    // A 64 KiB request limit; the oversized batch below is built to go past it.
    LocalRepoServer server(withArgs({"--max-request-bytes", "65536"}));
    int port = repotest::portOf(server.address());
    {
        // A login that never ends: packets without the end-of-message flag, 40 KB in all.
        RawConnection attacker(port);
        ASSERT_TRUE(attacker.connected());
        bool closed = false;
        // Ten 4000-byte packets with status 0, so no end-of-message flag is ever set; the loop
        // stops at the first failed send, as when the server has already closed.
        for (int i = 0; i < 10 && attacker.send(repotest::packet(0x10, std::string(4000, 'x'), 0)); ++i) {
        }
        std::string reply = attacker.receive(2000, closed);
        EXPECT_TRUE(hasErrorToken(reply)) << "the client is told why";
        EXPECT_TRUE(closed) << "the connection is closed";
    }
    {
        RawConnection big(port);
        ASSERT_TRUE(big.send(repotest::login(server.user(), server.password())));
        bool closed = false;
        // Drains the login reply; the connection must still be open before the oversized batch is
        // sent.
        big.receive(300, closed);
        ASSERT_FALSE(closed);
        // 40000 characters plus the surrounding SQL encode to just over 80000 bytes, past 65536.
        std::string sql = "select '" + std::string(40000, 'y') + "'";  // 80 KB as UCS-2
        big.send(repotest::batch(sql));
        std::string reply = big.receive(2000, closed);
        EXPECT_TRUE(hasErrorToken(reply));
        // Confirms ucs2 yields bytes at all, since the search below relies on it producing a real
        // encoded string.
        EXPECT_NE(repotest::ucs2("65536 bytes").size(), 0u);
        EXPECT_NE(reply.find(repotest::ucs2("exceeds this server's limit of 65536 bytes")), std::string::npos);
        EXPECT_TRUE(closed);
    }
    expectServes(server, "after the oversized messages");
}

TEST(ResourceLimitsTest, UnfinishedLoginAndIdleConnectionAreClosedInTime) {
    // Logins must finish within 1 s and logged-in connections may stay silent for at most 2 s.
    LocalRepoServer server(withArgs({"--login-timeout", "1", "--idle-timeout", "2"}));
    int port = repotest::portOf(server.address());
    RawConnection half(port);
    std::string login = repotest::login(server.user(), server.password());
    // Half of a valid login, so the server keeps waiting for the rest until its deadline.
    ASSERT_TRUE(half.send(login.substr(0, login.size() / 2)));
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Waits up to 5 s; the 4.5 s bound fails the test if the close came only from this wait ending
    // rather than near the 1 s deadline.
    half.receive(5000, closed);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(closed) << "an unfinished login is closed at its deadline";
    EXPECT_LT(waited, 4.5);

    DbLibClient idle(server.address(), server.user(), server.password());
    ASSERT_TRUE(idle.connected());
    // The first query succeeds; the 3.5 s sleep then passes the 2 s idle limit with margin.
    ASSERT_EQ(idle.run("select 1").results.size(), 1u) << "a connection in use is not idle";
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_FALSE(idle.run("select 2").sent) << "the idle connection was closed";
    std::string log = server.log();
    EXPECT_NE(log.find("no login within 1 s"), std::string::npos) << log;
    EXPECT_NE(log.find("idle for 2 s"), std::string::npos) << log;
    expectServes(server, "after the time-outs");
}

TEST(ResourceLimitsTest, ConnectionsBeyondTheLimitAreRefusedWithAMessage) {
    LocalRepoServer server(withArgs({"--max-connections", "2"}));
    // On the heap so it can be closed mid-test with reset while second stays open.
    auto first = std::make_unique<DbLibClient>(server.address(), server.user(), server.password());
    DbLibClient second(server.address(), server.user(), server.password());
    ASSERT_TRUE(first->connected() && second.connected());
    // Message storage is static and shared by all clients, so earlier logins' messages are cleared
    // to make the check see only the third attempt.
    DbLibClient::clearMessages();
    DbLibClient third(server.address(), server.user(), server.password());
    EXPECT_FALSE(third.connected());
    EXPECT_TRUE(DbLibClient::sawMessage("maximum number of 2 user connections"))
        << ::testing::PrintToString(DbLibClient::messages());
    EXPECT_EQ(second.run("select 1").results.size(), 1u) << "the connections inside the limit go on";
    first.reset();
    // The server notices the closed connection on its own thread.
    bool served = false;
    // Up to 50 tries 100 ms apart, about 5 s in all, since the slot frees only once the server
    // notices the close.
    for (int i = 0; i < 50 && !served; ++i) {
        DbLibClient again(server.address(), server.user(), server.password());
        served = again.connected();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << "a place freed is given to the next client";
}

TEST(ResourceLimitsTest, NoBusyLoopWhenDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
    // UBSan checks that memory is readable through a pipe: with no descriptor
    // left it takes every vtable for unreadable and stops the server with a
    // false report. The other tests run this server under the sanitizers.
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors";
#endif
    LocalRepoServer server(withArgs({"--login-timeout", "60"}));
    // Soft and hard limit of 40 descriptors set on the running server, far fewer than the 60
    // connections opened next.
    rlimit low{40, 40};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    int port = repotest::portOf(server.address());
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Connections that never log in; the 60 s login timeout keeps them open through the whole
    // measurement.
    for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<RawConnection>(port));
    // Lets the server reach the descriptor limit before the measured window starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double before = cpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Less than 0.5 CPU seconds in 2 s of wall time; a server retrying a failing accept in a loop
    // would use close to the full 2 s.
    double used = cpuSeconds(server.pid()) - before;
    EXPECT_LT(used, 0.5) << "CPU seconds used in 2 s with the descriptors exhausted";
    // "Too many open files" is the standard text for EMFILE, so the server must have met the
    // limit.
    EXPECT_NE(server.log().find("Too many open files"), std::string::npos) << server.log();
    // Closing the connections frees descriptors; the loop below gives the server about 5 s to
    // recover.
    idle.clear();
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        DbLibClient client(server.address(), server.user(), server.password());
        served = client.connected() && client.run("select 1").results.size() == 1;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << "served once descriptors are free again\n" << server.log();
}

TEST(ResourceLimitsTest, FailedLoginsFromOneAddressAreAnsweredEverMoreSlowly) {
    // The first failure waits 100 ms and each further one doubles it, as in the comment below.
    LocalRepoServer server(withArgs({"--login-failure-delay-ms", "100"}));
    auto timedLogin = [&server](const std::string& password) {
        auto start = std::chrono::steady_clock::now();
        DbLibClient client(server.address(), server.user(), password);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::make_pair(client.connected(), seconds);
    };
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        auto attempt = timedLogin("wrong-" + std::to_string(i));
        ASSERT_FALSE(attempt.first);
        times.push_back(attempt.second);
    }
    // 100, 200, 400, 800, 1600 ms.
    EXPECT_LT(times[0], 1.0);
    // 1.5 rather than 1.6 leaves room for timer slack.
    EXPECT_GE(times[4], 1.5) << "the fifth failure in a row waits 1.6 s";
    // A relative check that the delay grows, whatever the fixed cost of a login.
    EXPECT_GT(times[4], times[0] + 1.0);
    auto right = timedLogin(server.password());
    EXPECT_TRUE(right.first) << "the right password is still accepted";
    // After the success the count restarts, so this failure waits about 100 ms again.
    auto afterSuccess = timedLogin("wrong-again");
    EXPECT_FALSE(afterSuccess.first);
    EXPECT_LT(afterSuccess.second, 1.0) << "a success starts the count again";
}

TEST(ResourceLimitsTest, NeverAnswerAcceptsAndStaysSilent) {
    // The server accepts connections but never replies.
    LocalRepoServer server(withArgs({"--never-answer"}));
    RawConnection client(repotest::portOf(server.address()));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(repotest::login(server.user(), server.password())));
    bool closed = false;
    // For 1.5 s nothing arrives and the connection stays open.
    EXPECT_EQ(client.receive(1500, closed), "");
    EXPECT_FALSE(closed);
}

}  // namespace
