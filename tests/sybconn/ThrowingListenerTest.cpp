/*
 * Logs in to the shared test server with either a listener whose methods both throw or an error
 * handler that throws. The connection must still refuse a wrong password, accept the right one and
 * run a print batch. Each case installs its thrower through the static setters and clears the
 * other hook. With verbose on, the default listener's reports must still reach standard error: the
 * DB-Library error, the login failure and the printed message.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ServerFixture.h"

namespace {

// Throws from both operations, as a listener with a bug or a failed allocation would.
class ThrowingListener : public SybaseMessageListener {
public:
    void errorMessage(int, int, int, char*, char*) override {
        // Counted before throwing, so the test can tell the listener was really entered.
        ++calls;
        throw std::runtime_error("listener failed");
    }
    void infoMessage(int, int, int, char*, char*, char*, int) override {
        ++calls;
        throw std::runtime_error("listener failed");
    }
    int calls = 0;
};

void throwingHandler(const SybaseStatus&) {
    throw std::logic_error("handler failed");
}

class ThrowingListenerTest : public ServerTest {};

// An exception thrown into DB-Library's C code would end the process; the
// callbacks keep it and let the default listener report the event instead.
TEST_F(ThrowingListenerTest, CallbacksKeepTheExceptionAndTheReport) {
    const struct {
        const char* name;
        bool listener;
    } cases[] = {
        {"listener throws", true},
        {"error handler throws", false},
    };
    const testsupport::LocalRepoServer& server = sharedServer();
    for (const auto& c : cases) {
        ThrowingListener listener;
        // Only one hook throws per case; the other is reset to null so it cannot hide which one is
        // being tested.
        SybaseConnection::setMessageListener(c.listener ? &listener : nullptr);
        SybaseConnection::setErrorHandler(c.listener ? nullptr : throwingHandler);
        // Verbose makes the default listener write the server message from the print batch, which
        // the last check looks for.
        SybUtils::setVerbose(true);

        OutputCapture capture;
        const int refused = connection.connect(server.address(), server.user(), "wrong-Pw");
        const int accepted = connection.connect(server.address(), server.user(), server.password());
        SybaseResultSet printed = connection.execute("print 'a message for the listener'");
        const int succeeded = printed.commandSucceeded();
        capture.finish();

        EXPECT_EQ(refused, 0) << c.name;
        EXPECT_EQ(accepted, 1) << c.name;
        EXPECT_EQ(succeeded, 1) << c.name;
        if (c.listener) {
            // More than two calls across the refused login, the accepted login and the print batch
            // show that the listener kept being used after its first exception.
            EXPECT_GT(listener.calls, 2) << c.name;
        }
        EXPECT_NE(capture.err().find("DB-Library error:\n\t"), std::string::npos) << c.name << capture.err();
        EXPECT_NE(capture.err().find("Login failed for user"), std::string::npos) << c.name << capture.err();
        EXPECT_NE(capture.err().find("\n\ta message for the listener\n"), std::string::npos)
            << c.name << capture.err();
        connection.disconnect();
    }
}

}  // namespace
