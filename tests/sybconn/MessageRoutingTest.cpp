/*
 * Checks where DB-Library errors and server messages go. A registered message listener gets them
 * first, else the error handler, else a default listener that prints on standard error. A
 * dedicated server rejects one statement with message 50123 at severity 16, and provoke() then
 * asks for a column that does not exist. Each run therefore yields one server message,
 * DB-Library's general server error beside it, and one pure library error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ServerFixture.h"

namespace {

using testsupport::LocalRepoServer;

// DB-Library's error beside every server error message, and its error for a
// column number out of range.
const int GENERAL_SERVER_ERROR = SYBESMSG;
const int COLUMN_OUT_OF_RANGE = SYBECNOR;

// Contains the --fail-statements text given to rejectingServer, so that server refuses it.
const char* const REJECTED_STATEMENT = "select 'refused by rule'";

// A function-local static, so the server starts on first use and serves every case and test after
// that.
LocalRepoServer& rejectingServer() {
    static LocalRepoServer server(withArgs({"--fail-statements", "refused by rule",
                                            "--fail-number", "50123", "--fail-severity", "16"}));
    return server;
}

class MessageRoutingTest : public ServerTest {
protected:
    // A server message (with DB-Library's 20018 beside it), then a pure library error.
    void provoke() {
        LocalRepoServer& server = rejectingServer();
        EXPECT_EQ(connection.connect(server.address(), server.user(), server.password()), 1);
        SybaseResultSet refused = connection.execute(REJECTED_STATEMENT);
        // The refused results are drained completely so the connection is free for the next
        // command.
        while (refused.hasResultSet() == 1) {
            while (refused.next() == 1) {
            }
        }
        SybaseResultSet fine = connection.execute("select 1");
        EXPECT_EQ(fine.commandSucceeded(), 1);
        EXPECT_EQ(fine.hasResultSet(), 1);
        // select 1 has a single column, so asking for column 9 raises DB-Library's
        // column-out-of-range error.
        EXPECT_EQ(fine.getColumnType(9), SybaseType::NotSupported);
    }
};

// Counts only library errors: entries with isServerError() are skipped, and dberr must match.
bool hasError(const std::vector<SybaseStatus>& statuses, int dberr) {
    for (const SybaseStatus& status : statuses) {
        if (!status.isServerError() && status.dberr == dberr) {
            return true;
        }
    }
    return false;
}

// Returns the first server message numbered 50123, or null when none arrived; the pointer points
// into statuses and is valid only while that vector is unchanged.
const SybaseStatus* findMessage(const std::vector<SybaseStatus>& statuses) {
    for (const SybaseStatus& status : statuses) {
        if (status.isServerError() && status.msgno == 50123) {
            return &status;
        }
    }
    return nullptr;
}

TEST_F(MessageRoutingTest, ListenerTakesPrecedenceThenHandlerThenDefault) {
    struct Case {
        const char* name;
        bool withHandler;
        bool withListener;
    };
    const std::vector<Case> cases = {
        {"listener only", false, true},
        {"default listener", false, false},
        {"handler and listener", true, true},
        {"handler only", true, false},
    };
    for (const Case& c : cases) {
        RecordingListener listener;
        // handledStatuses is process-wide, so it is cleared for each case.
        handledStatuses().clear();
        SybaseConnection::setErrorHandler(c.withHandler ? recordStatus : nullptr);
        SybaseConnection::setMessageListener(c.withListener ? &listener : nullptr);
        EXPECT_EQ(SybaseConnection::getMessageListener(), c.withListener ? &listener : nullptr);
        // Verbose is on in every case so the default listener also prints server messages; the
        // quiet test below shows the difference.
        SybUtils::setVerbose(true);
        OutputCapture capture;
        provoke();
        capture.finish();
        SybUtils::setVerbose(false);
        // The state is reset right after provoke, before any assertion, so the library never keeps
        // the loop's listener after the iteration destroys it or after an ASSERT returns early.
        SybaseConnection::setMessageListener(nullptr);
        SybaseConnection::setErrorHandler(nullptr);
        connection.disconnect();

        const std::string& err = capture.err();
        if (c.withListener) {
            // With a listener registered, it receives everything, and neither the handler nor
            // stderr sees anything.
            EXPECT_TRUE(hasError(listener.errors, GENERAL_SERVER_ERROR)) << c.name;
            EXPECT_TRUE(hasError(listener.errors, COLUMN_OUT_OF_RANGE)) << c.name;
            const SybaseStatus* message = findMessage(listener.messages);
            ASSERT_NE(message, nullptr) << c.name;
            EXPECT_EQ(message->srvSeverity, 16) << c.name;
            EXPECT_NE(message->msgtext, "") << c.name;
            EXPECT_TRUE(handledStatuses().empty()) << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else if (c.withHandler) {
            const std::vector<SybaseStatus>& handled = handledStatuses();
            // The handler is expected to get the server message and the column error, but not the
            // general server error that accompanies the message.
            EXPECT_FALSE(hasError(handled, GENERAL_SERVER_ERROR)) << c.name;
            EXPECT_TRUE(hasError(handled, COLUMN_OUT_OF_RANGE)) << c.name;
            const SybaseStatus* message = findMessage(handled);
            ASSERT_NE(message, nullptr) << c.name;
            EXPECT_EQ(message->severity(), 16) << c.name;
            EXPECT_EQ(message->errorCode(), 50123) << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            const std::string serverErrorReport =
                "Msg 50123, Level 16, State 1\nServer 'velloc-repo', Line 1\n"
                "\tThe statement was refused by this server.\n"
                "DB-Library error:\n\tGeneral SQL Server error: Check messages from the SQL Server\n"
                "DB-Library error:\n\t";
            // rfind(report, 0) == 0 is a starts-with test: stderr must open with the server's
            // message block, then the library's general server error, then the start of the next
            // library error.
            EXPECT_EQ(err.rfind(serverErrorReport, 0), 0u) << c.name << "\n" << err;
        }
    }
}

// Without setVerbose(true), the default listener drops the server message but still prints library
// errors.
TEST_F(MessageRoutingTest, QuietDefaultListenerStillReportsLibraryErrors) {
    OutputCapture capture;
    provoke();
    capture.finish();
    const std::string& err = capture.err();
    EXPECT_EQ(err.find("Msg 50123"), std::string::npos) << err;
    EXPECT_NE(err.find("DB-Library error:\n\t"), std::string::npos) << err;
}

}  // namespace
