/*
 * Checks that logins are bounded. A server that accepts but never answers must make the login fail
 * within the login time-out. Over-long user names or passwords must be refused before any
 * connection. loginFieldProblem must describe the offending field without echoing its value. The
 * first test runs the probe program as a child process so a hang can be cut off, while the others
 * call SybaseConnection in this process and capture its output.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ProcessRunner.h"
#include "ServerFixture.h"
#include "SilentServer.h"

namespace {

using testsupport::LocalRepoServer;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::ServerOptions;
using testsupport::SilentServer;

class LoginBoundsTest : public ServerTest {};

TEST_F(LoginBoundsTest, ServerThatNeverAnswersFailsTheLoginInItsTimeOut) {
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"version fixed by the library", {}},
        {"version chosen through TDSVER", {{"TDSVER", "7.4"}}},
    };
    // Each case gets a fresh SilentServer, so accepted() counts only that case's connection
    // attempts.
    for (const auto& c : cases) {
        SilentServer silent;
        ProcessOptions options;
        options.setEnv = c.env;
        // The debug variables are removed so the child's stderr holds only the error text checked
        // below; TDSVER is also dropped when the case wants the library's own version.
        options.unsetEnv = {"DEBUG_SQL", "SYBDEBUG"};
        if (c.env.empty()) options.unsetEnv.push_back("TDSVER");
        // Without a bound the probe would wait until it is killed.
        options.timeoutSec = 40;
        // The probe sets a 2-second login time and then connects; the expected stdout shows both
        // calls returning 0.
        const ProcessResult r = runProcess(
            {SYBCONN_PROBE, "setlogintime", "2", "connect", silent.address(), "reader", "Pw-never-shown"},
            options);
        EXPECT_EQ(r.exitStatus, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "setlogintime=0\nconnect=0\n") << c.name;
        EXPECT_NE(r.err.find("DB-Library error:\n\tAdaptive Server connection failed"), std::string::npos)
            << c.name << "\n" << r.err;
        // The password is a marker string, so its absence from stderr shows the failure report
        // does not print it.
        EXPECT_EQ(r.err.find("Pw-never-shown"), std::string::npos) << c.name;
        // Exactly one accepted connection shows the login was tried once.
        EXPECT_EQ(silent.accepted(), 1) << c.name;
    }
}

TEST_F(LoginBoundsTest, FieldTooLongForTheLoginFailsBeforeAnyConnection) {
    // longest sits exactly at the limit and tooLong one byte over it, so the boundary is checked
    // from both sides.
    const std::string longest(SybaseConnection::MaxLoginFieldLength, 'k');
    const std::string tooLong = longest + "k";
    const struct {
        const char* name;
        std::string user, password;
    } cases[] = {
        {"user name", tooLong, "Pw-never-shown"},
        {"password", "reader", tooLong + "Pw-never-shown"},
    };
    for (const auto& c : cases) {
        SilentServer silent;
        OutputCapture capture;
        const int answer = connection.connect(silent.address(), c.user, c.password);
        capture.finish();
        EXPECT_EQ(answer, 0) << c.name;
        EXPECT_EQ(connection.isConnected(), 0) << c.name;
        // Zero accepted connections shows the length check runs before any connection is made.
        EXPECT_EQ(silent.accepted(), 0) << c.name << ": no login may be tried";
        // The library's report is expected to end with an operating-system error reading Success.
        EXPECT_EQ(capture.err(), "DB-Library error:\n\tName too long for LOGINREC field\n"
                                 "Operating-system error:\n\tSuccess\n")
            << c.name;
        EXPECT_EQ(capture.out().find("Pw-never-shown"), std::string::npos) << c.name;
    }

    // The longest fields DB-Library holds still make a login.
    ServerOptions longLogin;
    longLogin.user = longest;
    longLogin.password = std::string(SybaseConnection::MaxLoginFieldLength, 'p');
    // A server whose own login uses fields of exactly the maximum length must still accept the
    // login, so the limit is inclusive.
    LocalRepoServer server(longLogin);
    EXPECT_EQ(connection.connect(server.address(), server.user(), server.password()), 1);
}

TEST(LoginFieldProblemTest, NamesTheFieldAndItsLimitButNeverItsValue) {
    const std::string fine = "Fine-0";
    const std::string longest(SybaseConnection::MaxLoginFieldLength, 'x');
    const std::string tooLong = longest + "y";
    const std::string longestServer(SybaseConnection::MaxServerNameLength, 's');
    const struct {
        const char* name;
        std::string server, user, password;
        std::string problem;  // empty: the login can be made
    } cases[] = {
        {"ordinary", "dbhost:5000", fine, fine, ""},
        {"longest of each", longestServer, longest, longest, ""},
        {"server name", longestServer + "s", fine, fine, "The database server name is longer than 259 characters"},
        {"user name", "SRV", tooLong, fine,
         "The database user name is longer than the 128 bytes a DB-Library login holds"},
        {"password", "SRV", fine, tooLong,
         "The database password is longer than the 128 bytes a DB-Library login holds"},
    };
    for (const auto& c : cases) {
        // Each expected problem text names the field and a limit but contains none of the rejected
        // value.
        EXPECT_EQ(SybaseConnection::loginFieldProblem(c.server, c.user, c.password), c.problem) << c.name;
    }
}

}  // namespace
