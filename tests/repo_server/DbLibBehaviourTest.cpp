// Batches, messages, text pointers and cancellation through DB-Library.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using repotest::BatchResult;
using repotest::DBLIB_SUCCEED;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;

// One server per suite, seeded once and shared by all tests; each test gets a fresh connection and
// an empty message list.
class DbLibBehaviourTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LocalRepoServer();
        // texts has a text and an image column, with NULLs in later rows. pads holds char(10)
        // values for the padding test, and required is NOT NULL for the outer join. The 1000 'BIG'
        // keyword rows feed the cancel test.
        server_->execSql(
            "CREATE TABLE texts (id int, body text, picture image);"
            "INSERT INTO texts VALUES (1, 'first', x'0102'), (2, 'second', NULL), (3, NULL, NULL);"
            "CREATE TABLE pads (id int, c char(10));"
            "INSERT INTO pads VALUES (1, 'abc'), (2, '   '), (3, ' lead'), (4, '');"
            "CREATE TABLE required (i int NOT NULL); INSERT INTO required VALUES (1);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
            " INSERT INTO keywords_repository SELECT 'BIG', 'KEY' || i, 'value ' || i, 'C', '', 0, i FROM n;");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // reset destroys the previous test's client, closing its connection before the new one is
        // used.
        client_.reset(new DbLibClient(server_->address(), server_->user(), server_->password()));
        ASSERT_TRUE(client_->connected());
        // Cleared after connecting so that messages from the login do not count against the test.
        DbLibClient::clearMessages();
    }

    static LocalRepoServer* server_;
    std::unique_ptr<DbLibClient> client_;
};

LocalRepoServer* DbLibBehaviourTest::server_ = nullptr;

TEST_F(DbLibBehaviourTest, GivesOneResultSetPerStatementWithRowCounts) {
    // Of the five statements, only the three selects return columns, so three result tables are
    // expected.
    BatchResult r = client_->run(
        "select id from quor.pads order by id; "
        "select id from quor.pads where id > 100; "
        "create table scratch (a int); insert into scratch values (1), (2), (3); "
        "select count(*) as n, 2.5 as f, 'text' as s, NULL as z from scratch");
    ASSERT_TRUE(r.sent);
    EXPECT_TRUE(r.allResultsOk);
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(r.results[0].rows.size(), 4u);
    EXPECT_EQ(r.results[0].count, 4);
    EXPECT_TRUE(r.results[1].rows.empty()) << "an empty result still has its columns";
    EXPECT_EQ(r.results[1].names, std::vector<std::string>{"id"});
    EXPECT_EQ(r.results[1].count, 0);
    // Expression columns take their types from the values.
    EXPECT_EQ(r.results[2].types, (std::vector<int>{SYBINT4, SYBFLT8, SYBCHAR, SYBCHAR}));
    // count(*) is 3 for the three inserted rows, and NULL comes back as the '<NULL>' text that
    // columnText uses.
    EXPECT_EQ(r.results[2].rows, (std::vector<std::vector<std::string>>{{"3", "2.5", "text", "<NULL>"}}));
}

TEST_F(DbLibBehaviourTest, AnOuterJoinMayBringNullsIntoANotNullColumn) {
    // pads has ids 1 to 4 but required holds only 1, so ids 2, 3 and 4 give NULL even though r.i
    // is declared NOT NULL. The column must still report SYBINT4.
    BatchResult r = client_->run(
        "select r.i from quor.pads p left join quor.required r on r.i = p.id order by p.id");
    ASSERT_EQ(r.results.size(), 1u) << ::testing::PrintToString(DbLibClient::messages());
    EXPECT_EQ(r.results[0].types[0], SYBINT4);
    EXPECT_EQ(r.results[0].rows, (std::vector<std::vector<std::string>>{{"1"}, {"<NULL>"}, {"<NULL>"}, {"<NULL>"}}));
}

TEST_F(DbLibBehaviourTest, PadsCharColumnsToTheirWidth) {
    // char(10) values come back blank-padded to ten characters, so both the blank value and the
    // empty string become ten blanks.
    BatchResult r = client_->run("select c from quor.pads order by id");
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].rows, (std::vector<std::vector<std::string>>{
                                     {"abc       "}, {"          "}, {" lead     "}, {"          "}}));
}

TEST_F(DbLibBehaviourTest, ReportsServerErrorsWithNumberAndSeverity) {
    BatchResult failed = client_->run("select * from quor.nosuch");
    // When the first statement fails, dbsqlexec itself fails, so run returns unsent with no
    // results.
    EXPECT_FALSE(failed.sent);
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 208 severity 16: no such table: quor.nosuch"));
    DbLibClient::clearMessages();
    BatchResult syntax = client_->run("selec 1");
    EXPECT_FALSE(syntax.sent);
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 102 severity 15:"));
    // A failure after a successful statement ends the batch there.
    BatchResult partly = client_->run("select 1; select * from quor.nosuch; select 2");
    ASSERT_TRUE(partly.sent);
    EXPECT_FALSE(partly.allResultsOk);
    // Only 'select 1' produced a table; 'select 2' after the failing statement does not run.
    ASSERT_EQ(partly.results.size(), 1u);
    EXPECT_EQ(partly.results[0].rows[0][0], "1");
    // The connection stays usable.
    BatchResult after = client_->run("select 'ok'");
    ASSERT_EQ(after.results.size(), 1u);
    EXPECT_EQ(after.results[0].rows[0][0], "ok");
}

TEST_F(DbLibBehaviourTest, PrintAndRaiserrorSendMessagesOfTheirOwn) {
    // Statements separated the T-SQL way, without ';'.
    BatchResult r = client_->run("print 'it''s informational'\nselect 1 raiserror('raised', 16, 3)\nselect 2");
    ASSERT_TRUE(r.sent);
    // The doubled quote in 'it''s' reaches the client as a single quote.
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 0 severity 0: it's informational"));
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 50000 severity 16: raised"));
    // A raised error fails its own statement only.
    ASSERT_EQ(r.results.size(), 2u);
    // results[0] is 'select 1' and results[1] is 'select 2'; the raiserror between them produced
    // only its message.
    EXPECT_EQ(r.results[1].rows[0][0], "2");
}

TEST_F(DbLibBehaviourTest, ReportsValuesTheColumnTypeCannotHold) {
    // The table is created if needed and emptied, so the test can run again. 300 is out of tinyint
    // range, and 'abc' is not a number for the int column.
    server_->execSql("CREATE TABLE IF NOT EXISTS bad (t tinyint, i int); DELETE FROM bad;"
                     "INSERT INTO bad VALUES (300, 1), (1, 'abc');");
    BatchResult overflow = client_->run("select t from quor.bad");
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 8115 severity 16: Arithmetic overflow")) << ::testing::PrintToString(DbLibClient::messages());
    BatchResult conversion = client_->run("select i from quor.bad");
    EXPECT_TRUE(DbLibClient::sawMessage("Msg 245 severity 16: Conversion failed when converting the value 'abc'"));
}

TEST_F(DbLibBehaviourTest, WritesTextThroughItsTextPointer) {
    // The reader keeps its result pending until dbcanquery, so the write goes through a second
    // connection.
    DbLibClient writer(server_->address(), server_->user(), server_->password());
    ASSERT_TRUE(writer.connected());
    struct Case {
        const char* column;
        int id;
        std::string value;
    };
    // A 20000-character text, and a 10-byte binary value starting with 0x00, 0xff and 0x7f. The
    // explicit length 10 keeps the leading zero byte.
    const Case cases[] = {
        {"body", 2, std::string(20000, 'x') + " long text"},
        {"picture", 1, std::string("\x00\xff\x7f binary", 10)},
    };
    for (const Case& c : cases) {
        DBPROCESS* reader = client_->get();
        std::string query = std::string("select ") + c.column + " from quor.texts where id = " + std::to_string(c.id);
        dbcmd(reader, query.c_str());
        ASSERT_EQ(dbsqlexec(reader), DBLIB_SUCCEED) << c.column;
        ASSERT_EQ(dbresults(reader), DBLIB_SUCCEED) << c.column;
        ASSERT_EQ(dbnextrow(reader), REG_ROW) << c.column;
        // The text pointer and timestamp belong to column 1 of the current row, so they are taken
        // while the reader is still on that row.
        DBBINARY* pointer = dbtxptr(reader, 1);
        ASSERT_NE(pointer, nullptr) << c.column;
        std::string object = std::string("texts.") + c.column;
        // DBTXPLEN is the pointer length and TRUE asks for a logged write. The size is passed
        // explicitly so that binary data with zero bytes is written whole.
        RETCODE rc = dbwritetext(writer.get(), const_cast<char*>(object.c_str()), pointer, DBTXPLEN,
                                 dbtxtimestamp(reader, 1), TRUE, static_cast<DBINT>(c.value.size()),
                                 reinterpret_cast<BYTE*>(const_cast<char*>(c.value.data())));
        EXPECT_EQ(rc, DBLIB_SUCCEED) << c.column << ::testing::PrintToString(DbLibClient::messages());
        // Drops the rest of the reader's result so the same connection can run the read-back
        // query.
        dbcanquery(reader);
        BatchResult back = client_->run(query);
        ASSERT_EQ(back.results.size(), 1u) << c.column;
        std::string expected = c.value;
        // The test expects an image value to read back as lowercase hex, two digits per byte;
        // bytes 00 ff give '00ff'.
        if (std::strcmp(c.column, "picture") == 0) {
            expected.clear();
            for (unsigned char b : c.value) {
                static const char* hex = "0123456789abcdef";
                expected += hex[b >> 4];
                expected += hex[b & 15];
            }
        }
        EXPECT_EQ(back.results[0].rows[0][0], expected) << c.column;
    }
    // A NULL text has no pointer, as on any server.
    BatchResult nulls = client_->run("select body from quor.texts where id = 3");
    // Stepped by hand rather than through run, because dbtxptr needs the row to still be current.
    dbcmd(client_->get(), "select body from quor.texts where id = 3");
    ASSERT_EQ(dbsqlexec(client_->get()), DBLIB_SUCCEED);
    ASSERT_EQ(dbresults(client_->get()), DBLIB_SUCCEED);
    ASSERT_EQ(dbnextrow(client_->get()), REG_ROW);
    EXPECT_EQ(dbtxptr(client_->get(), 1), nullptr);
    dbcanquery(client_->get());
}

TEST_F(DbLibBehaviourTest, AcknowledgesACancelAndServesTheNextBatch) {
    DBPROCESS* dbproc = client_->get();
    // A million rows: far more than the socket buffers hold, so the cancel arrives mid-result.
    dbcmd(dbproc, "select a.kw_name, b.kw_value from quor.keywords_repository a, quor.keywords_repository b"
                  " where a.dp_id = 'BIG' and b.dp_id = 'BIG'");
    ASSERT_EQ(dbsqlexec(dbproc), DBLIB_SUCCEED);
    ASSERT_EQ(dbresults(dbproc), DBLIB_SUCCEED);
    // Ten rows are read so that the result is well under way before the cancel.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(dbnextrow(dbproc), REG_ROW);
    EXPECT_EQ(dbcancel(dbproc), DBLIB_SUCCEED);
    // A count of 1000 shows that the cancel was acknowledged and that the next batch gets a fresh
    // result, not leftover rows.
    BatchResult next = client_->run("select count(*) from quor.keywords_repository where dp_id = 'BIG'");
    ASSERT_EQ(next.results.size(), 1u);
    EXPECT_EQ(next.results[0].rows[0][0], "1000");
}

}  // namespace
