/*
 * Runs the velloc binary with a temporary home whose .dbrc either points at a server that never
 * answers or carries a login field that is too long. Each case checks for exit status 255, the
 * fixed failure text on standard output and the error lines, and makes sure the password appears
 * in neither stream. listWith writes the credentials and launches the run. The SilentServer's
 * accepted count shows how many connections the client opened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "CliSupport.h"
#include "ProcessRunner.h"
#include "SilentServer.h"

namespace {

using clitest::runVelloc;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SilentServer;
using testsupport::TempDir;

// A distinctive password, so that any leak into the output can be found by a plain substring
// search.
const std::string PASSWORD = "Pw-never-shown";
// The exact standard output expected whenever the listing of P1 cannot reach the database.
const std::string FAILED_LISTING = "Could not get header from the database\n Processing of P1 failed \n";

// Counts overlapping matches, because each search restarts one character after the last match:
// "aa" in "aaa" counts 2.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
    return count;
}

class ClientBoundsTest : public ::testing::Test {
protected:
    // Writes a one-line .dbrc holding the server, "kwdb", the user, the password and "test", then
    // lists P1 through alias "test" with that home.
    ProcessResult listWith(const std::string& server, const std::string& user, const std::string& password) {
        const std::string dbrc = home_.file(".dbrc");
        testsupport::writeFile(dbrc, server + " kwdb " + user + " " + password + " test\n");
        // Gives the file owner-only mode; the chmod result is not checked.
        chmod(dbrc.c_str(), 0600);
        ProcessOptions options;
        // Removes TDSVER from the child's environment so that an inherited value cannot change how
        // the client logs in.
        options.unsetEnv = {"TDSVER"};
        // Three login attempts and their pauses; a hang is killed here.
        options.timeoutSec = 150;
        return runVelloc({"-o", "P1", "-s", "test"}, home_.path(), options);
    }

    // Each test gets a fresh temporary home, so one case's .dbrc never leaks into another.
    TempDir home_;
};

TEST_F(ClientBoundsTest, ServerThatNeverAnswersEndsTheRunAfterThreeTimedOutLogins) {
    SilentServer silent;
    const ProcessResult r = listWith(silent.address(), "reader", PASSWORD);
    EXPECT_EQ(r.exitStatus, 255) << r.err;
    EXPECT_EQ(r.out, FAILED_LISTING);
    EXPECT_EQ(occurrences(r.err, "DB-Library error:\n\tAdaptive Server connection failed"), 3u) << r.err;
    EXPECT_NE(r.err.find("Could not acquire connection\n"), std::string::npos) << r.err;
    // Three accepted connections match the three timed-out logins counted above.
    EXPECT_EQ(silent.accepted(), 3);
    EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
    EXPECT_EQ(r.err.find(PASSWORD), std::string::npos);
}

TEST_F(ClientBoundsTest, FieldTooLongForALoginFailsAtOnceWithItsOwnMessage) {
    SilentServer silent;
    // 300 host characters plus ":5000" make 305, past the 259 that the message names.
    const std::string longHost = std::string(300, 'h') + ":5000";
    const std::string longUser(129, 'u');
    // Keeps the PASSWORD prefix so that the leak checks below would still catch an echo of the
    // long password.
    const std::string longPassword = PASSWORD + std::string(129, 'p');
    const struct {
        const char* name;
        std::string server, user, password, message;
    } cases[] = {
        {"server name", longHost, "reader", PASSWORD, "The database server name is longer than 259 characters"},
        {"user name", silent.address(), longUser, PASSWORD,
         "The database user name is longer than the 128 bytes a DB-Library login holds"},
        {"password", silent.address(), "reader", longPassword,
         "The database password is longer than the 128 bytes a DB-Library login holds"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = listWith(c.server, c.user, c.password);
        EXPECT_EQ(r.exitStatus, 255) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, FAILED_LISTING) << c.name;
        // Position 0 means the bound message is the first thing on standard error and is followed
        // at once by the connection failure line.
        EXPECT_EQ(r.err.find(c.message + "\nCould not acquire connection\n"), 0u) << c.name << "\n" << r.err;
        // The absence of any DB-Library error shows that the check ran before a login was
        // attempted.
        EXPECT_EQ(r.err.find("DB-Library error"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find(PASSWORD), std::string::npos) << c.name;
        EXPECT_EQ(r.out.find(PASSWORD), std::string::npos) << c.name;
    }
    // All three cases share this one server, so a count of zero covers every case.
    EXPECT_EQ(silent.accepted(), 0) << "no login may be tried";
}

}  // namespace
