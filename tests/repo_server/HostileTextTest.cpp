// Client text the server must read in time and space proportional to its
// length, and client text that must not forge the server's log.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <gtest/gtest.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;

// Each case sends one batch of hundreds of thousands of characters, and the server must answer
// with the expected message or result, go on serving this same connection, and still accept a new
// login at the end.
TEST(HostileTextTest, LongMessageAndWritetextBatchesLeaveTheServerServing) {
    LocalRepoServer server;
    struct Case {
        const char* name;
        std::string sql;
        const char* message;  // part of the message the client gets; null: the batch succeeds
    };
    const std::vector<Case> cases = {
        {"print of 50,000 characters", "print '" + std::string(50000, 'p') + "'", "Msg 0 severity 0: pppp"},
        {"raiserror of 300,000 characters", "raiserror('" + std::string(300000, 'r') + "', 16, 1)",
         "Msg 50000 severity 16: rrrr"},
        {"writetext with 300,000 hex digits", "writetext bulk quor.t.c 0x" + std::string(300000, 'a'),
         "Invalid text pointer value"},
        {"unterminated print of 300,000 characters", "print '" + std::string(300000, 'u'), "Msg 102"},
        {"quotes in a long print", "print '" + std::string(100000, '\'') + "'", "Msg 0 severity 0: ''''"},
        {"long declared type", "create table decl (v " + std::string(100000, 'd') + "(" + std::string(50000, '9') +
                                   ")); insert into decl values (1); select v from decl; drop table decl", nullptr},
        {"long number in a decimal column",
         "create table num (v decimal(10,2)); insert into num values ('" + std::string(200000, '7') +
             "'); select v from num; drop table num", "Msg 245"},
    };
    DbLibClient client(server.address(), server.user(), server.password());
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
        // The collected messages are static and shared, so they are cleared first; otherwise a
        // message left over from an earlier case could satisfy this case's check.
        DbLibClient::clearMessages();
        BatchResult r = client.run(c.sql);
        // Only the declared-type case has no message, and it must succeed with exactly one result
        // set, the one from its select.
        if (!c.message) {
            EXPECT_TRUE(r.allResultsOk && r.results.size() == 1) << c.name;
            continue;
        }
        // The expected text is only the start of the message, so the first few echoed characters
        // are enough; the printout is cut to 500 characters because the messages can repeat the
        // whole long text.
        EXPECT_TRUE(DbLibClient::sawMessage(c.message)) << c.name << "\n"
                                                       << ::testing::PrintToString(DbLibClient::messages()).substr(0, 500);
        // A second batch on the same connection shows the server finished the long one instead of
        // stalling on it or dropping the client.
        BatchResult after = client.run("select 'still here'");
        ASSERT_EQ(after.results.size(), 1u) << c.name << ": the connection is served after it";
    }
    DbLibClient other(server.address(), server.user(), server.password());
    ASSERT_TRUE(other.connected()) << "the server still accepts logins";
}

TEST(HostileTextTest, ClientTextCannotForgeALogLine) {
    LocalRepoServer server;
    // The name holds a newline, a carriage return and an escape sequence, so written raw it would
    // begin a fresh log line that reads like one of the server's own.
    const std::string user = "evil\nvelloc-repo: forged line\r\x1b[2J";
    DbLibClient intruder(server.address(), user, "guess");
    EXPECT_FALSE(intruder.connected());
    std::string log = server.log();
    // The refused name must appear quoted, with each control character written as a backslash
    // escape; the newline, for example, becomes the two characters backslash and n.
    EXPECT_NE(log.find("'evil\\nvelloc-repo: forged line\\r\\x1b[2J'"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nvelloc-repo: forged line"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

}  // namespace
