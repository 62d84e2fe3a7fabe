/*
 * Runs the probe program in a child process per case, because SYBDEBUG is read only once per
 * process and each case needs a fresh read. runProbe builds the argument list from the probe path
 * and the case's commands, and controls the child's environment. Each case compares the child's
 * exit status, its exact standard output and an empty standard error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRunner.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;

// DEBUG_SQL is always removed from the child's environment. SYBDEBUG is set to the given text, or
// removed when null, so an "unset" case cannot inherit a value from the test runner.
ProcessResult runProbe(const std::vector<std::string>& commands, const char* sybdebug) {
    std::vector<std::string> argv = {SYBCONN_PROBE};
    argv.insert(argv.end(), commands.begin(), commands.end());
    ProcessOptions options;
    options.timeoutSec = 30;
    options.unsetEnv = {"DEBUG_SQL"};
    if (sybdebug != nullptr) {
        options.setEnv["SYBDEBUG"] = sybdebug;
    } else {
        options.unsetEnv.push_back("SYBDEBUG");
    }
    return runProcess(argv, options);
}

// The cases show SYBDEBUG read as a leading integer after blanks, with verbose on only for a
// positive value. "12abc" reads as 12 and turns it on; "-3", "0", "yes" and the empty string leave
// it off. An explicit setverbose after the first read overrides the environment either way.
TEST(VerboseSwitch, FollowsSybdebugReadOnce) {
    struct Case {
        const char* name;
        const char* sybdebug;  // null: unset
        std::vector<std::string> commands;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unset", nullptr, {"verbose"}, "verbose=0\n"},
        {"one", "1", {"verbose"}, "verbose=1\n"},
        {"seven", "7", {"verbose"}, "verbose=1\n"},
        {"leading digits count", "12abc", {"verbose"}, "verbose=1\n"},
        {"leading blanks skipped", " 5", {"verbose"}, "verbose=1\n"},
        {"zero", "0", {"verbose"}, "verbose=0\n"},
        {"negative", "-3", {"verbose"}, "verbose=0\n"},
        {"a word", "yes", {"verbose"}, "verbose=0\n"},
        {"empty", "", {"verbose"}, "verbose=0\n"},
        {"set after the first read has no effect", nullptr,
         {"verbose", "setenv", "SYBDEBUG", "1", "verbose"}, "verbose=0\nverbose=0\n"},
        {"switched off after the read", "1", {"verbose", "setverbose", "0", "verbose"},
         "verbose=1\nverbose=0\n"},
        {"switched on over zero", "0", {"verbose", "setverbose", "1", "verbose"},
         "verbose=0\nverbose=1\n"},
        // While the switch is on, the environment is not consulted yet; switching
        // it off lets the next call read SYBDEBUG after all.
        {"read deferred by an early switch-on", "4",
         {"setverbose", "1", "verbose", "setverbose", "0", "verbose"},
         "verbose=1\nverbose=1\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runProbe(c.commands, c.sybdebug);
        EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.expected) << c.name;
        // Nothing may go to standard error, even when the traces are on.
        EXPECT_EQ(result.err, "") << c.name;
    }
}

// A null user, password or server makes connect answer 0 at once. The explanatory line appears
// only with SYBDEBUG set, and it goes to standard output ahead of the probe's own answer, since
// standard error must stay empty.
TEST(VerboseSwitch, NullArgumentIsReportedOnlyWhenVerbose) {
    const std::string missing = "SybaseConnection missing one of user, password or server name.\n";
    struct Case {
        const char* name;
        const char* sybdebug;
        std::vector<std::string> commands;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"quiet", nullptr, {"connect", "127.0.0.1:1", "(null)", "pw"}, "connect=0\n"},
        {"null user", "1", {"connect", "127.0.0.1:1", "(null)", "pw"}, missing + "connect=0\n"},
        {"null password", "1", {"connect", "127.0.0.1:1", "u", "(null)"}, missing + "connect=0\n"},
        {"null server", "1", {"connect", "(null)", "u", "pw"}, missing + "connect=0\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runProbe(c.commands, c.sybdebug);
        EXPECT_EQ(result.exitStatus, 0) << c.name;
        EXPECT_EQ(result.out, c.expected) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

// DB-Library keeps the time-out in a context that only its initialisation creates;
// a process that sets the time-out first must not crash.
TEST(ProcessWideState, TimeOutBeforeAnyLogin) {
    // Both calls answer 0, and the child must exit normally with nothing on standard error.
    const ProcessResult result = runProbe({"settimeout", "60", "settimeout", "0"}, nullptr);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "settimeout=0\nsettimeout=0\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
