/*
 * Checks the connection's verbose traces in three ways. In-process, OutputCapture compares exact
 * standard output for a login, a refused null argument, and a statement whose results are
 * released. In probe child processes, it checks that neither the right nor a wrong password
 * appears in any output. From DB-Library's protocol trace file, it checks that pending rows are
 * discarded only before the second and later batches of a session. ServerTest supplies the
 * connection and the shared server.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ProcessRunner.h"
#include "ServerFixture.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;

class VerboseTraceTest : public ServerTest {};

TEST_F(VerboseTraceTest, TracesConnectionAndRelease) {
    const testsupport::LocalRepoServer& server = sharedServer();
    // The connecting line names the address and user only, which is what lets the password stay
    // out of it.
    const std::string connecting =
        "SybaseConnection Connecting to " + server.address() + " as user: " + server.user() + "\n";
    struct Case {
        const char* name;
        std::function<void(SybaseConnection&)> action;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"login", [&](SybaseConnection& c) { c.connect(server.address(), server.user(), server.password()); },
         connecting},
        {"missing argument", [](SybaseConnection& c) { c.connect("x", nullptr, "y"); },
         "SybaseConnection missing one of user, password or server name.\n"},
        {"statement and release", [](SybaseConnection& c) {
             SybaseResultSet r = c.execute("select 1 union all select 2");
             r.releaseResults();
         },
         "DEBUG_SQL: select 1 union all select 2\nReleasing pending results.\n"
         "Released 2 row(s) from 2 result set(s).\n"},
    };
    for (const Case& c : cases) {
        // Verbose is switched on only around the action and off again before the assertion, so a
        // failing case cannot leave later cases or tests verbose.
        SybUtils::setVerbose(true);
        OutputCapture capture;
        c.action(connection);
        capture.finish();
        SybUtils::setVerbose(false);
        EXPECT_EQ(capture.out(), c.expected) << c.name;
    }
}

// The password must not leak, whatever the library is asked to show.
TEST_F(VerboseTraceTest, PasswordNeverAppearsInAnyOutput) {
    const testsupport::LocalRepoServer& server = sharedServer();
    ProcessOptions options;
    options.timeoutSec = 60;
    options.setEnv["SYBDEBUG"] = "1";
    options.setEnv["DEBUG_SQL"] = "";
    // The wrong password makes the first login fail, so the refused attempt's error reports are
    // scanned for secrets as well as the successful one.
    const std::string wrongPassword = server.password() + "-wrong";
    const std::vector<std::string> argv = {
        SYBCONN_PROBE,
        "connect", server.address(), server.user(), wrongPassword,
        "connect", server.address(), server.user(), server.password(),
        "execute", "select name from sqlite_master",
        "release",
        "display", "select 'shown' as v",
        "execute", "select * from no_such_table",
        "disconnect"};
    const ProcessResult result = runProcess(argv, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string& secret : {server.password(), wrongPassword}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
    const std::string connecting =
        "SybaseConnection Connecting to " + server.address() + " as user: " + server.user() + "\n";
    // A position of 0 means standard output starts with exactly this sequence: the connecting line
    // and answer 0, the connecting line and answer 1, the SQL trace, success, then the start of
    // the release.
    EXPECT_EQ(result.out.find(connecting + "connect=0\n" + connecting + "connect=1\n"
                              "DEBUG_SQL: select name from sqlite_master\nsucceeded=1\n"
                              "Releasing pending results.\n"),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("DEBUG_SQL: select 'shown' as v\nResult Set 1\n"), std::string::npos)
        << result.out;
    // The refused login and the query on a missing table report through the default listener, so
    // at least one DB-Library error must reach standard error.
    EXPECT_NE(result.err.find("DB-Library error:\n\t"), std::string::npos) << result.err;
}

// DB-Library's own trace shows which calls the connection makes: the first batch
// after a login has nothing to discard, every later one discards first.
TEST_F(VerboseTraceTest, OnlyLaterBatchesDiscardPendingRowsFirst) {
    const testsupport::LocalRepoServer& server = sharedServer();
    testsupport::TempDir dir;
    ProcessOptions options;
    options.timeoutSec = 60;
    // TDSDUMP sends DB-Library's trace into a file in the temporary directory; the verbose
    // switches are removed so only that file is examined.
    options.setEnv["TDSDUMP"] = dir.file("tds.log");
    options.unsetEnv = {"SYBDEBUG", "DEBUG_SQL"};
    const ProcessResult result = runProcess(
        {SYBCONN_PROBE, "connect", server.address(), server.user(), server.password(),
         "execute", "select 'first'", "execute", "select 'second'", "execute", "select 'third'"},
        options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string trace = testsupport::readFile(dir.file("tds.log"));
    // Counts every "dbcanquery(" by searching again from one past the last hit. Three batches in
    // one session must give 2, one before each of the second and third.
    int discards = 0;
    for (size_t at = trace.find("dbcanquery("); at != std::string::npos;
         at = trace.find("dbcanquery(", at + 1)) {
        ++discards;
    }
    EXPECT_EQ(discards, 2) << trace;
    const size_t first = trace.find("select 'first'");
    const size_t second = trace.find("select 'second'");
    const size_t discard = trace.find("dbcanquery(");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // The first discard must fall after the first statement and before the second, so the first
    // batch after the login discarded nothing.
    EXPECT_LT(first, discard);
    EXPECT_LT(discard, second);
}

}  // namespace
