// Every declared column type read back through DB-Library: the type code that
// dbcoltype reports, the value, and NULL.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <gtest/gtest.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;

// One server per suite with two tables: alltypes, with one full row and one row holding only id,
// and fixed, with every column NOT NULL.
class DbLibTypesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LocalRepoServer();
        server_->execSql(
            "CREATE TABLE alltypes (id int NOT NULL, ti tinyint, si smallint, i int, bi bigint, b bit,"
            " r real, f float, d decimal(10,3), n numeric(20,0), m money, sm smallmoney, dt datetime,"
            " sdt smalldatetime, c char(10), vc varchar(20), t text, im image);"
            "INSERT INTO alltypes VALUES (1, 200, -5, 2147483647, 9000000000, 1, 1.5, 2.25, 1234567.891,"
            " 1234567890123456789, 12.34, -1.5, '2024-01-02 03:04:05.123', '2024-01-02 03:04:00',"
            " 'abc', 'hello', 'long text', x'00ff10');"
            "INSERT INTO alltypes (id) VALUES (2);"
            "CREATE TABLE fixed (ti tinyint NOT NULL, si smallint NOT NULL, i int NOT NULL, bi bigint NOT NULL,"
            " b bit NOT NULL, r real NOT NULL, f float NOT NULL, m money NOT NULL, dt datetime NOT NULL,"
            " sdt smalldatetime NOT NULL, c char(4) NOT NULL);"
            "INSERT INTO fixed VALUES (7, 300, -70000, -1, 0, -0.5, 0.125, 0.0001, '1900-01-01', '2079-06-06 23:59', 'x');");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LocalRepoServer* server_;
};

LocalRepoServer* DbLibTypesTest::server_ = nullptr;

struct TypeCase {
    const char* column;
    int type;
    const char* value;
};

// Column 0 (id in alltypes, ti in fixed) is skipped, so cases[i] is checked against column i + 1.
// With secondRowNull, every case column of the second row must read '<NULL>'.
void checkCases(const BatchResult& r, const std::vector<TypeCase>& cases, bool secondRowNull) {
    ASSERT_TRUE(r.sent);
    ASSERT_EQ(r.results.size(), 1u);
    const auto& table = r.results[0];
    ASSERT_EQ(table.names.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase& c = cases[i];
        EXPECT_EQ(table.names[i + 1], c.column);
        EXPECT_EQ(table.types[i + 1], c.type) << c.column;
        // Asserted inside the loop so that an empty result stops the test before rows[0] is read.
        ASSERT_GE(table.rows.size(), 1u);
        EXPECT_EQ(table.rows[0][i + 1], c.value) << c.column;
        if (secondRowNull) {
            ASSERT_EQ(table.rows.size(), 2u);
            EXPECT_EQ(table.rows[1][i + 1], "<NULL>") << c.column;
        }
    }
}

TEST_F(DbLibTypesTest, NullableColumnsReportTheirTypeValueAndNull) {
    DbLibClient client(server_->address(), server_->user(), server_->password());
    ASSERT_TRUE(client.connected());
    // The values are expected in DB-Library's own text forms. Money keeps four decimals, and
    // datetimes use the 'Mon dd yyyy hh:mm:ss:mmmAM' form. Image comes back as hex, and varchar is
    // reported as SYBCHAR without padding.
    const std::vector<TypeCase> cases = {
        {"ti", SYBINT1, "200"},
        {"si", SYBINT2, "-5"},
        {"i", SYBINT4, "2147483647"},
        {"bi", SYBINT8, "9000000000"},
        {"b", SYBBIT, "1"},
        {"r", SYBREAL, "1.5"},
        {"f", SYBFLT8, "2.25"},
        {"d", SYBDECIMAL, "1234567.891"},
        {"n", SYBNUMERIC, "1234567890123456789"},
        {"m", SYBMONEY, "12.3400"},
        {"sm", SYBMONEY4, "-1.5000"},
        {"dt", SYBDATETIME, "Jan  2 2024  3:04:05:123AM"},
        {"sdt", SYBDATETIME4, "Jan  2 2024  3:04:00:000AM"},
        {"c", SYBCHAR, "abc       "},
        {"vc", SYBCHAR, "hello"},
        {"t", SYBTEXT, "long text"},
        {"im", SYBIMAGE, "00ff10"},
    };
    // Ordered by id, so row 0 is the full row and row 1 is the id-only row of NULLs.
    checkCases(client.run("select * from quor.alltypes order by id"), cases, true);
}

TEST_F(DbLibTypesTest, NotNullColumnsUseTheFixedTypes) {
    DbLibClient client(server_->address(), server_->user(), server_->password());
    ASSERT_TRUE(client.connected());
    // si holds 300 here, and the dates are edge values: 1900-01-01 at midnight reads as 12:00AM,
    // and 2079-06-06 23:59 as 11:59PM. char(4) pads 'x' to four characters.
    const std::vector<TypeCase> cases = {
        {"si", SYBINT2, "300"},
        {"i", SYBINT4, "-70000"},
        {"bi", SYBINT8, "-1"},
        {"b", SYBBIT, "0"},
        {"r", SYBREAL, "-0.5"},
        {"f", SYBFLT8, "0.125"},
        {"m", SYBMONEY, "0.0001"},
        {"dt", SYBDATETIME, "Jan  1 1900 12:00:00:000AM"},
        {"sdt", SYBDATETIME4, "Jun  6 2079 11:59:00:000PM"},
        {"c", SYBCHAR, "x   "},
    };
    // fixed has a single row, so no NULL row is checked.
    checkCases(client.run("select * from quor.fixed"), cases, false);
}

}  // namespace
