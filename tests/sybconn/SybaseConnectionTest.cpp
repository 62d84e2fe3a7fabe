/*
 * Drives SybaseConnection against local repository servers from the shared fixture, checking the
 * state index it reports: NotInitialized, then Initialized or Connected, then a running count of
 * batches. The tests cover connect with null arguments, refused logins, retries and a switch to
 * another login, and SQL echoing under DEBUG_SQL and the verbose flag. They also cover execute
 * without a live connection, timeouts, rejected statements and a server closing mid-result.
 * OutputCapture wraps the calls whose stdout and stderr are checked. Extra servers are started
 * with options that refuse logins, delay answers or close after some rows.
 */
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ServerFixture.h"

namespace {

using testsupport::LocalRepoServer;
using testsupport::ServerOptions;

// Adds nothing to ServerTest; the tests use the fixture's connection, sharedServer, run,
// connectShared, withArgs and countingSelect as they are.
class ConnectionTest : public ServerTest {};

TEST_F(ConnectionTest, WalksThroughItsStates) {
    // A fresh fixture connection has no DB-Library process, reports not connected and sits at
    // NotInitialized.
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::NotInitialized);
    EXPECT_EQ(connection.isConnected(), 0);
    EXPECT_EQ(connection.getDbProcess(), nullptr);

    const LocalRepoServer& server = sharedServer();
    // A successful connect answers 1 and keeps the address, user and password it was given, which
    // the three getters below return.
    ASSERT_EQ(connection.connect(server.address().c_str(), server.user().c_str(),
                                 server.password().c_str()),
              1);
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Connected);
    EXPECT_EQ(connection.isConnected(), 1);
    EXPECT_NE(connection.getDbProcess(), nullptr);
    EXPECT_EQ(connection.getDb(), server.address());
    EXPECT_EQ(connection.getUsername(), server.user());
    EXPECT_EQ(connection.getPassword(), server.password());

    // Each executed batch replaces the Connected marker with a count starting at 1, so two batches
    // leave 2.
    run(connection, "select 1");
    EXPECT_EQ(connection.getCommandIndex(), 1);
    run(connection, "select 2");
    EXPECT_EQ(connection.getCommandIndex(), 2);

    // Disconnect runs twice so the second call meets an already closed connection; both rounds
    // must leave Initialized, no process handle and empty credentials.
    for (int round = 1; round <= 2; ++round) {
        connection.disconnect();
        EXPECT_EQ(connection.isConnected(), 0) << "disconnect " << round;
        EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized) << round;
        EXPECT_EQ(connection.getDbProcess(), nullptr) << round;
        EXPECT_EQ(connection.getDb(), "") << round;
        EXPECT_EQ(connection.getUsername(), "") << round;
        EXPECT_EQ(connection.getPassword(), "") << round;
    }
}

// Disconnect alone never moves a connection out of NotInitialized.
TEST_F(ConnectionTest, DisconnectBeforeAnyConnectKeepsNotInitialized) {
    connection.disconnect();
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::NotInitialized);
    EXPECT_EQ(connection.isConnected(), 0);
}

TEST_F(ConnectionTest, NullArgumentChangesNothing) {
    // A live handle and command index 1 give fixed values to compare against after each rejected
    // call.
    connectShared(connection);
    run(connection, "select 1");
    DBPROCESS* handle = connection.getDbProcess();
    const LocalRepoServer& server = sharedServer();
    struct Case {
        const char* name;
        const char* server;
        const char* user;
        const char* password;
    };
    const std::vector<Case> cases = {
        {"null server", nullptr, "someone", "pw"},
        {"null user", server.address().c_str(), nullptr, "pw"},
        {"null password", server.address().c_str(), "someone", nullptr},
    };
    // Each case passes exactly one null pointer; connect must answer 0 without printing anything
    // and leave handle, count and stored credentials as they were.
    for (const Case& c : cases) {
        OutputCapture capture;
        EXPECT_EQ(connection.connect(c.server, c.user, c.password), 0) << c.name;
        capture.finish();
        EXPECT_EQ(capture.out() + capture.err(), "") << c.name;
        EXPECT_EQ(connection.getCommandIndex(), 1) << c.name;
        EXPECT_EQ(connection.getDbProcess(), handle) << c.name;
        EXPECT_EQ(connection.getUsername(), server.user()) << c.name;
        EXPECT_EQ(connection.getPassword(), server.password()) << c.name;
        EXPECT_EQ(connection.getDb(), server.address()) << c.name;
    }
    // The connection still runs a batch afterwards, so the null call did not close it.
    SybaseResultSet still = run(connection, "select 7");
    ASSERT_EQ(still.hasResultSet(), 1);
    ASSERT_EQ(still.next(), 1);
    EXPECT_EQ(still.getLongValue(1), 7);
}

// Each case is refused for a different reason: bad credentials, empty fields, or a port with no
// server listening.
TEST_F(ConnectionTest, RefusedLoginsAnswerZeroAndReportThroughDbLibrary) {
    const LocalRepoServer& server = sharedServer();
    struct Case {
        const char* name;
        std::string server;
        std::string user;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"wrong password", server.address(), server.user(), "not-" + server.password()},
        {"unknown user", server.address(), "nobody_here", server.password()},
        {"empty user", server.address(), "", server.password()},
        {"empty password", server.address(), server.user(), ""},
        {"empty server", "", server.user(), server.password()},
        {"nobody listening", "127.0.0.1:1", server.user(), server.password()},
    };
    for (const Case& c : cases) {
        OutputCapture capture;
        // Unlike a null argument, a refused login drops back to Initialized without a handle but
        // still keeps the attempted server, user and password.
        EXPECT_EQ(connection.connect(c.server, c.user, c.password), 0) << c.name;
        capture.finish();
        EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized) << c.name;
        EXPECT_EQ(connection.getDbProcess(), nullptr) << c.name;
        EXPECT_EQ(connection.getDb(), c.server) << c.name;
        EXPECT_EQ(connection.getUsername(), c.user) << c.name;
        EXPECT_EQ(connection.getPassword(), c.password) << c.name;
        // rfind starting at position 0 only matches at the start, so stderr must begin with the
        // DB-Library error header.
        EXPECT_EQ(capture.err().rfind("DB-Library error:\n\t", 0), 0u) << c.name << "\n"
                                                                      << capture.err();
        EXPECT_EQ(capture.out(), "") << c.name;
        // An empty password is skipped because find of an empty string answers 0, never npos, and
        // would fail the check.
        if (!c.password.empty()) {
            EXPECT_EQ(capture.err().find(c.password), std::string::npos) << c.name;
        }
        // With no handle, execute fails and leaves the state at Initialized rather than counting a
        // batch.
        EXPECT_EQ(connection.execute("select 1").commandSucceeded(), 0) << c.name;
        EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized) << c.name;
    }
    // Finishes on the shared login, showing a connection that was refused six times still logs in.
    connectShared(connection);
}

TEST_F(ConnectionTest, ServerRefusingALoginAcceptsTheNextOne) {
    // This server refuses the first login; the same arguments passed a second time must be
    // accepted, so a refused connect leaves the object fit for a retry.
    LocalRepoServer refusing(withArgs({"--refuse-logins", "1"}));
    OutputCapture capture;
    EXPECT_EQ(connection.connect(refusing.address(), refusing.user(), refusing.password()), 0);
    capture.finish();
    EXPECT_NE(capture.err().find("DB-Library error:\n\t"), std::string::npos) << capture.err();
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized);
    EXPECT_EQ(connection.connect(refusing.address(), refusing.user(), refusing.password()), 1);
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Connected);
}

// A second server with its own user and password makes the switch visible in the stored
// credentials.
TEST_F(ConnectionTest, ConnectOnAnOpenConnectionSwitchesToTheNewLogin) {
    ServerOptions otherLogin;
    otherLogin.user = "second_user";
    otherLogin.password = "An0ther-Pw";
    LocalRepoServer other(otherLogin);

    connectShared(connection);
    run(connection, "select 1");
    SybaseResultSet first = run(connection, "select 2");
    ASSERT_EQ(connection.getCommandIndex(), 2);

    // Connecting over an open connection resets the state to Connected rather than going on from
    // 2, and the result set of the earlier batch becomes invalid and reports failure.
    ASSERT_EQ(connection.connect(other.address(), other.user(), other.password()), 1);
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Connected);
    EXPECT_EQ(connection.getDb(), other.address());
    EXPECT_EQ(connection.getUsername(), "second_user");
    EXPECT_EQ(connection.getPassword(), "An0ther-Pw");
    EXPECT_EQ(first.isValid(), 0);
    EXPECT_EQ(first.commandSucceeded(), 0);

    SybaseResultSet answer = run(connection, "select 'second'");
    ASSERT_EQ(answer.hasResultSet(), 1);
    ASSERT_EQ(answer.next(), 1);
    EXPECT_EQ(answer.getStringValue(1), "second");
}

// Any DEBUG_SQL value, even an empty string or "0", turns the echo on; so does verbose mode. Only
// an unset variable with verbose off stays quiet, and the echo goes to stdout with the DEBUG_SQL
// prefix.
TEST_F(ConnectionTest, StatementsAreEchoedWhenAsked) {
    struct Case {
        const char* name;
        const char* debugSql;  // null: unset
        bool verbose;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"quiet", nullptr, false, ""},
        {"DEBUG_SQL empty", "", false, "DEBUG_SQL: select 'x'\n"},
        {"DEBUG_SQL zero", "0", false, "DEBUG_SQL: select 'x'\n"},
        {"verbose", nullptr, true, "DEBUG_SQL: select 'x'\n"},
    };
    connectShared(connection);
    for (const Case& c : cases) {
        if (c.debugSql != nullptr) {
            // The third argument 1 overwrites a value left by the previous case.
            setenv("DEBUG_SQL", c.debugSql, 1);
        } else {
            unsetenv("DEBUG_SQL");
        }
        SybUtils::setVerbose(c.verbose);
        OutputCapture capture;
        SybaseResultSet result = connection.execute("select 'x'");
        capture.finish();
        EXPECT_EQ(result.commandSucceeded(), 1) << c.name;
        EXPECT_EQ(capture.out(), c.expected) << c.name;
        EXPECT_EQ(capture.err(), "") << c.name;
    }
}

TEST_F(ConnectionTest, ExecuteWithoutConnectionSendsNothing) {
    // DEBUG_SQL is set so any statement actually sent would be echoed; empty output then proves
    // nothing went out.
    setenv("DEBUG_SQL", "", 1);
    SybaseConnection fresh;
    OutputCapture capture;
    // A connection that never logged in fails the batch and stays at NotInitialized.
    SybaseResultSet result = fresh.execute("select 1");
    EXPECT_EQ(result.commandSucceeded(), 0);
    EXPECT_EQ(result.hasResultSet(), 0);
    EXPECT_EQ(fresh.getCommandIndex(), SybaseConnection::NotInitialized);

    connectShared(connection);
    connection.disconnect();
    // After a disconnect, both the std::string overload and a null statement fail without printing
    // and without moving the count.
    EXPECT_EQ(connection.execute(std::string("select 1")).commandSucceeded(), 0);
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized);
    EXPECT_EQ(connection.execute(nullptr).commandSucceeded(), 0);
    capture.finish();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(ConnectionTest, UnreadRowsAreDiscardedByTheNextBatch) {
    connectShared(connection);
    // The first batch is left after one of its 50 rows and the second before its result set; the
    // third must still see only its own single row.
    SybaseResultSet unread = run(connection, countingSelect(50));
    ASSERT_EQ(unread.hasResultSet(), 1);
    ASSERT_EQ(unread.next(), 1);
    run(connection, countingSelect(20));  // left without even reaching its result set
    SybaseResultSet answer = run(connection, "select 'after'");
    ASSERT_EQ(answer.hasResultSet(), 1);
    ASSERT_EQ(answer.next(), 1);
    EXPECT_EQ(answer.getStringValue(1), "after");
    EXPECT_EQ(answer.next(), 0);
    EXPECT_EQ(answer.hasResultSet(), 0);
}

TEST_F(ConnectionTest, RejectedStatementFailsAndStillAdvancesTheCounter) {
    connectShared(connection);
    OutputCapture capture;
    // The server rejects this statement, yet the counter still advances to 1 and commandSucceeded
    // answers 0.
    SybaseResultSet rejected = connection.execute("select * from no_such_table");
    capture.finish();
    EXPECT_EQ(connection.getCommandIndex(), 1);
    EXPECT_EQ(rejected.commandSucceeded(), 0);
    // Any result set the rejected batch reports must yield no rows.
    while (rejected.hasResultSet() == 1) {
        EXPECT_EQ(rejected.next(), 0);
    }
    EXPECT_NE(capture.err().find("DB-Library error:"), std::string::npos) << capture.err();

    // The connection stays usable: the next batch becomes command 2 and returns its value.
    SybaseResultSet after = run(connection, "select 3");
    EXPECT_EQ(connection.getCommandIndex(), 2);
    ASSERT_EQ(after.hasResultSet(), 1);
    ASSERT_EQ(after.next(), 1);
    EXPECT_EQ(after.getLongValue(1), 3);
}

TEST_F(ConnectionTest, TimeOutEndsAStalledBatch) {
    // The server holds each answer back for 2500 ms while the client timeout is 1 second.
    LocalRepoServer slow(withArgs({"--delay-ms", "2500"}));
    ASSERT_EQ(connection.connect(slow.address(), slow.user(), slow.password()), 1);
    ASSERT_EQ(connection.settimeout(1), 0);
    OutputCapture capture;
    const auto start = std::chrono::steady_clock::now();
    SybaseResultSet stalled = connection.execute("select 1");
    // guard caps both loops at 100 steps so a timeout that never ends them fails the test instead
    // of hanging it.
    int guard = 0;
    while (stalled.hasResultSet() == 1 && ++guard < 100) {
        while (stalled.next() == 1 && ++guard < 100) {
        }
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    capture.finish();
    EXPECT_EQ(stalled.commandSucceeded(), 0);
    EXPECT_LT(guard, 100);
    // Finishing under 2400 ms, before the server's 2500 ms delay, shows the timeout ended the
    // batch rather than the answer arriving.
    EXPECT_LT(waited, std::chrono::milliseconds(2400));
    EXPECT_NE(capture.err().find("DB-Library error:"), std::string::npos) << capture.err();
    EXPECT_EQ(connection.getCommandIndex(), 1);
}

TEST_F(ConnectionTest, SettimeoutWorksBeforeTheFirstLogin) {
    // settimeout answers 0 for each value, including 0, before any login; it moves the state to
    // Initialized without connecting, and the later login and batch work as usual.
    for (const int seconds : {60, 1, 0}) {
        EXPECT_EQ(connection.settimeout(seconds), 0) << seconds;
    }
    EXPECT_EQ(connection.getCommandIndex(), SybaseConnection::Initialized);
    EXPECT_EQ(connection.isConnected(), 0);
    connectShared(connection);
    SybaseResultSet answer = run(connection, "select 6");
    ASSERT_EQ(answer.hasResultSet(), 1);
    ASSERT_EQ(answer.next(), 1);
    EXPECT_EQ(answer.getLongValue(1), 6);
}

TEST_F(ConnectionTest, ConnectionClosedMidResultEndsEveryLoop) {
    // This server closes the connection after sending 2 rows, so countingSelect(10) is cut short.
    LocalRepoServer closing(withArgs({"--close-after-rows", "2"}));
    ASSERT_EQ(connection.connect(closing.address(), closing.user(), closing.password()), 1);
    OutputCapture capture;
    SybaseResultSet cut = connection.execute(countingSelect(10));
    int rows = 0;
    ASSERT_EQ(cut.hasResultSet(), 1);
    // rows < 50 bounds the loop in case next never stops answering 1.
    while (cut.next() == 1 && rows < 50) {
        ++rows;
    }
    // Read right after the rows stop, so the value shows whether a cut result looks complete
    // before anything else runs.
    const int completeAfterRows = cut.commandSucceeded();
    EXPECT_EQ(cut.hasResultSet(), 0);
    cut.releaseResults();
    // On the closed connection a new batch gets no result set and no row, and executeAndDisplay
    // reports "Command failed." on stdout.
    SybaseResultSet after = connection.execute("select 1");
    EXPECT_EQ(after.hasResultSet(), 0);
    EXPECT_EQ(after.next(), 0);
    after.releaseResults();
    SybUtils::executeAndDisplay(connection, "select 2");
    capture.finish();
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(completeAfterRows, 0) << "a cut result must not look complete";
    EXPECT_EQ(after.commandSucceeded(), 0);
    EXPECT_NE(capture.err().find("DB-Library error:"), std::string::npos) << capture.err();
    EXPECT_NE(capture.out().find("Command failed.\n"), std::string::npos) << capture.out();
}

}  // namespace
