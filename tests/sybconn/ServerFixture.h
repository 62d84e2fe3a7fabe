#ifndef SYBCONN_TEST_SERVERFIXTURE_H
#define SYBCONN_TEST_SERVERFIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalRepoServer.h"
#include "sybconnection.h"

// The repository server shared by every test of this executable; started at
// first use and stopped when the process ends.
testsupport::LocalRepoServer& sharedServer();

// Every server test starts from a quiet library with no handler, no listener
// and no time-out, and leaves it so, whatever the test changed.
class ServerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs `connection` in to the shared server, failing the test if it cannot.
    void connectShared(SybaseConnection& connection);
    // Sends the statement on the connected `connection` and asserts success.
    SybaseResultSet run(SybaseConnection& connection, const std::string& sql);

    SybaseConnection connection;
};

// Keeps what the callbacks hand to a listener, in arrival order.
class RecordingListener : public SybaseMessageListener {
public:
    void errorMessage(int severity, int dberr, int oserr, char* dberrstr,
                      char* oserrstr) override;
    void infoMessage(int msgno, int msgstate, int severity, char* msgtext, char* srvname,
                     char* procname, int line) override;

    std::vector<SybaseStatus> errors;
    std::vector<SybaseStatus> messages;
};

// An error handler for SybaseConnection::setErrorHandler that keeps what it gets.
std::vector<SybaseStatus>& handledStatuses();
void recordStatus(const SybaseStatus& status);

// Server options with these fault switches and the default login.
testsupport::ServerOptions withArgs(const std::vector<std::string>& args);

// A batch producing `count` rows with the single column x = 1..count.
std::string countingSelect(int count);

#endif
