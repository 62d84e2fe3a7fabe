// What each login may do over the wire: a reader reads and nothing else; a
// writer changes rows of the repository's tables and keeps scratch tables of
// its own; no login attaches files, changes a schema or a setting of the file.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using repotest::BatchResult;
using repotest::DBLIB_SUCCEED;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;
using testsupport::TempDir;

// One LocalRepoServer is shared by the whole suite, so every test sees the texts row and the P1
// keyword row inserted once; a test that adds rows removes them again, as the writer test does
// with P9.
class AccessPolicyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LocalRepoServer();
        server_->execSql(
            "CREATE TABLE texts (id int, body text);"
            "INSERT INTO texts VALUES (1, 'first');"
            "INSERT INTO keywords_repository VALUES ('P1', 'OBJECT', 'M31', 'C', 'target', 0, 1);");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The collected messages are read through static calls, so each test starts from an empty
    // list.
    void SetUp() override { DbLibClient::clearMessages(); }

    // The batch fails with the access policy's refusal.
    static void expectRefused(DbLibClient& client, const std::string& sql, const std::string& name,
                              const char* message = "Msg 229") {
        // Cleared before each batch so that sawMessage() judges only what this batch produced.
        DbLibClient::clearMessages();
        BatchResult r = client.run(sql);
        // Only a batch that was sent with every result ok counts as accepted; anything else
        // passes.
        EXPECT_FALSE(r.sent && r.allResultsOk) << name << ": " << sql;
        EXPECT_TRUE(DbLibClient::sawMessage(message)) << name << ": " << sql << "\n"
                                                         << ::testing::PrintToString(DbLibClient::messages());
    }

    // The repository's rows and schema as the test first made them.
    static std::string repositoryState(DbLibClient& client) {
        // Joins three aggregates into one cell separated by '|': the repository rows, every schema
        // entry of quor, and the text bodies. Any new row, table, index or changed text changes
        // the string.
        BatchResult r = client.run(
            "select (select group_concat(dp_id || kw_name || kw_value, ',') from quor.keywords_repository)"
            " || '|' || (select group_concat(type || name, ',') from quor.sqlite_master)"
            " || '|' || (select group_concat(body, ',') from quor.texts)");
        // Anything other than one row of one result yields the fixed text "unreadable".
        if (r.results.size() != 1 || r.results[0].rows.size() != 1) return "unreadable";
        return r.results[0].rows[0][0];
    }

    static LocalRepoServer* server_;
};

LocalRepoServer* AccessPolicyTest::server_ = nullptr;

// Success of stat() alone decides whether the path counts as present.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(AccessPolicyTest, NoLoginTouchesFilesSchemaOrSettings) {
    TempDir dir;
    const std::string outside = dir.file("outside.db");
    struct Case {
        const char* name;
        std::string sql;
        // Each case expects "Msg 229" unless it names another text, as the schema-table case does.
        const char* message = "Msg 229";  // the access policy's refusal
    };
    const std::vector<Case> cases = {
        {"attach a new file", "attach database '" + outside + "' as x"},
        {"attach and create", "attach database '" + outside + "' as x; create table x.t(a)"},
        {"detach the repository", "detach database quor"},
        {"vacuum into a file", "vacuum quor into '" + outside + "'"},
        {"vacuum the private database", "vacuum"},
        {"journal mode", "pragma quor.journal_mode=delete"},
        {"writable schema", "pragma writable_schema=on"},
        {"user version", "pragma quor.user_version=7"},
        {"checkpoint", "pragma quor.wal_checkpoint(truncate)"},
        {"integrity check", "pragma quor.integrity_check"},
        {"create a table in the repository", "create table quor.t(a)"},
        {"drop the repository table", "drop table quor.keywords_repository"},
        {"alter the repository table", "alter table quor.keywords_repository add column x int"},
        {"index the repository", "create index quor.i on keywords_repository(kw_name)"},
        {"view", "create view v as select 1"},
        {"temporary table", "create temp table t(a)"},
        {"trigger", "create table own(a); create trigger tr after insert on own begin select 1; end"},
        {"virtual table", "create virtual table v using fts5(a)"},
        {"load an extension", "select load_extension('/nonexistent/lib')"},
        {"analyze", "analyze quor"},
        {"reindex", "reindex quor.keywords_repository"},
        {"schema table", "update quor.sqlite_master set sql = '' where name = 'texts'", "may not be modified"},
    };
    // The same cases run first as the reader login and then as the writer, each on a fresh
    // connection.
    for (bool writer : {false, true}) {
        DbLibClient client(server_->address(), writer ? server_->user() : server_->readerUser(),
                           writer ? server_->password() : server_->readerPassword());
        ASSERT_TRUE(client.connected());
        std::string before = repositoryState(client);
        for (const Case& c : cases)
            expectRefused(client, c.sql, std::string(writer ? "writer: " : "reader: ") + c.name, c.message);
        // The state read before the cases must come back unchanged for each login.
        EXPECT_EQ(repositoryState(client), before) << (writer ? "writer" : "reader");
        // The attach and vacuum cases name this file, and no case may create it.
        EXPECT_FALSE(exists(outside)) << "a file was created by the " << (writer ? "writer" : "reader");
    }
}

TEST_F(AccessPolicyTest, ReaderReadsTheRepositoryAndChangesNothing) {
    DbLibClient reader(server_->address(), server_->readerUser(), server_->readerPassword());
    ASSERT_TRUE(reader.connected());
    std::string before = repositoryState(reader);
    BatchResult read = reader.run(
        "select kw_value from quor.keywords_repository where dp_id = 'P1'; pragma table_info(keywords_repository)");
    ASSERT_TRUE(read.allResultsOk) << ::testing::PrintToString(DbLibClient::messages());
    ASSERT_EQ(read.results.size(), 2u);
    EXPECT_EQ(read.results[0].rows.at(0).at(0), "M31");
    EXPECT_EQ(read.results[1].rows.size(), 7u) << "the table's columns";

    const char* writes[] = {
        "insert into quor.keywords_repository values ('P2', 'A', '1', 'I', '', 0, 1)",
        "update quor.keywords_repository set kw_value = 'forged'",
        "delete from quor.keywords_repository",
        "replace into quor.keywords_repository select * from quor.keywords_repository",
        "create table scratch (a int)",
        "select 1; update quor.texts set body = 'forged'",
    };
    // Each write is sent alone and named by its own text; the last one puts an update behind a
    // harmless select in the same batch.
    for (const char* sql : writes) expectRefused(reader, sql, sql);

    // writetext with a pointer the reader obtained itself.
    DBPROCESS* dbproc = reader.get();
    // Raw DB-Library calls make the text pointer and timestamp come from the reader's own select.
    dbcmd(dbproc, "select body from quor.texts where id = 1");
    ASSERT_EQ(dbsqlexec(dbproc), DBLIB_SUCCEED);
    ASSERT_EQ(dbresults(dbproc), DBLIB_SUCCEED);
    ASSERT_EQ(dbnextrow(dbproc), REG_ROW);
    // Both are copied out of the row buffer before dbcanquery() discards the rest of the answer;
    // DBTXPLEN and DBTXTSLEN give their sizes.
    std::vector<BYTE> pointer(dbtxptr(dbproc, 1), dbtxptr(dbproc, 1) + DBTXPLEN);
    std::vector<BYTE> stamp(dbtxtimestamp(dbproc, 1), dbtxtimestamp(dbproc, 1) + DBTXTSLEN);
    dbcanquery(dbproc);
    // The write is sent over a second connection with the same reader login.
    DbLibClient other(server_->address(), server_->readerUser(), server_->readerPassword());
    ASSERT_TRUE(other.connected());
    std::string text = "forged text";
    DbLibClient::clearMessages();
    // The write must fail, and the server must say that the login may only read.
    EXPECT_NE(dbwritetext(other.get(), const_cast<char*>("texts.body"), pointer.data(), DBTXPLEN, stamp.data(), TRUE,
                          static_cast<DBINT>(text.size()), reinterpret_cast<BYTE*>(&text[0])),
              DBLIB_SUCCEED);
    EXPECT_TRUE(DbLibClient::sawMessage("may only read")) << ::testing::PrintToString(DbLibClient::messages());

    // The refused writetext must leave the body "first" in place.
    EXPECT_EQ(repositoryState(reader), before);
    BatchResult alive = reader.run("select count(*) from quor.keywords_repository");
    ASSERT_EQ(alive.results.size(), 1u) << "the connection still serves after the refusals";
}

TEST_F(AccessPolicyTest, WriterChangesRowsAndKeepsTablesOfItsOwn) {
    DbLibClient writer(server_->address(), server_->user(), server_->password());
    ASSERT_TRUE(writer.connected());
    BatchResult r = writer.run(
        "insert into quor.keywords_repository values ('P9', 'EXPTIME', '10', 'I', '', 0, 1);"
        "update quor.keywords_repository set kw_value = '20' where dp_id = 'P9';"
        "create table scratch (a int); insert into scratch values (1), (2);"
        "alter table scratch add column b int; create index scratch_a on scratch(a);"
        "select count(*) from scratch; drop table scratch;"
        "select kw_value from quor.keywords_repository where dp_id = 'P9';"
        "delete from quor.keywords_repository where dp_id = 'P9'");
    ASSERT_TRUE(r.sent);
    EXPECT_TRUE(r.allResultsOk) << ::testing::PrintToString(DbLibClient::messages());
    // Only the two selects produce result sets; the inserts, updates and DDL produce none, so
    // results[0] holds the scratch count and results[1] the updated value.
    ASSERT_EQ(r.results.size(), 2u);
    // Two rows went into scratch, so count(*) reads "2" as text; "20" is the value the update
    // wrote over "10".
    EXPECT_EQ(r.results[0].rows.at(0).at(0), "2");
    EXPECT_EQ(r.results[1].rows.at(0).at(0), "20");
    // The batch's last delete must have removed P9, leaving the shared repository as the suite set
    // it up.
    BatchResult gone = writer.run("select count(*) from quor.keywords_repository where dp_id = 'P9'");
    ASSERT_EQ(gone.results.size(), 1u);
    EXPECT_EQ(gone.results[0].rows.at(0).at(0), "0");
}

}  // namespace
