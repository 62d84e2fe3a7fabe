/*
 * Checks the text SybUtils::executeAndDisplay prints for result sets, rows, column kinds and
 * failed commands, by capturing the process's output around each call.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ServerFixture.h"

namespace {

class ExecuteAndDisplayTest : public ServerTest {
protected:
    // Returns what was printed on standard output and fails the test if anything went to standard
    // error.
    std::string display(const std::string& statement) {
        OutputCapture capture;
        SybUtils::executeAndDisplay(connection, statement);
        capture.finish();
        EXPECT_EQ(capture.err(), "") << statement;
        return capture.out();
    }
};

TEST_F(ExecuteAndDisplayTest, PrintsEveryResultSetAndRow) {
    connectShared(connection);
    run(connection,
        "create table shown (d float, dt datetime, s varchar(10), e varchar(10), b bit, "
        "t tinyint, m money, n int)");
    run(connection,
        "insert into shown values (2.5, '2007-03-05 14:03:09', 'word  ', '   ', 1, 7, 1.25, NULL)");
    struct Case {
        const char* name;
        std::string statement;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one row of two columns", "select 5 as a, 'x' as bb",
         "Result Set 1\n\nRow 1:\n\n\ta : (Long) 5\n\tbb: (Text) x\nReturned 1 row(s).\n"},
        {"no rows", "select 1 as a where 1 = 0", "Result Set 1\nReturned 0 row(s).\n"},
        {"every column kind", "select * from shown",
         "Result Set 1\n\nRow 1:\n\n"
         "\td : (Dbl)  2.5\n"
         "\tdt: (Date) Mar  5 2007  2:03:09:000PM\n"
         "\ts : (Text) word\n"
         "\te : (Text) NULL\n"
         "\tb : (Bool) 1\n"
         "\tt : (Long) 7\n"
         "\tm : ???\n"
         "\tn : NULL\n"
         "Returned 1 row(s).\n"},
        {"two result sets, two rows", "select 1 as x union all select 2; select 0.5 as longname",
         "Result Set 1\n\nRow 1:\n\n\tx: (Long) 1\n\nRow 2:\n\n\tx: (Long) 2\nReturned 2 row(s).\n"
         "Result Set 2\n\nRow 1:\n\n\tlongname: (Dbl)  0.5\nReturned 1 row(s).\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display(c.statement), c.expected) << c.name;
    }
}

TEST_F(ExecuteAndDisplayTest, FailedCommandSaysSo) {
    // Here connection was never logged in, so the command fails; a null statement and the
    // EmptyConnection fail with the same line.
    EXPECT_EQ(display("select 1"), "Command failed.\n");
    OutputCapture capture;
    // The cast gives nullptr the type const char*, so the char-pointer form receives a null
    // statement.
    SybUtils::executeAndDisplay(connection, static_cast<const char*>(nullptr));
    SybUtils::executeAndDisplay(SybUtils::EmptyConnection, "select 1");
    capture.finish();
    EXPECT_EQ(capture.out(), "Command failed.\nCommand failed.\n");
    EXPECT_EQ(SybUtils::EmptyConnection.isConnected(), 0);
}

TEST_F(ExecuteAndDisplayTest, CharPointerStatementMatchesString) {
    // Passes a literal rather than a std::string and expects the same layout as the cases above.
    connectShared(connection);
    OutputCapture capture;
    SybUtils::executeAndDisplay(connection, "select 'y' as v");
    capture.finish();
    EXPECT_EQ(capture.out(), "Result Set 1\n\nRow 1:\n\n\tv: (Text) y\nReturned 1 row(s).\n");
}

}  // namespace
