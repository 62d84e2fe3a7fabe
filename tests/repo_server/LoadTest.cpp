// `velloc-repo init` and `load`: FITS headers made with CFITSIO, stored and read
// back through the server.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <fitsio.h>
#include <gtest/gtest.h>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using testsupport::LocalRepoServer;
using testsupport::ProcessResult;

const std::string LONG_VALUE =
    "This value is far too long for one card, so CFITSIO continues it over CONTINUE cards; "
    "it has to come back as one piece, quote ' included, with every character.";

// A two-unit FITS file holding every kind of card the loader distinguishes.
void writeFixture(const std::string& path) {
    // CFITSIO calls do nothing once status is nonzero, so the single check after closing covers
    // every call before it.
    int status = 0;
    fitsfile* f = nullptr;
    // The leading "!" tells CFITSIO to overwrite a file that already exists.
    fits_create_file(&f, ("!" + path).c_str(), &status);
    // The first unit has no data; SHORT_IMG produces the BITPIX 16 card that the expected list
    // checks.
    fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
    int yes = 1;
    fits_write_key(f, TLOGICAL, "FLAG", &yes, "a logical", &status);
    int answer = -42;
    fits_write_key(f, TINT, "ANSWER", &answer, "an integer", &status);
    LONGLONG big = 3000000000LL;
    fits_write_key(f, TLONGLONG, "BIGNUM", &big, "beyond 32 bits", &status);
    // Records written raw keep their exact text, such as the trailing zero of "1.50" and the D
    // exponent below, which the loader must store unchanged.
    fits_write_record(f, "EXPTIME =                 1.50 / exposure [s]", &status);
    fits_write_record(f, "DVALUE  =              1.0D+05", &status);
    fits_write_key(f, TSTRING, "OBJECT", const_cast<char*>("O'Brien field   "), "with a quote", &status);
    fits_write_key_longwarn(f, &status);
    fits_write_key_longstr(f, "LONGSTR", LONG_VALUE.c_str(), "long one", &status);
    double airmass = 1.25;
    // A name longer than eight characters is written as a HIERARCH card, and the expected list
    // keeps the whole name, "HIERARCH" included.
    fits_write_key(f, TDOUBLE, "HIERARCH ESO TEL AIRM START", &airmass, "hierarchical", &status);
    fits_write_key_null(f, "UNDEF", "no value", &status);
    fits_write_record(f, "CPX     = (1.5, -2.0) / a complex pair", &status);
    // Twenty digits are too many for a 64-bit integer, yet the card is still expected as type "L"
    // with its digits kept as text.
    fits_write_record(f, "QID     = 30002000000000008375 / beyond 64 bits", &status);
    fits_write_record(f, "HIERARCH ESO OBS NAME = 'padded    ' / trailing blanks", &status);
    fits_write_key_longstr(f, "HIERARCH ESO OBS LONG TEXT", LONG_VALUE.c_str(), "hierarchical long one", &status);
    // A COMMENT card with no text; the search below skips it so that the check lands on the
    // COMMENT card that has text.
    fits_write_record(f, "COMMENT", &status);
    fits_write_comment(f, "a comment card", &status);
    fits_write_history(f, "a history card", &status);
    fits_write_record(f, "        a card without a name", &status);
    long naxes[1] = {3};
    // The second unit, three byte pixels with EXTNAME, has its cards stored with ext_id 1.
    fits_create_img(f, BYTE_IMG, 1, naxes, &status);
    fits_write_key(f, TSTRING, "EXTNAME", const_cast<char*>("SCI"), "extension name", &status);
    unsigned char pixels[3] = {1, 2, 3};
    fits_write_img(f, TBYTE, 1, 3, pixels, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << "CFITSIO status " << status;
}

// One server is started for the whole suite, so products stored by one test stay visible to the
// next, and each test needs product ids the others do not use; every test still gets its own
// TempDir.
class LoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new LocalRepoServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Returns the product's rows ordered by unit and then by card; columns are 0 id, 1 name, 2
    // value, 3 type, 4 comment, 5 ext_id, 6 kw_ind.
    std::vector<std::vector<std::string>> product(const std::string& dpId) {
        DbLibClient client(server_->address(), server_->user(), server_->password());
        BatchResult r = client.run(
            "select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from quor.keywords_repository "
            "where dp_id='" + dpId + "' order by ext_id,kw_ind");
        // A failed query becomes a single row, so the size checks in the tests fail visibly.
        if (r.results.size() != 1) return {{"query failed"}};
        return r.results[0].rows;
    }

    static LocalRepoServer* server_;
    testsupport::TempDir dir_;
};

LocalRepoServer* LoadTest::server_ = nullptr;

TEST_F(LoadTest, StoresEveryKindOfCardAsWritten) {
    std::string file = dir_.file("PROD.1.fits");
    writeFixture(file);
    // Without --id the product is named after the file minus its extension: "PROD.1.fits" is
    // stored as PROD.1.
    ProcessResult r = server_->load({file});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("as PROD.1"), std::string::npos) << r.out;

    auto rows = product("PROD.1");
    // Requiring more than ten rows keeps the checks below from passing on an empty result.
    ASSERT_GT(rows.size(), 10u);
    struct Expected {
        const char* name;
        const char* value;
        const char* type;
        const char* comment;
    };
    const std::vector<Expected> expected = {
        {"SIMPLE", "T", "B", "file does conform to FITS standard"},
        {"BITPIX", "16", "I", "number of bits per data pixel"},
        {"FLAG", "T", "B", "a logical"},
        {"ANSWER", "-42", "I", "an integer"},
        {"BIGNUM", "3000000000", "L", "beyond 32 bits"},
        {"EXPTIME", "1.50", "F", "exposure [s]"},
        {"DVALUE", "1.0D+05", "F", ""},
        {"OBJECT", "O'Brien field", "C", "with a quote"},
        {"LONGSTR", LONG_VALUE.c_str(), "C", "long one"},
        {"HIERARCH ESO TEL AIRM START", "1.25", "F", "hierarchical"},
        // A card without a value is a number card without digits.
        {"UNDEF", "", "F", "no value"},
        {"CPX", "(1.5, -2.0)", "F", "a complex pair"},
        {"QID", "30002000000000008375", "L", "beyond 64 bits"},
        // Trailing blanks of a string are no part of it, HIERARCH or not.
        {"HIERARCH ESO OBS NAME", "padded", "C", "trailing blanks"},
        {"HIERARCH ESO OBS LONG TEXT", LONG_VALUE.c_str(), "C", "hierarchical long one"},
        {"COMMENT", "a comment card", "C", ""},
        {"HISTORY", "a history card", "C", ""},
        {"", "a card without a name", "C", ""},
    };
    // Each expected card is found by name, and every one of them belongs to unit 0.
    for (const Expected& e : expected) {
        bool found = false;
        for (const auto& row : rows) {
            if (row[1] != e.name || (std::string(e.name) == "COMMENT" && row[2].find("a comment") == std::string::npos))
                continue;
            found = true;
            EXPECT_EQ(row[2], e.value) << e.name;
            EXPECT_EQ(row[3], e.type) << e.name;
            EXPECT_EQ(row[4], e.comment) << e.name;
            EXPECT_EQ(row[5], "0") << e.name;
            break;
        }
        EXPECT_TRUE(found) << e.name;
    }
    // Units are numbered from 0, cards from 1 without gaps, each unit closed by END.
    std::vector<int> unitSizes(2, 0);
    // unitSizes holds one counter per unit, and the ASSERT keeps ext inside it; the n-th row of a
    // unit must have kw_ind n, so a gap or a repeated index fails.
    for (const auto& row : rows) {
        int ext = std::stoi(row[5]);
        ASSERT_LT(ext, 2);
        EXPECT_EQ(std::stoi(row[6]), ++unitSizes[ext]) << row[1];
    }
    // Wherever ext_id changes between neighbouring rows, the earlier row must be the END card of
    // its unit.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i][5] != rows[i + 1][5]) {
            EXPECT_EQ(rows[i][1], "END");
        }
    }
    EXPECT_EQ(rows.back()[1], "END");
    EXPECT_EQ(rows.back()[5], "1");

    // Loading again replaces the product instead of adding to it.
    ASSERT_EQ(server_->load({file}).exitStatus, 0);
    // An equal row count after a second load shows the old cards were replaced; appending would
    // double it.
    EXPECT_EQ(product("PROD.1").size(), rows.size());
    // --id names the product.
    ProcessResult named = server_->load({file}, "OTHER_ID");
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(product("OTHER_ID").size(), rows.size());
}

TEST_F(LoadTest, RefusesFilesThatAreNotFitsAndStoresNothingOfThem) {
    std::string good = dir_.file("GOOD.fits");
    writeFixture(good);
    struct Case {
        const char* name;
        std::string content;
    };
    // 2000 bytes is less than one 2880-byte FITS block, so the file breaks off inside its first
    // header.
    std::string truncated = testsupport::readFile(good).substr(0, 2000);
    const std::vector<Case> cases = {
        {"TEXT.fits", "this is not a FITS file\n"},
        {"EMPTY.fits", ""},
        {"TRUNCATED.fits", truncated},
    };
    for (const Case& c : cases) {
        std::string path = dir_.file(c.name);
        testsupport::writeFile(path, c.content);
        ProcessResult r = server_->load({path});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_NE(r.err.find("is not a valid FITS file"), std::string::npos) << c.name << ": " << r.err;
        // The id is the text before the first dot, e.g. "TEXT.fits" gives TEXT, and nothing may be
        // stored under it.
        std::string id = std::string(c.name).substr(0, std::string(c.name).find('.'));
        EXPECT_TRUE(product(id).empty()) << c.name;
    }
    // A bad file among good ones costs only itself.
    ProcessResult mixed = server_->load({dir_.file("TEXT.fits"), good});
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_FALSE(product("GOOD").empty());
    // An existing product is left whole when its new file is refused.
    size_t before = product("GOOD").size();
    testsupport::writeFile(dir_.file("GOOD.fit"), "garbage");
    // "GOOD.fit" maps to the same product GOOD, so a refused load that touched the repository
    // would change its row count.
    EXPECT_EQ(server_->load({dir_.file("GOOD.fit")}).exitStatus, 1);
    EXPECT_EQ(product("GOOD").size(), before);
}

// These cases run the binary directly on a repository file, with no server.
TEST(RepositoryCommandsTest, RefuseBadUse) {
    testsupport::TempDir dir;
    std::string repo = dir.file("r.db");
    std::string bin = testsupport::repoBinary();
    // The repository must exist first so that the "init over an existing file" case has a file to
    // find.
    ASSERT_EQ(testsupport::runProcess({bin, "init", repo}).exitStatus, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"init over an existing file", {"init", repo}, "already exists"},
        {"load into a missing repository", {"load", dir.file("none.db"), repo}, "no repository at"},
        {"load without files", {"load", repo}, "at least one FILE"},
        {"--id with two files", {"load", repo, "a.fits", "b.fits", "--id", "X"}, "exactly one FILE"},
        {"unknown command", {"drop", repo}, "unknown command"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = testsupport::runProcess(argv);
        EXPECT_NE(r.exitStatus, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
