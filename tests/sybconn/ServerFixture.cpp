/*
 * Holds shared helpers for the server tests. The fixture resets the library's process-wide
 * settings in SetUp and again in TearDown, so one test's changes cannot leak into the next:
 * verbosity, listener, handler, DEBUG_SQL and recorded statuses. It also offers login and
 * statement helpers, a listener and a handler that record statuses, and builders for server
 * options and counting queries.
 */
#include "ServerFixture.h"

#include <cstdlib>

#include "SharedEnvironment.h"

testsupport::LocalRepoServer& sharedServer() { return testsupport::sharedRepoServer(); }

void ServerTest::SetUp() {
    unsetenv("DEBUG_SQL");
    SybUtils::setVerbose(false);
    SybaseConnection::setMessageListener(nullptr);
    SybaseConnection::setErrorHandler(nullptr);
    handledStatuses().clear();
}

void ServerTest::TearDown() {
    connection.disconnect();
    unsetenv("DEBUG_SQL");
    SybUtils::setVerbose(false);
    SybaseConnection::setMessageListener(nullptr);
    SybaseConnection::setErrorHandler(nullptr);
    connection.settimeout(0);
}

void ServerTest::connectShared(SybaseConnection& target) {
    const testsupport::LocalRepoServer& server = sharedServer();
    // ASSERT_EQ inside a helper returns only from this function, so the calling test goes on after
    // a failed login.
    ASSERT_EQ(target.connect(server.address(), server.user(), server.password()), 1)
        << "login to " << server.address();
}

SybaseResultSet ServerTest::run(SybaseConnection& target, const std::string& sql) {
    // The result is returned even when the command failed, so the caller can still inspect it.
    SybaseResultSet result = target.execute(sql);
    EXPECT_EQ(result.commandSucceeded(), 1) << sql;
    return result;
}

void RecordingListener::errorMessage(int severity, int dberr, int oserr, char* dberrstr,
                                     char* oserrstr) {
    // Each callback copies its arguments into a SybaseStatus, errors and server messages into
    // separate vectors.
    errors.emplace_back(severity, dberr, oserr, dberrstr, oserrstr);
}

void RecordingListener::infoMessage(int msgno, int msgstate, int severity, char* msgtext,
                                    char* srvname, char* procname, int line) {
    messages.emplace_back(static_cast<long>(msgno), msgstate, severity, msgtext, srvname,
                          procname, line);
}

std::vector<SybaseStatus>& handledStatuses() {
    // A function-local static, so it exists before the first handler call and lasts for the whole
    // process.
    static std::vector<SybaseStatus> statuses;
    return statuses;
}

void recordStatus(const SybaseStatus& status) {
    handledStatuses().push_back(status);
}

testsupport::ServerOptions withArgs(const std::vector<std::string>& args) {
    testsupport::ServerOptions options;
    options.extraArgs = args;
    return options;
}

std::string countingSelect(int count) {
    // The recursive query starts at 1 and adds one while x < count; for example, count 3 gives
    // rows 1, 2 and 3, and any count below 2 still gives the single row 1.
    return "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
           std::to_string(count) + ") select x from c";
}
