// The server through FreeTDS's command-line client tsql.

#include "LocalRepoServer.h"

#include <gtest/gtest.h>

namespace {

using testsupport::LocalRepoServer;
using testsupport::ProcessResult;

// One server shared by all tests of the suite, created and filled once.
class TsqlClientTest : public ::testing::Test {
protected:
    // Five rows: four for X1, inserted out of order, and one for OTHER, which the query's where
    // clause must leave out.
    static void SetUpTestSuite() {
        server_ = new LocalRepoServer();
        server_->execSql(
            "INSERT INTO keywords_repository VALUES"
            "('X1','SIMPLE','T','B','conforms to FITS',0,1),"
            "('X1','END','','C','',0,3),"
            "('X1','BITPIX','16','I',NULL,0,2),"
            "('X1','EXTNAME','SCI','C','',1,1),"
            "('OTHER','SIMPLE','T','B','',0,1)");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Runs tsql with input on its standard input and a 60 s limit. TDSDUMP and TDSVER are removed
    // so the caller's FreeTDS logging or protocol version cannot change the output.
    static ProcessResult tsql(const std::string& input, const std::string& user, const std::string& password) {
        testsupport::ProcessOptions options;
        options.input = input;
        options.timeoutSec = 60;
        options.unsetEnv = {"TDSDUMP", "TDSVER"};
        return testsupport::runProcess({"tsql", "-S", server_->address(), "-U", user, "-P", password}, options);
    }

    static LocalRepoServer* server_;
};

LocalRepoServer* TsqlClientTest::server_ = nullptr;

TEST_F(TsqlClientTest, RunsTheRepositoryQueryWordForWord) {
    ProcessResult r = tsql(
        "select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from quor.keywords_repository "
        "where dp_id='X1' order by ext_id,kw_ind\ngo\n",
        server_->user(), server_->password());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Rows follow ext_id then kw_ind, so END (kw_ind 3) comes after BITPIX (2) although it was
    // inserted first. A NULL comment prints as NULL, an empty one as nothing.
    EXPECT_NE(r.out.find("dp_id\tkw_name\tkw_value\tkw_type\tkw_comment\text_id\tkw_ind\n"
                         "X1\tSIMPLE\tT\tB\tconforms to FITS\t0\t1\n"
                         "X1\tBITPIX\t16\tI\tNULL\t0\t2\n"
                         "X1\tEND\t\tC\t\t0\t3\n"
                         "X1\tEXTNAME\tSCI\tC\t\t1\t1\n"
                         "(4 rows affected)"),
              std::string::npos)
        << r.out;
}

TEST_F(TsqlClientTest, RefusesAWrongPassword) {
    ProcessResult r = tsql("select 1\ngo\n", server_->user(), "wrong");
    EXPECT_NE(r.exitStatus, 0);
    // velloc_test is the default user of ServerOptions.
    EXPECT_NE((r.out + r.err).find("Login failed for user 'velloc_test'"), std::string::npos) << r.out << r.err;
}

TEST_F(TsqlClientTest, ReportsAServerErrorAndGoesOn) {
    // Two batches: after the error on the missing table, tsql must still run the second one.
    ProcessResult r = tsql("select * from quor.nosuch\ngo\nselect 'still here'\ngo\n", server_->user(),
                           server_->password());
    EXPECT_NE((r.out + r.err).find("no such table: quor.nosuch"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("still here"), std::string::npos) << r.out;
}

}  // namespace
