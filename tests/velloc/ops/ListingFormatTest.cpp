// -o --format json|tsv against the local repository server, parsed back by
// Python's json and csv modules and compared with the records as stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SharedEnvironment.h"
#include "VellocEnv.h"

namespace {

using clitest::VellocEnv;

// One stored keyword record: product, unit and index go to dp_id, ext_id and kw_ind in the insert
// of SetUpTestSuite.
struct Row {
    std::string product;
    int unit;
    int index;
    std::string name;
    std::string value;
    std::string type;
    std::string comment;
};

// Records whose texts hold what breaks the text listing: " / ", both quotes,
// tabs, a backslash, a line break, braces and commas.
const std::vector<Row> ROWS = {
    {"FMT", 0, 1, "SIMPLE", "T", "B", "conforms"},
    {"FMT", 0, 2, "OBJECT", "NGC 1 / part 2", "C", "target / with a slash"},
    {"FMT", 0, 3, "QUOTED", "it's \"quoted\"", "C", "a 'comment' with \"quotes\""},
    {"FMT", 0, 4, "TABBED", "a\tb", "C", "tab\there"},
    {"FMT", 0, 5, "ESCAPES", "back\\slash {x: [1, 2]}", "C", "line\nbreak"},
    {"FMT", 0, 6, "HIERARCH QAV TEL AIRM START", "1.2340", "F", ""},
    {"FMT", 0, 7, "", "blank name text", "C", ""},
    {"FMT", 0, 8, "END", "", "C", ""},
    {"FMT", 1, 1, "XTENSION", "IMAGE", "C", "extension"},
    {"FMT", 1, 2, "END", "", "", ""},
};

// Makes an SQL string literal by doubling single quotes, so it's becomes 'it''s'; every other
// character, tabs and line breaks included, is passed through as it is.
std::string sqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// Two lowercase hex digits per byte, so "FMT" becomes "464d54"; an empty text becomes "=" so that
// each field remains a separate word between single spaces.
std::string hex(const std::string& text) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out.empty() ? "=" : out;
}

// The expected-records file of parse_listing.py for rows.
std::string expectedFile(const std::vector<Row>& rows) {
    std::string text;
    for (const auto& r : rows) {
        // One line per record with seven hex words, in the order product, unit, index, name,
        // value, type and comment; being hex, the expected file holds none of the tabs, quotes or
        // line breaks it describes.
        text += hex(r.product) + " " + hex(std::to_string(r.unit)) + " " + hex(std::to_string(r.index)) + " " +
                hex(r.name) + " " + hex(r.value) + " " + hex(r.type) + " " + hex(r.comment) + "\n";
    }
    return text;
}

class ListingFormatTest : public ::testing::Test {
protected:
    // All records go in with one insert, once for the whole suite: the ROWS plus two records of a
    // second product FMT2, which the batch case lists. The tests only read them.
    static void SetUpTestSuite() {
        std::string sql =
            "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values";
        for (std::size_t i = 0; i < ROWS.size(); ++i) {
            const Row& r = ROWS[i];
            sql += std::string(i == 0 ? "" : ",") + "(" + sqlText(r.product) + "," + sqlText(r.name) + "," +
                   sqlText(r.value) + "," + sqlText(r.type) + "," + sqlText(r.comment) + "," +
                   std::to_string(r.unit) + "," + std::to_string(r.index) + ")";
        }
        sql += ",('FMT2','SIMPLE','T','B','second product',0,1),('FMT2','END','','C','',0,2)";
        env().server().execSql(sql);
    }

    static VellocEnv& env() { return testsupport::sharedVellocEnv(); }

    // Runs parse_listing.py on the listing; its complaint, or empty.
    static std::string parsedBack(const std::string& format, const std::string& listing,
                                  const std::vector<Row>& rows) {
        // The same two file names are reused and overwritten on each call.
        const std::string listingPath = env().work().file("listing." + format);
        const std::string expectedPath = env().work().file("expected.hex");
        testsupport::writeFile(listingPath, listing);
        testsupport::writeFile(expectedPath, expectedFile(rows));
        const testsupport::ProcessResult parsed = testsupport::runProcess(
            {"python3", VELLOC_SOURCE_DIR "/tests/velloc/ops/parse_listing.py", format, listingPath, expectedPath});
        // A nonzero exit of the script is taken as a mismatch, and its output is returned so that
        // the failure message shows what it found.
        return parsed.exitStatus == 0 ? "" : parsed.out + parsed.err;
    }
};

TEST_F(ListingFormatTest, PythonReadsBackExactlyTheStoredRecords) {
    // The first eight ROWS are unit 0, the only records -p lists.
    const std::vector<Row> primary(ROWS.begin(), ROWS.begin() + 8);
    std::vector<Row> both = ROWS;
    // The batch reads FMT and then FMT2 from standard input, so the expected rows are ROWS
    // followed by FMT2's two records, with one success line per product on standard error.
    both.push_back({"FMT2", 0, 1, "SIMPLE", "T", "B", "second product"});
    both.push_back({"FMT2", 0, 2, "END", "", "C", ""});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<Row> rows;
        std::string err;
    } cases[] = {
        {"all units", {"-o", "FMT"}, "", ROWS, "Operation succeeded\n"},
        {"primary only", {"-p", "-o", "FMT"}, "", primary, "Operation succeeded\n"},
        {"a batch", {"-o", "@-"}, "FMT\nFMT2\n", both, "Operation succeeded\nOperation succeeded\n"},
    };
    for (const char* format : {"json", "tsv"}) {
        for (const auto& c : cases) {
            std::vector<std::string> args = c.args;
            args.push_back("--format");
            args.push_back(format);
            testsupport::ProcessOptions options;
            options.input = c.input;
            const testsupport::ProcessResult run = env().run(args, options);
            ASSERT_EQ(run.exitStatus, 0) << format << " " << c.name << "\n" << run.err;
            EXPECT_EQ(run.err, c.err) << format << " " << c.name;
            EXPECT_EQ(parsedBack(format, run.out, c.rows), "") << format << " " << c.name << "\n" << run.out;
        }
    }
}

TEST_F(ListingFormatTest, OneRecordPerLineAndOutcomesOffTheData) {
    const testsupport::ProcessResult json = env().run({"-o", "FMT", "--format", "json"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    // One line per record: ten records give ten line breaks, so the line break inside the ESCAPES
    // comment must appear escaped in the output.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), static_cast<long>(ROWS.size()));
    EXPECT_EQ(json.out.substr(0, json.out.find('\n')),
              R"({"product":"FMT","unit":0,"index":1,"name":"SIMPLE","value":"T","type":"B","comment":"conforms"})");

    // An unknown product still gets the TSV header line and exit status 1, and the "useless"
    // message goes to standard error, so standard output stays a valid listing.
    const testsupport::ProcessResult unknown = env().run({"-o", "NOSUCH", "--format", "tsv"});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.out, "product\tunit\tindex\tname\tvalue\ttype\tcomment\n");
    EXPECT_NE(unknown.err.find("processing of NOSUCH useless\n"), std::string::npos) << unknown.err;

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {"unknown format", {"-o", "FMT", "--format", "xml"}, "Unknown format xml (json or tsv)"},
        {"format with -f", {"-f", "FMT.fits", "--format", "json"}, "--format applies to -o only"},
    };
    // Each refusal exits with 255 and writes nothing to standard output.
    for (const auto& r : refused) {
        const testsupport::ProcessResult run = env().run(r.args);
        EXPECT_EQ(run.exitStatus, 255) << r.name;
        EXPECT_EQ(run.out, "") << r.name;
        EXPECT_NE(run.err.find(r.err), std::string::npos) << r.name << ": " << run.err;
    }
}

}  // namespace
