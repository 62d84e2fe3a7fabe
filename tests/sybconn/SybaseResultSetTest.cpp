/*
 * Drives SybaseResultSet over the fixture's logged-in connection. One set of tests maps declared
 * column types to DB-Library types and SybaseType values and checks what typed getters return for
 * values, NULLs and mismatched types. Others show that strings lose only trailing spaces, and that
 * a result set goes stale once its connection runs another batch, disconnects or logs in again.
 * The rest walk, skip and release several result sets in one batch and store text through
 * writeTextValue. selectStored builds a one-row table per case, and TimeZoneGuard fixes the zone
 * so expected epoch seconds hold.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ServerFixture.h"
#include "TimeZoneGuard.h"

namespace {

// Installed through TimeZoneGuard during the type test so the stored datetimes convert to the
// constant below.
const char* const CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";
// 2007-03-05 14:03:09 in central Europe (winter time).
const time_t MARCH_5_2007_140309 = 1173099789;

class ResultSetTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Every test starts logged in to the shared server.
        connectShared(connection);
    }

    // Creates a one-column table of the declared type in the connection's own
    // database, stores one value and returns the select positioned on its row.
    SybaseResultSet selectStored(const std::string& table, const std::string& declared,
                                 const std::string& literal) {
        // Callers add a running index to the table name so create table never meets a table made
        // by an earlier case.
        run(connection, "create table " + table + " (v " + declared + ")");
        run(connection, "insert into " + table + " values (" + literal + ")");
        SybaseResultSet result = run(connection, "select v from " + table);
        // EXPECT rather than ASSERT, since googletest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(result.hasResultSet(), 1) << table;
        EXPECT_EQ(result.next(), 1) << table;
        return result;
    }
};

// Every typed getter that does not accept the column's type answers its fallback.
void expectFallbacksOutside(SybaseResultSet& result, int type, const std::string& name) {
    // Fallbacks are "" for strings, 0.0 for doubles, "" and 0 for dates, 0 for long and boolean.
    // getStringValue accepts String and Text, and getLongValue accepts Tiny, Short and Long.
    // Passing NotSupported checks every getter.
    if (type != SybaseType::String && type != SybaseType::Text) {
        EXPECT_EQ(result.getStringValue(1), "") << name;
    }
    if (type != SybaseType::Double) {
        EXPECT_EQ(result.getDoubleValue(1), 0.0) << name;
    }
    if (type != SybaseType::Date) {
        EXPECT_EQ(result.getDateStringValue(1), "") << name;
        EXPECT_EQ(result.getDateAsTimeTValue(1), 0) << name;
        // Preset to {12, 34} so a failing getter is seen to leave the caller's timeval untouched.
        timeval untouched{12, 34};
        EXPECT_EQ(result.getDateAsTimevalValue(1, untouched), 0) << name;
        EXPECT_EQ(untouched.tv_sec, 12) << name;
        EXPECT_EQ(untouched.tv_usec, 34) << name;
    }
    if (type != SybaseType::Tiny && type != SybaseType::Short && type != SybaseType::Long) {
        EXPECT_EQ(result.getLongValue(1), 0) << name;
    }
    if (type != SybaseType::Boolean) {
        EXPECT_EQ(result.getBooleanValue(1), 0) << name;
    }
}

// Each case gives the declared SQL type, the stored literal, the expected dbcoltype, the expected
// SybaseType and a check of the value. bigint and money map to NotSupported and get no value
// check, only the fallbacks.
TEST_F(ResultSetTest, MapsEveryDeclaredTypeAndReadsItsValue) {
    TimeZoneGuard zone(CENTRAL_EUROPE);
    using Check = std::function<void(SybaseResultSet&, const std::string&)>;
    struct Case {
        const char* declared;
        const char* literal;
        int dbLibType;
        int sybaseType;
        Check check;
    };
    const Check noValue = [](SybaseResultSet&, const std::string&) {};
    const std::vector<Case> cases = {
        {"tinyint", "200", SYBINT1, SybaseType::Tiny,
         [](SybaseResultSet& r, const std::string& n) { EXPECT_EQ(r.getLongValue(1), 200) << n; }},
        {"smallint", "-5", SYBINT2, SybaseType::Short,
         [](SybaseResultSet& r, const std::string& n) { EXPECT_EQ(r.getLongValue(1), -5) << n; }},
        {"int", "-2147483648", SYBINT4, SybaseType::Long,
         [](SybaseResultSet& r, const std::string& n) {
             // The smallest 32-bit value must come back exactly through getLongValue.
             EXPECT_EQ(r.getLongValue(1), -2147483648L) << n;
         }},
        {"bigint", "9000000000", SYBINT8, SybaseType::NotSupported, noValue},
        {"bit", "1", SYBBIT, SybaseType::Boolean,
         [](SybaseResultSet& r, const std::string& n) { EXPECT_EQ(r.getBooleanValue(1), 1) << n; }},
        {"real", "1.5", SYBREAL, SybaseType::Double,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getDoubleValue(1), 1.5) << n;
         }},
        {"float", "0.1", SYBFLT8, SybaseType::Double,
         [](SybaseResultSet& r, const std::string& n) {
             // 0.1 is compared exactly, so a float column reaches getDoubleValue without loss;
             // decimal is compared within 1e-9 instead.
             EXPECT_EQ(r.getDoubleValue(1), 0.1) << n;
         }},
        {"decimal(10,3)", "1234.567", SYBDECIMAL, SybaseType::Double,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_NEAR(r.getDoubleValue(1), 1234.567, 1e-9) << n;
         }},
        {"numeric(5,2)", "-12.25", SYBNUMERIC, SybaseType::Double,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getDoubleValue(1), -12.25) << n;
         }},
        {"money", "12.34", SYBMONEY, SybaseType::NotSupported, noValue},
        {"datetime", "'2007-03-05 14:03:09.050'", SYBDATETIME, SybaseType::Date,
         [](SybaseResultSet& r, const std::string& n) {
             // The string form reads month, day, year, 12-hour time with milliseconds after a
             // colon, and AM or PM; the .050 seconds become tv_usec 50000.
             EXPECT_EQ(r.getDateStringValue(1), "Mar  5 2007  2:03:09:050PM") << n;
             EXPECT_EQ(r.getDateAsTimeTValue(1), MARCH_5_2007_140309) << n;
             timeval tv{};
             EXPECT_EQ(r.getDateAsTimevalValue(1, tv), 1) << n;
             EXPECT_EQ(tv.tv_sec, MARCH_5_2007_140309) << n;
             EXPECT_EQ(tv.tv_usec, 50000) << n;
         }},
        {"smalldatetime", "'2007-03-05 14:03:00'", SYBDATETIME4, SybaseType::Date,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getDateStringValue(1), "Mar  5 2007  2:03:00:000PM") << n;
             // smalldatetime keeps only minutes, so 14:03:00 lies 9 seconds before the 14:03:09
             // constant.
             EXPECT_EQ(r.getDateAsTimeTValue(1), MARCH_5_2007_140309 - 9) << n;
             timeval tv{};
             EXPECT_EQ(r.getDateAsTimevalValue(1, tv), 1) << n;
             EXPECT_EQ(tv.tv_sec, MARCH_5_2007_140309 - 9) << n;
             EXPECT_EQ(tv.tv_usec, 0) << n;
         }},
        {"char(10)", "'abc'", SYBCHAR, SybaseType::String,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getStringValue(1), "abc") << n;
             // The column length stays the declared 10 while the value comes back trimmed to
             // "abc".
             EXPECT_EQ(r.getColumnLength(1), 10) << n;
         }},
        {"varchar(20)", "' lead'", SYBCHAR, SybaseType::String,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getStringValue(1), " lead") << n;
             // getDataLength counts the 5 stored bytes of " lead", leading space included.
             EXPECT_EQ(r.getDataLength(1), 5) << n;
         }},
        {"text", "'a long text  '", SYBTEXT, SybaseType::Text,
         [](SybaseResultSet& r, const std::string& n) {
             EXPECT_EQ(r.getStringValue(1), "a long text") << n;
         }},
        {"image", "x'00ff10'", SYBIMAGE, SybaseType::Image,
         [](SybaseResultSet& r, const std::string& n) {
             ASSERT_EQ(r.getDataLength(1), 3) << n;
             // Image data is compared raw with memcmp, including its zero byte, through getData
             // and getDataLength, since no string getter applies.
             EXPECT_EQ(std::memcmp(r.getData(1), "\x00\xff\x10", 3), 0) << n;
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = c.declared;
        // ++index yields table names typed1, typed2 and so on.
        SybaseResultSet result = selectStored("typed" + std::to_string(++index), c.declared, c.literal);
        ASSERT_EQ(result.commandSucceeded(), 1) << name;
        EXPECT_EQ(result.getColumnCount(), 1) << name;
        EXPECT_STREQ(result.getColumnName(1), "v") << name;
        // dbcoltype reads the raw DB-Library type from the connection's process next to the mapped
        // SybaseType.
        EXPECT_EQ(dbcoltype(connection.getDbProcess(), 1), c.dbLibType) << name;
        EXPECT_EQ(result.getColumnType(1), c.sybaseType) << name;
        EXPECT_EQ(result.isNull(1), 0) << name;
        c.check(result, name);
        expectFallbacksOutside(result, c.sybaseType, name);
        // The table holds one row, so a second next answers 0.
        EXPECT_EQ(result.next(), 0) << name;
    }
}

// For a NULL in each type, isNull answers 1, getData answers nullptr, and every getter, including
// the one matching the type, gives its fallback.
TEST_F(ResultSetTest, NullValuesGiveFallbacks) {
    const std::vector<std::string> declared = {"tinyint", "int", "bit", "float", "datetime",
                                               "varchar(10)", "text"};
    int index = 0;
    for (const std::string& type : declared) {
        SybaseResultSet result = selectStored("nulls" + std::to_string(++index), type, "NULL");
        EXPECT_EQ(result.isNull(1), 1) << type;
        EXPECT_EQ(result.getData(1), nullptr) << type;
        expectFallbacksOutside(result, SybaseType::NotSupported, type);
        EXPECT_EQ(result.getStringValue(1), "") << type;
        EXPECT_EQ(result.getDoubleValue(1), 0.0) << type;
    }
}

// Only trailing spaces are trimmed; tabs, leading and inner spaces stay. The NUL case stores "ab
// ", NUL, "c ": trimming removes the final space, then the value is cut at the NUL, leaving "ab "
// with its space.
TEST_F(ResultSetTest, StringsLoseOnlyTrailingSpaces) {
    struct Case {
        const char* name;
        const char* declared;
        const char* literal;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"char padded by the server", "char(10)", "'abc'", "abc"},
        {"only spaces", "char(4)", "'    '", ""},
        {"leading space kept", "varchar(10)", "' x'", " x"},
        {"trailing tab kept", "varchar(10)", "'a' || char(9)", "a\t"},
        {"inner spaces kept", "varchar(10)", "'a  b '", "a  b"},
        {"cut at a NUL after trimming", "varchar(10)", "'ab ' || char(0) || 'c '", "ab "},
    };
    int index = 0;
    for (const Case& c : cases) {
        SybaseResultSet result = selectStored("texts" + std::to_string(++index), c.declared, c.literal);
        EXPECT_EQ(result.getStringValue(1), c.expected) << c.name;
    }
}

// Each case moves the connection on while a result set still has rows: another batch, a
// disconnect, or a new login.
TEST_F(ResultSetTest, StaleResultSetRefusesEverything) {
    struct Case {
        const char* name;
        std::function<void(SybaseConnection&)> moveOn;
    };
    const std::vector<Case> cases = {
        {"another batch", [](SybaseConnection& c) { c.execute(countingSelect(3)); }},
        {"disconnect", [](SybaseConnection& c) { c.disconnect(); }},
        {"new login", [](SybaseConnection& c) {
             const testsupport::LocalRepoServer& s = sharedServer();
             c.connect(s.address(), s.user(), s.password());
         }},
    };
    for (const Case& c : cases) {
        // Needed after the disconnect case, so the new-login case starts logged in.
        if (!connection.isConnected()) {
            connectShared(connection);
        }
        SybaseResultSet stale = run(connection, countingSelect(5));
        ASSERT_EQ(stale.hasResultSet(), 1) << c.name;
        ASSERT_EQ(stale.next(), 1) << c.name;
        const int commandBefore = connection.getCommandIndex();
        c.moveOn(connection);

        // Verbose is on so any trace a stale getter or releaseResults printed would be captured;
        // empty output shows they send and print nothing.
        SybUtils::setVerbose(true);
        OutputCapture capture;
        EXPECT_EQ(stale.isValid(), 0) << c.name;
        EXPECT_EQ(stale.commandSucceeded(), 0) << c.name;
        EXPECT_EQ(stale.next(), 0) << c.name;
        EXPECT_EQ(stale.isNull(1), 1) << c.name;
        EXPECT_EQ(stale.getColumnCount(), -1) << c.name;
        EXPECT_EQ(stale.getColumnType(1), -1) << c.name;
        EXPECT_EQ(stale.getColumnLength(1), -1) << c.name;
        EXPECT_EQ(stale.getDataLength(1), -1) << c.name;
        EXPECT_EQ(stale.getColumnName(1), nullptr) << c.name;
        EXPECT_EQ(stale.getLongValue(1), 0) << c.name;
        stale.releaseResults();
        capture.finish();
        SybUtils::setVerbose(false);
        EXPECT_EQ(capture.out() + capture.err(), "") << c.name;
        // Every way of moving on changes the command index, which is what marks the old result set
        // stale.
        EXPECT_NE(connection.getCommandIndex(), commandBefore) << c.name;
    }
}

TEST_F(ResultSetTest, StaleReadsLeaveTheNewBatchAlone) {
    SybaseResultSet first = run(connection, countingSelect(4));
    ASSERT_EQ(first.hasResultSet(), 1);
    SybaseResultSet second = run(connection, countingSelect(3));
    // The stale first set answers no row, and releasing it must not drain the second batch, which
    // still yields 1, 2 and 3.
    EXPECT_EQ(first.next(), 0);
    first.releaseResults();
    ASSERT_EQ(second.hasResultSet(), 1);
    for (long expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(second.next(), 1) << expected;
        EXPECT_EQ(second.getLongValue(1), expected);
    }
    EXPECT_EQ(second.next(), 0);
}

// A default-constructed result set answers failure or fallbacks everywhere: no result set, no
// rows, nothing skipped, nothing written, and releaseResults does nothing harmful.
TEST_F(ResultSetTest, DefaultResultSetIsFailedAndInert) {
    SybaseResultSet none;
    EXPECT_EQ(none.isValid(), 0);
    EXPECT_EQ(none.commandSucceeded(), 0);
    EXPECT_EQ(none.hasResultSet(), 0);
    EXPECT_EQ(none.next(), 0);
    EXPECT_EQ(none.skipResultSet(3), 0);
    EXPECT_EQ(none.isNull(1), 1);
    EXPECT_EQ(none.getColumnCount(), -1);
    EXPECT_EQ(none.getColumnType(1), -1);
    std::string text = "ignored";
    EXPECT_EQ(none.writeTextValue("t.c", 1, text), 0);
    none.releaseResults();
}

TEST_F(ResultSetTest, WalksSeveralResultSets) {
    // Three selects in one batch: two columns in one row, one string row, and a select with no
    // rows.
    SybaseResultSet result = run(connection, "select 1, 2; select 'x'; select 3 where 1 = 0");
    ASSERT_EQ(result.hasResultSet(), 1);
    EXPECT_EQ(result.getColumnCount(), 2);
    ASSERT_EQ(result.next(), 1);
    EXPECT_EQ(result.getLongValue(2), 2);
    EXPECT_EQ(result.next(), 0);
    ASSERT_EQ(result.hasResultSet(), 1);
    ASSERT_EQ(result.next(), 1);
    EXPECT_EQ(result.getStringValue(1), "x");
    EXPECT_EQ(result.next(), 0);
    // An empty select still counts as a result set: hasResultSet answers 1 and next answers 0 at
    // once.
    ASSERT_EQ(result.hasResultSet(), 1);
    EXPECT_EQ(result.next(), 0);
    EXPECT_EQ(result.hasResultSet(), 0);
}

TEST_F(ResultSetTest, AdvancingPastUnreadRowsFailsTheResultSet) {
    SybaseResultSet result = run(connection, countingSelect(3) + "; select 9");
    ASSERT_EQ(result.hasResultSet(), 1);
    ASSERT_EQ(result.next(), 1);
    OutputCapture capture;
    // Asking for the next result set while rows of the first are unread still answers 1 but fails
    // the whole result set, and DB-Library reports an error.
    EXPECT_EQ(result.hasResultSet(), 1);
    EXPECT_EQ(result.commandSucceeded(), 0);
    EXPECT_EQ(result.next(), 0);
    EXPECT_EQ(result.isNull(1), 1);
    // DB-Library goes on refusing; the loops of a caller end all the same.
    EXPECT_EQ(result.hasResultSet(), 0);
    EXPECT_EQ(result.skipResultSet(3), 0);
    result.releaseResults();
    capture.finish();
    EXPECT_NE(capture.err().find("DB-Library error:\n\t"), std::string::npos) << capture.err();
}

TEST_F(ResultSetTest, PendingResultSetsBlockTheNextBatchUntilReleased) {
    // Rows left unread with no release make the next execute fail, and DB-Library reports results
    // pending on stderr.
    SybaseResultSet abandoned = run(connection, countingSelect(3) + "; select 9");
    ASSERT_EQ(abandoned.hasResultSet(), 1);
    ASSERT_EQ(abandoned.next(), 1);
    OutputCapture capture;
    EXPECT_EQ(connection.execute("select 4").commandSucceeded(), 0);
    capture.finish();
    EXPECT_NE(capture.err().find("results pending"), std::string::npos) << capture.err();

    // Only a new login gets that connection going again; releasing in time avoids it.
    connectShared(connection);
    SybaseResultSet released = run(connection, countingSelect(3) + "; select 9");
    ASSERT_EQ(released.hasResultSet(), 1);
    ASSERT_EQ(released.next(), 1);
    // Releasing before the next execute drains the rest, so the following batch runs normally.
    released.releaseResults();
    SybaseResultSet after = run(connection, "select 4");
    ASSERT_EQ(after.hasResultSet(), 1);
    ASSERT_EQ(after.next(), 1);
    EXPECT_EQ(after.getLongValue(1), 4);
}

// skipResultSet answers how many result sets it really skipped, so asking for 2 where only 1
// exists answers 1. Afterwards nothing is left, and skipResultSet(5) answers 0.
TEST_F(ResultSetTest, SkipsResultSets) {
    struct Case {
        const char* name;
        std::string batch;
        int toSkip;
        int skipped;
        long nextValue;  // first value of the result set after the skipped ones; 0: none
    };
    const std::vector<Case> cases = {
        {"two of one", countingSelect(3), 2, 1, 0},
        {"one of two", countingSelect(3) + "; select 42", 1, 1, 42},
        {"none", "select 5", 0, 0, 5},
        {"two of three", "select 1; select 2; select 3", 2, 2, 3},
    };
    for (const Case& c : cases) {
        SybaseResultSet result = run(connection, c.batch);
        // The one-skip cases call the overload without an argument, which must skip one just like
        // an explicit count.
        EXPECT_EQ(c.toSkip == 1 ? result.skipResultSet() : result.skipResultSet(c.toSkip), c.skipped)
            << c.name;
        if (c.nextValue != 0) {
            ASSERT_EQ(result.hasResultSet(), 1) << c.name;
            ASSERT_EQ(result.next(), 1) << c.name;
            EXPECT_EQ(result.getLongValue(1), c.nextValue) << c.name;
            EXPECT_EQ(result.next(), 0) << c.name;
        }
        EXPECT_EQ(result.skipResultSet(5), 0) << c.name;
    }
}

// With verbose on, releaseResults reports rows and result sets it drained. countingSelect(5) read
// to its first row leaves 4 rows in 1 set; countingSelect(3) plus a one-row select, opened but
// unread, gives 3 + 1 = 4 rows from 2 sets.
TEST_F(ResultSetTest, ReleaseResultsCountsWhatItDrains) {
    struct Case {
        const char* name;
        std::string batch;
        int readFirst;  // rows read before releasing; -1: not even the first result set
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"everything read", countingSelect(2), 2,
         "Releasing pending results.\nReleased 0 row(s) from 1 result set(s).\n"},
        {"rows pending", countingSelect(5), 1,
         "Releasing pending results.\nReleased 4 row(s) from 1 result set(s).\n"},
        {"two result sets pending", countingSelect(3) + "; select 1, 2", 0,
         "Releasing pending results.\nReleased 4 row(s) from 2 result set(s).\n"},
        {"nothing started", countingSelect(3), -1,
         "Releasing pending results.\nReleased 3 row(s) from 2 result set(s).\n"},
    };
    for (const Case& c : cases) {
        SybaseResultSet result = run(connection, c.batch);
        // readFirst -1 skips even hasResultSet, so releaseResults starts on a batch whose first
        // result set was never opened.
        if (c.readFirst >= 0) {
            ASSERT_EQ(result.hasResultSet(), 1) << c.name;
            for (int i = 0; i < c.readFirst; ++i) {
                ASSERT_EQ(result.next(), 1) << c.name;
            }
        }
        SybUtils::setVerbose(true);
        OutputCapture capture;
        result.releaseResults();
        capture.finish();
        SybUtils::setVerbose(false);
        EXPECT_EQ(capture.out(), c.trace) << c.name;
        EXPECT_EQ(capture.err(), "") << c.name;
        // After a release nothing is pending, so the connection is free for the next batch.
        EXPECT_EQ(result.hasResultSet(), 0) << c.name;

        OutputCapture quiet;
        // The same batch released with verbose off prints nothing, so the trace depends only on
        // the verbose flag.
        SybaseResultSet again = run(connection, c.batch);
        again.releaseResults();
        quiet.finish();
        EXPECT_EQ(quiet.out() + quiet.err(), "") << c.name;
    }
}

}  // namespace

namespace {

// writeTextValue needs a table that a second connection sees, so it lives in the
// repository file rather than in a connection's own database.
TEST_F(ResultSetTest, WritesTextThroughASecondConnection) {
    // Runs directly on the repository, where id 1 holds text and id 2 a NULL body, so a second
    // connection can see the table.
    sharedServer().execSql(
        "create table if not exists notes (id int, body text, n int);"
        "delete from notes;"
        "insert into notes values (1, 'old text', 5), (2, NULL, 6);");
    // quor qualifies the table with the repository's database name, reaching it from the
    // connection's own database.
    SybaseResultSet current = run(connection, "select body, n from quor.notes where id = 1");
    ASSERT_EQ(current.hasResultSet(), 1);
    ASSERT_EQ(current.next(), 1);
    std::string replacement = "a new text, longer than the old one";
    // Column 1 of the current row is the text column; writing replaces the stored value and
    // answers 1.
    EXPECT_EQ(current.writeTextValue("quor.notes.body", 1, replacement), 1);

    OutputCapture capture;
    std::string ignored = "not stored";
    // Column 2 is an int, so writing text answers 0 and stores nothing; OutputCapture keeps any
    // message off the test's output.
    EXPECT_EQ(current.writeTextValue("quor.notes.n", 2, ignored), 0);
    capture.finish();

    // The reread shows the replacement really reached the table.
    SybaseResultSet reread = run(connection, "select body from quor.notes where id = 1");
    ASSERT_EQ(reread.hasResultSet(), 1);
    ASSERT_EQ(reread.next(), 1);
    EXPECT_EQ(reread.getStringValue(1), replacement);
    // The reread batch has moved the connection on, so current is stale and refuses to write.
    EXPECT_EQ(current.writeTextValue("quor.notes.body", 1, replacement), 0)
        << "a stale result set must not write";
}

}  // namespace
