/*
 * Tests keyword listing through the shared velloc environment and through per-test environments
 * whose server can be restarted with fault options. ListingTest seeds three products once per
 * suite. It then compares the whole standard output for option combinations, an unknown id, an id
 * holding a quote, the SQL echo and a 10000-row product. FaultyServerTest reseeds a fresh
 * environment in SetUp, and each case restarts that server with one fault. The statuses checked
 * are 0 for success, 1 for a useless product and 255 for a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "SharedEnvironment.h"
#include "VellocEnv.h"

namespace {

using clitest::VellocEnv;

// One product shared by the listing cases: a primary unit with the IRAF
// sources and one extension, stored out of order to show the sorting.
const char* const PRODUCT_ROWS =
    "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values"
    "('P1','XTENSION','IMAGE','C','extension',1,1),"
    "('P1','END','','C',NULL,1,4),"
    "('P1','NAXIS','0','I','',1,3),"
    "('P1','BITPIX','16','I','',1,2),"
    "('P1','SIMPLE','T','B','conforms',0,1),"
    "('P1','BITPIX','8','I','bits',0,2),"
    "('P1','NAXIS','0','I',NULL,0,3),"
    "('P1','OBJECT','NGC 1','C','target',0,4),"
    "('P1','UTC','3723.5','F','utc',0,5),"
    "('P1','HIERARCH QAV TEL AIRM START','1.2340','F','airmass',0,6),"
    "('P1','HIERARCH QAV INS GRAT ORDER','2','I','order',0,7),"
    "('P1','END',NULL,NULL,NULL,0,8),"
    "('P2','SIMPLE','T','B','',0,1),"
    "('P2','END','','C','',0,2),"
    "('a''b','SIMPLE','T','B','quoted id',0,1),"
    "('a''b','END','','C','',0,2)";

// Primary lines in kw_ind order, whatever the insert order; a NULL comment, as on NAXIS, prints as
// nothing after "/ ".
const std::string PRIMARY =
    "SIMPLE = T / conforms\n"
    "BITPIX = 8 / bits\n"
    "NAXIS = 0 / \n"
    "OBJECT = NGC 1 / target\n"
    "UTC = 3723.5 / utc\n"
    "HIERARCH QAV TEL AIRM START = 1.2340 / airmass\n"
    "HIERARCH QAV INS GRAT ORDER = 2 / order\n";
// Lines that -a adds. ORDER and AIRMASS repeat the HIERARCH values, and UTC 3723.5 seconds prints
// as 01:02:03.500 (3600 + 120 + 3.5).
const std::string IRAF =
    "ORDER = 2 / order\n"
    "AIRMASS = 1.2340 / airmass\n"
    "UT = 01:02:03.500 / UT at start\n";
// The primary END row has a NULL value and a NULL comment, and both print as empty text.
const std::string PRIMARY_END = "END =  / \n";
// Unit ext_id 1, whose rows are inserted with kw_ind 1, 4, 3, 2 but expected here in index order.
const std::string EXTENSION =
    "XTENSION = IMAGE / extension\n"
    "BITPIX = 16 / \n"
    "NAXIS = 0 / \n"
    "END =  / \n";

class ListingTest : public ::testing::Test {
protected:
    // Inserts the rows once for the whole suite, so every ListingTest case reads the same rows
    // from the shared environment.
    static void SetUpTestSuite() { env().server().execSql(PRODUCT_ROWS); }

    static VellocEnv& env() { return testsupport::sharedVellocEnv(); }
};

TEST_F(ListingTest, ListsRecordsInHeaderOrder) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"all units", {"-o", "P1"}, PRIMARY + PRIMARY_END + EXTENSION + "Operation succeeded\n"},
        {"IRAF lines before the primary END", {"-o", "P1", "-a"},
         PRIMARY + IRAF + PRIMARY_END + EXTENSION + "Operation succeeded\n"},
        {"primary only", {"-p", "-o", "P1"}, PRIMARY + PRIMARY_END + "Operation succeeded\n"},
        {"primary only with IRAF", {"-p", "-a", "-o", "P1"}, PRIMARY + IRAF + PRIMARY_END + "Operation succeeded\n"},
        {"no IRAF source", {"-a", "-o", "P2"}, "SIMPLE = T / \nEND =  / \nOperation succeeded\n"},
        {"id holding a quote", {"-o", "a'b"}, "SIMPLE = T / quoted id\nEND =  / \nOperation succeeded\n"},
    };
    for (const auto& c : cases) {
        const auto r = env().run(c.args);
        // Each case is a separate process, so the status and streams belong to that one
        // invocation.
        EXPECT_EQ(r.exitStatus, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST_F(ListingTest, UnknownProductIsUseless) {
    const auto r = env().run({"-o", "NOPE"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "processing of NOPE useless\n");
    // An unknown id ends with status 1 rather than 255, and its message goes to standard error.
    EXPECT_EQ(r.err, "No data available for NOPE in the database No substitution performed \n");
}

TEST_F(ListingTest, QuoteCannotEndTheLiteral) {
    // Were the quote not doubled, this id would select every product.
    const auto r = env().run({"-o", "x' or '1'='1"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    // The id comes back unchanged in the message, which shows it was matched as a single value.
    EXPECT_EQ(r.out, "processing of x' or '1'='1 useless\n");
}

TEST_F(ListingTest, EchoesTheStatementWithoutThePassword) {
    testsupport::ProcessOptions options;
    // DEBUG_SQL is set to an empty value, and the echo below is expected anyway. SYBDEBUG is set
    // alongside it to check that the password still stays out of both streams.
    options.setEnv = {{"DEBUG_SQL", ""}, {"SYBDEBUG", "1"}};
    auto r = env().run({"-o", "P2"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The echoed statement shows the doubled-quote literal and the ext_id,kw_ind ordering that
    // gives header order.
    EXPECT_NE(r.out.find("DEBUG_SQL: select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from "
                         "quor.keywords_repository where dp_id='P2' order by ext_id,kw_ind\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(env().server().password()), std::string::npos);
    EXPECT_EQ(r.err.find(env().server().password()), std::string::npos);
}

TEST_F(ListingTest, LargeProductIsListedWhole) {
    // Generates rows K1 to K10000 for product BIG in one statement, all in unit 0 with kw_ind
    // equal to i.
    std::string sql =
        "with recursive n(i) as (select 1 union all select i+1 from n where i<10000) "
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
        "select 'BIG', 'HIERARCH K' || i, i, 'I', 'c' || i, 0, i from n";
    env().server().execSql(sql);
    const auto r = env().run({"-o", "BIG"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    // 10000 keyword lines plus the "Operation succeeded" line.
    EXPECT_EQ(lines, 10001u);
    // The last keyword must come just before the success line, so nothing is lost at the end of a
    // long result.
    EXPECT_NE(r.out.find("\nHIERARCH K10000 = 10000 / c10000\nOperation succeeded\n"), std::string::npos);
}

// Servers that misbehave: each case restarts the server with a fault option.
class FaultyServerTest : public ::testing::Test {
protected:
    // Each test builds its own VellocEnv and reseeds it, so the fault options given to
    // restartServer stay with that test.
    void SetUp() override { env_.server().execSql(PRODUCT_ROWS); }
    VellocEnv env_;
};

TEST_F(FaultyServerTest, EveryLoginRefused) {
    // 1000 refusals is more than the client's three attempts, so every login fails.
    env_.restartServer({"--refuse-logins", "1000"});
    const auto r = env_.run({"-o", "P2"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "Could not get header from the database\n Processing of P2 failed \n");
    // FreeTDS reports a refused login with several DB-Library errors, the
    // first of which points at the server's refusal message: one per attempt.
    const std::string refusal = "DB-Library error:\n\tGeneral SQL Server error: Check messages from the SQL Server\n";
    size_t attempts = 0;
    // Counts overlapping matches the same way occurrences does in ClientBoundsTest.
    for (auto pos = r.err.find(refusal); pos != std::string::npos; pos = r.err.find(refusal, pos + 1)) ++attempts;
    EXPECT_EQ(attempts, 3u) << r.err;
    EXPECT_NE(r.err.find("Could not acquire connection\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(env_.server().password()), std::string::npos);
}

TEST_F(FaultyServerTest, ThirdLoginAccepted) {
    // Two refusals let the third attempt in, which shows the client makes a third try before
    // giving up.
    env_.restartServer({"--refuse-logins", "2"});
    const auto r = env_.run({"-o", "P2"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "SIMPLE = T / \nEND =  / \nOperation succeeded\n");
    EXPECT_EQ(r.err.find("Could not acquire connection"), std::string::npos);
}

TEST_F(FaultyServerTest, StatementRejected) {
    // The server answers any statement naming keywords_repository with the given error number.
    env_.restartServer({"--fail-statements", "keywords_repository", "--fail-number", "208"});
    const auto r = env_.run({"-o", "P2"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "Could not get header from the database\n Processing of P2 failed \n");
    // The failure message repeats the whole statement and is followed by the service-level
    // message.
    EXPECT_NE(r.err.find("Request select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from "
                         "quor.keywords_repository where dp_id='P2' order by ext_id,kw_ind failed\n"
                         "find keyword for dpId failed\n"),
              std::string::npos)
        << r.err;
}

TEST_F(FaultyServerTest, ConnectionLostMidResultIsAFailureNotAShortProduct) {
    // The server drops the connection after three of P1's twelve rows.
    env_.restartServer({"--close-after-rows", "3"});
    const auto r = env_.run({"-o", "P1"});
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    // Rows already received are not printed once the result breaks off.
    EXPECT_EQ(r.out.find("SIMPLE"), std::string::npos) << "no partial listing";
    EXPECT_NE(r.err.find("find keyword for dpId failed\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The request time-out is a minute, so this case takes one.
TEST_F(FaultyServerTest, StallingServerTimesOut) {
    // 62000 ms is just over the one-minute request time-out, so the client gives up before the
    // server answers.
    env_.restartServer({"--delay-ms", "62000"});
    testsupport::ProcessOptions options;
    // Gives the process room beyond the one-minute wait before the runner kills it.
    options.timeoutSec = 150;
    const auto r = env_.run({"-o", "P2"}, options);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "Could not get header from the database\n Processing of P2 failed \n");
    EXPECT_NE(r.err.find("find keyword for dpId failed\n"), std::string::npos) << r.err;
}

}  // namespace
