/*
 * Checks that each SybaseStatus constructor fills only its own fields and leaves the other form's
 * fields at zero or empty, and that the accessors read whichever form was built. It also checks
 * that DefaultMessageListener writes its reports to standard error and nothing to standard output.
 * The listener tests walk tables of cases, each run under a fresh OutputCapture with the
 * process-wide verbose switch set for that case. The fixture turns the switch off after each test,
 * so later tests start quiet.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "sybconnection.h"

namespace {

// The status constructors and listener methods take char* rather than const char*, so literals are
// cast to fit; nothing here writes through the result.
char* text(const char* literal) {
    return const_cast<char*>(literal);
}

TEST(SybaseStatus, LibraryErrorFormFillsOnlyItsFields) {
    // Five-argument form: DB-Library severity, DB-Library error number, operating-system error
    // number, then the DB-Library text and the operating-system text.
    const SybaseStatus status(9, 20009, 111, text("Unable to connect"), text("Connection refused"));
    EXPECT_EQ(status.dbLibSeverity, 9);
    EXPECT_EQ(status.dberr, 20009);
    EXPECT_EQ(status.oserr, 111);
    EXPECT_EQ(status.dberrstr, "Unable to connect");
    EXPECT_EQ(status.oserrstr, "Connection refused");
    EXPECT_EQ(status.msgno, 0);
    EXPECT_EQ(status.msgstate, 0);
    EXPECT_EQ(status.srvSeverity, 0);
    EXPECT_EQ(status.line, 0);
    EXPECT_EQ(status.msgtext, "");
    EXPECT_EQ(status.srvname, "");
    EXPECT_EQ(status.procname, "");

    // With isServerError 0, errorMessage, severity and errorCode come from the DB-Library fields
    // (9 and 20009), and serverName is empty because no server fields were set.
    EXPECT_EQ(status.isServerError(), 0);
    EXPECT_STREQ(status.errorMessage(), "Unable to connect");
    EXPECT_EQ(status.severity(), 9);
    EXPECT_EQ(status.errorCode(), 20009);
    EXPECT_STREQ(status.serverName(), "");
}

TEST(SybaseStatus, ServerMessageFormFillsOnlyItsFields) {
    // Seven-argument form: message number, state, server severity, message text, server name,
    // procedure name, line.
    const SybaseStatus status(2812L, 5, 16, text("Stored procedure not found"), text("REPO"),
                              text("sp_x"), 3);
    EXPECT_EQ(status.msgno, 2812);
    EXPECT_EQ(status.msgstate, 5);
    EXPECT_EQ(status.srvSeverity, 16);
    EXPECT_EQ(status.msgtext, "Stored procedure not found");
    EXPECT_EQ(status.srvname, "REPO");
    EXPECT_EQ(status.procname, "sp_x");
    EXPECT_EQ(status.line, 3);
    EXPECT_EQ(status.dbLibSeverity, 0);
    EXPECT_EQ(status.dberr, 0);
    EXPECT_EQ(status.oserr, 0);
    EXPECT_EQ(status.dberrstr, "");
    EXPECT_EQ(status.oserrstr, "");

    // Here the accessors switch to the server fields: severity 16 comes from srvSeverity and
    // errorCode 2812 from msgno.
    EXPECT_EQ(status.isServerError(), 1);
    EXPECT_STREQ(status.errorMessage(), "Stored procedure not found");
    EXPECT_EQ(status.severity(), 16);
    EXPECT_EQ(status.errorCode(), 2812);
    EXPECT_STREQ(status.serverName(), "REPO");

    // The copy must carry the string fields and the line number along with the rest.
    const SybaseStatus copy = status;
    EXPECT_EQ(copy.msgtext, status.msgtext);
    EXPECT_EQ(copy.line, 3);
}

// Null texts are stored as empty strings. A server message whose numbers are all 0 still reports
// isServerError 1, so the flag follows the constructor used, not the field values.
TEST(SybaseStatus, NullTextsBecomeEmpty) {
    const SybaseStatus error(1, 20001, -1, nullptr, nullptr);
    EXPECT_EQ(error.dberrstr, "");
    EXPECT_EQ(error.oserrstr, "");
    const SybaseStatus message(0L, 0, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(message.msgtext, "");
    EXPECT_EQ(message.srvname, "");
    EXPECT_EQ(message.procname, "");
    EXPECT_EQ(message.isServerError(), 1);
}

// The default listener's reports, with the verbose switch forced for the test.
class DefaultListenerTest : public testing::Test {
protected:
    // The verbose switch is process-wide, so leaving it on would make later tests in the same
    // binary print server messages.
    void TearDown() override { SybUtils::setVerbose(false); }
    DefaultMessageListener listener;
};

// The error report is written whatever the verbose switch says. In these cases only oserr -1
// leaves out the operating-system part; 0, 5 and 111 all add it.
TEST_F(DefaultListenerTest, ErrorReportAddsTheSystemPartOnlyWithAnOsError) {
    struct Case {
        const char* name;
        bool verbose;
        int oserr;
        char* dberrstr;
        char* oserrstr;
        std::string expected;
    };
    // Trace of the "OS error number 0" case: oserr 0 adds the second heading, and the null
    // operating-system text leaves nothing after its tab, giving "Operating-system error:\n\t\n".
    const std::vector<Case> cases = {
        {"no OS error", false, -1, text("Login incorrect."), text("ignored"),
         "DB-Library error:\n\tLogin incorrect.\n"},
        {"written when verbose too", true, -1, text("Login incorrect."), nullptr,
         "DB-Library error:\n\tLogin incorrect.\n"},
        {"OS error", false, 111, text("Unable to connect"), text("Connection refused"),
         "DB-Library error:\n\tUnable to connect\nOperating-system error:\n\tConnection refused\n"},
        {"OS error number 0 is still an OS error", false, 0, text("Read failed"), nullptr,
         "DB-Library error:\n\tRead failed\nOperating-system error:\n\t\n"},
        {"null texts write nothing", false, 5, nullptr, nullptr,
         "DB-Library error:\n\t\nOperating-system error:\n\t\n"},
    };
    for (const Case& c : cases) {
        SybUtils::setVerbose(c.verbose);
        // Capture starts before the call and is finished before either stream is read, so each
        // case sees only its own output.
        OutputCapture capture;
        listener.errorMessage(9, 20000, c.oserr, c.dberrstr, c.oserrstr);
        capture.finish();
        EXPECT_EQ(capture.err(), c.expected) << c.name;
        EXPECT_EQ(capture.out(), "") << c.name;
    }
}

TEST_F(DefaultListenerTest, ServerMessageIsWrittenOnlyWhenVerbose) {
    struct Case {
        const char* name;
        bool verbose;
        char* srvname;
        char* procname;
        int line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"quiet", false, text("REPO"), text("p"), 4, ""},
        {"bare", true, text(""), text(""), 0, "Msg 208, Level 16, State 1\n\n\tno such table\n"},
        {"null names", true, nullptr, nullptr, -2,
         "Msg 208, Level 16, State 1\n\n\tno such table\n"},
        {"server and line", true, text("REPO"), text(""), 12,
         "Msg 208, Level 16, State 1\nServer 'REPO', Line 12\n\tno such table\n"},
        {"all parts", true, text("REPO"), text("sp_kw"), 3,
         "Msg 208, Level 16, State 1\nServer 'REPO', Procedure 'sp_kw', Line 3\n\tno such table\n"},
        {"procedure only", true, nullptr, text("sp_kw"), 0,
         "Msg 208, Level 16, State 1\nProcedure 'sp_kw', \n\tno such table\n"},
    };
    for (const Case& c : cases) {
        SybUtils::setVerbose(c.verbose);
        OutputCapture capture;
        // The argument order is number 208, state 1, severity 16, which the header prints as "Msg
        // 208, Level 16, State 1".
        listener.infoMessage(208, 1, 16, text("no such table"), c.srvname, c.procname, c.line);
        capture.finish();
        EXPECT_EQ(capture.err(), c.expected) << c.name;
        EXPECT_EQ(capture.out(), "") << c.name;
    }
    SybUtils::setVerbose(true);
    OutputCapture capture;
    // A negative message number is printed as is, and a null text gives an empty line after the
    // tab.
    listener.infoMessage(-7, 0, 0, nullptr, nullptr, nullptr, 0);
    capture.finish();
    EXPECT_EQ(capture.err(), "Msg -7, Level 0, State 0\n\n\t\n");
}

}  // namespace
