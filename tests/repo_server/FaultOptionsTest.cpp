// The fault-injection options of `velloc-repo serve`, seen from DB-Library,
// and the refusal of bad command lines.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;
using testsupport::ProcessResult;

// One server for the suite; each test restarts it with the fault options it needs.
class FaultOptionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LocalRepoServer();
        // 100 rows under dp_id 'P', which PRODUCT_QUERY reads in full when no fault applies.
        server_->execSql(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
            " INSERT INTO keywords_repository SELECT 'P', 'KEY' || i, 'v', 'C', '', 0, i FROM n;");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The handlers collect messages process-wide, so the list is emptied before each test.
    void SetUp() override { DbLibClient::clearMessages(); }

    // A new connection on every call; a refused login still returns a client, whose connected() is
    // false.
    std::unique_ptr<DbLibClient> connect() {
        return std::unique_ptr<DbLibClient>(new DbLibClient(server_->address(), server_->user(), server_->password()));
    }

    static LocalRepoServer* server_;
};

LocalRepoServer* FaultOptionsTest::server_ = nullptr;

const char* const PRODUCT_QUERY =
    "select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from quor.keywords_repository "
    "where dp_id='P' order by ext_id,kw_ind";

TEST_F(FaultOptionsTest, RefusesTheFirstLoginsLikeAWrongPassword) {
    // The first two logins after the restart fail the way a wrong password does, and the third
    // gets full data.
    server_->restart({"--refuse-logins", "2"});
    EXPECT_FALSE(connect()->connected());
    EXPECT_TRUE(DbLibClient::sawMessage("Login failed for user 'velloc_test'"));
    EXPECT_FALSE(connect()->connected());
    auto third = connect();
    ASSERT_TRUE(third->connected());
    EXPECT_EQ(third->run(PRODUCT_QUERY).results.at(0).rows.size(), 100u);
}

TEST_F(FaultOptionsTest, DelaysAnswersBeyondTheClientTimeout) {
    server_->restart({"--delay-ms", "2500"});
    repotest::initDbLib();
    // A one-second limit is shorter than the 2500 ms delay, so 'select 1' must time out.
    // dbsettime(0) then lifts the limit for later clients.
    dbsettime(1);
    auto client = connect();
    ASSERT_TRUE(client->connected()) << "logins are not delayed";
    BatchResult r = client->run("select 1");
    dbsettime(0);
    EXPECT_FALSE(r.sent);
    // 20003 is DB-Library's time-out error, reported through onError.
    EXPECT_TRUE(DbLibClient::sawMessage("Error 20003")) << ::testing::PrintToString(DbLibClient::messages());
    // Without a time-out the answer comes, late.
    auto patient = connect();
    // This client connects after dbsettime(0), so it waits through the delay and gets its answer.
    BatchResult late = patient->run("select 1");
    ASSERT_EQ(late.results.size(), 1u);
    EXPECT_EQ(late.results[0].rows[0][0], "1");
}

TEST_F(FaultOptionsTest, ClosesTheConnectionAfterTheGivenRows) {
    // The server drops the connection after seven rows. The FAIL from dbnextrow ends run's table
    // with those seven rows kept.
    server_->restart({"--close-after-rows", "7"});
    auto client = connect();
    ASSERT_TRUE(client->connected());
    BatchResult r = client->run(PRODUCT_QUERY);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].rows.size(), 7u);
    EXPECT_FALSE(DbLibClient::messages().empty()) << "the lost connection is reported";
    // Other connections are not affected.
    auto other = connect();
    ASSERT_TRUE(other->connected());
    EXPECT_EQ(other->run("select 1").results.size(), 1u);
}

TEST_F(FaultOptionsTest, AnswersMatchingStatementsWithTheGivenError) {
    // The pattern is a regular expression in which ' +' allows one or more blanks. It is written
    // with uppercase KEYWORDS, and the test expects it to match the lowercase PRODUCT_QUERY. A
    // match is answered with error 70001, severity 11.
    server_->restart({"--fail-statements", "from +quor\\.KEYWORDS", "--fail-number", "70001", "--fail-severity", "11"});
    auto client = connect();
    ASSERT_TRUE(client->connected());
    EXPECT_FALSE(client->run(PRODUCT_QUERY).sent);
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 70001 severity 11:")) << ::testing::PrintToString(DbLibClient::messages());
    // Only matching statements fail; other statements on the same connection still answer.
    BatchResult other = client->run("select 'unaffected'");
    ASSERT_EQ(other.results.size(), 1u);
    EXPECT_EQ(other.results[0].rows[0][0], "unaffected");

    // A pattern that matches nothing leaves every query untouched.
    server_->restart({"--fail-statements", "never-matches-anything"});
    DbLibClient::clearMessages();
    auto again = connect();
    EXPECT_EQ(again->run(PRODUCT_QUERY).results.at(0).rows.size(), 100u);
    // Without --fail-number and --fail-severity, the error is expected as number 50000, severity
    // 16.
    server_->restart({"--fail-statements", "keywords"});
    auto defaults = connect();
    EXPECT_FALSE(defaults->run(PRODUCT_QUERY).sent);
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 50000 severity 16:"));
}

// Each case must exit non-zero, with its message on stderr and nothing on stdout.
TEST(ServeCommandLineTest, RefusesBadArguments) {
    testsupport::TempDir dir;
    std::string repo = dir.file("r.db");
    std::string credentials = dir.file("credentials");
    testsupport::writeFile(credentials, "user pw\n");
    // A file with only a comment line, for the 'names no user' case.
    testsupport::writeFile(dir.file("empty"), "# nobody\n");
    // Both files are made owner-only so that the permission check is never what rejects them.
    for (const char* name : {"credentials", "empty"}) ASSERT_EQ(::chmod(dir.file(name).c_str(), 0600), 0) << name;
    ASSERT_EQ(testsupport::runProcess({testsupport::repoBinary(), "init", repo}).exitStatus, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no credentials", {}, "serve needs --credentials FILE"},
        {"bad number", {"--credentials", credentials, "--refuse-logins", "two"}, "--refuse-logins expects a whole number"},
        {"negative delay", {"--credentials", credentials, "--delay-ms", "-1"}, "--delay-ms expects a whole number"},
        {"bad regex", {"--credentials", credentials, "--fail-statements", "(a"}, "invalid regular expression"},
        {"number without pattern", {"--credentials", credentials, "--fail-number", "7"}, "go with --fail-statements"},
        {"bad listen", {"--credentials", credentials, "--listen", "localhost"}, "--listen expects HOST:PORT"},
        {"unknown option", {"--credentials", credentials, "--verbose"}, "unknown option --verbose"},
        {"missing credentials file", {"--credentials", dir.file("none")}, "cannot read credentials file"},
        {"no user", {"--credentials", dir.file("empty")}, "names no user"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testsupport::repoBinary(), "serve", repo};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = testsupport::runProcess(argv);
        EXPECT_NE(r.exitStatus, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name;
    }
    // The credentials file given as the repository is not a database, and serve must say so and
    // exit with status 1.
    ProcessResult notRepo = testsupport::runProcess(
        {testsupport::repoBinary(), "serve", credentials, "--credentials", credentials});
    EXPECT_EQ(notRepo.exitStatus, 1);
    EXPECT_NE(notRepo.err.find("file is not a database"), std::string::npos) << notRepo.err;
}

}  // namespace
