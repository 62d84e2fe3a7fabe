// One small fixture per kind of card that real headers hold and that a
// rewrite once lost or changed: each is loaded unchanged, rewritten with -f
// and written with -h, and an independent reader (astropy) compares every
// card with the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

// Fixed interpreter path used to run the Python header comparison in compareLines.
const char* const PYTHON = "/usr/bin/python3";

// The warning and error lines of fitsverify's report.
std::string fitsverifyFindings(const std::string& path) {
    // fitsverify's exit status is ignored; only report lines that start with "*** " are kept, so
    // two files can be compared by their findings alone.
    const testsupport::ProcessResult result = testsupport::runProcess({"fitsverify", path});
    std::istringstream report(result.out);
    std::string findings;
    std::string line;
    while (std::getline(report, line)) {
        if (line.rfind("*** ", 0) == 0) findings += line + "\n";
    }
    return findings;
}

void record(fitsfile* f, const std::string& card) {
    int status = 0;
    // fits_write_record stores the given text as the next card without parsing it, so each fixture
    // sets exact spacing, blanks and separators.
    checkFits(fits_write_record(f, card.c_str(), &status), card);
}

// A primary image with data, then the cards that make the case.
void imageWith(const std::string& path, const std::function<void(fitsfile*)>& cards) {
    // The primary image and its own cards come first, so the case's cards follow them in the
    // header.
    createFits(path, [&](fitsfile* f) {
        makePrimaryImage(f);
        cards(f);
    });
}

class ExactHeaderTest : public ServerSuite {
protected:
    // The comparisons, one a line (see compare_headers.py), by the
    // independent reader: its report, empty when they agree.
    static std::string compareLines(const std::string& lines) {
        testsupport::ProcessOptions options;
        options.input = lines;
        // The comparison lines go to compare_headers.py on standard input. A non-zero exit returns
        // its output and errors, so an empty string means every comparison agreed.
        const testsupport::ProcessResult compared = testsupport::runProcess(
            {PYTHON, std::string(VELLOC_SOURCE_DIR) + "/tests/velloc/roundtrip/compare_headers.py"}, options);
        return compared.exitStatus == 0 ? "" : compared.out + compared.err;
    }
    // The original compared with the rewritten file and the ".hdr" text.
    static std::string compare(const std::string& original, const std::string& rewritten, const std::string& hdr) {
        // Two tab-separated lines: one compares the original with the rewritten FITS file, the
        // other with the .hdr text.
        return compareLines("fits\t" + original + "\t" + rewritten + "\nhdr\t" + original + "\t" + hdr + "\n");
    }
};

TEST_F(ExactHeaderTest, EveryKindOfCardComesBackAsItWas) {
    const struct {
        const char* name;
        std::function<void(fitsfile*)> cards;
    } cases[] = {
        {"BLANK_COMMENTARY",
         [](fitsfile* f) {
             record(f, "COMMENT");
             record(f, "COMMENT   a comment between blank ones");
             record(f, "HISTORY");
             // An empty string gives an entirely blank card with no name.
             record(f, "");
             record(f, "        text of a nameless card");
             record(f, "OBJECT  = 'after the blank cards'");
         }},
        {"REPEATED_NAMES",
         [](fitsfile* f) {
             // Names repeated with different values; each card must come back in its own place and
             // order.
             for (const char* card : {"DP1     = 'NAXES: 2' / Distortion parameter",
                                      "DP1     = 'AXIS.1: 1' / Axis mapping", "DP1     = 'AXIS.2: 2' / Axis mapping",
                                      "DP1     = 'NAXES.1: 0.5' / Coefficient", "D2IM1   = 'EXTVER: 1'",
                                      "D2IM1   = 'NAXES: 2'", "DATE    = '2019-01-12' / first date",
                                      "DATE    = '2020-02-13' / second date"}) {
                 record(f, card);
             }
         }},
        {"LONG_STRINGS",
         [](fitsfile* f) {
             int status = 0;
             // A quote and an ampersand are treated specially by the long-string encoding: a quote
             // is doubled, and & marks a card that continues.
             const std::string text = "A value continued over CONTINUE cards, with a quote ' and an ampersand & in "
                                      "it, long enough for three cards of text and a comment on the last one.";
             fits_write_key_longstr(f, "LONGTXT", text.c_str(), "the comment", &status);
             fits_write_key_longstr(f, "HIERARCH ESO OBS LONG TEXT", text.c_str(), "hierarchical", &status);
             checkFits(status, "long strings");
         }},
        {"BIG_INTEGERS",
         [](fitsfile* f) {
             // Integers beyond 64 bits and with leading zeros must come back digit for digit.
             record(f, "QID     = 30002000000000008375 / beyond 64 bits");
             record(f, "NEG     = -123456789012345678901234567890");
             record(f, "ZEROS   =                  007 / leading zeros");
         }},
        {"COMPLEX_AND_UNDEFINED",
         [](fitsfile* f) {
             int status = 0;
             record(f, "CPX     = (1.5, -2.0) / a complex pair");
             record(f, "CPXINT  =             (1, -2)");
             // Keywords with no value: one written by CFITSIO with a comment, and one written as a
             // bare card.
             fits_write_key_null(f, "UNDEF", "no value", &status);
             record(f, "UNDEF2  =");
             checkFits(status, "undefined");
         }},
        {"TIGHT_COMMENTS",
         [](fitsfile* f) {
             // Comments that reach column 80, one after a separator with no blank before the
             // slash.
             record(f, "SHORT   = 'ab'/ a comment that fills the card up to its very last column exactly");
             record(f, "NUMBER  = 1.5 / a comment that fills the card up to its very last column exactly");
             record(f, "HIERARCH ESO A B = 'x' / a hierarchical card whose comment needs every column...");
         }},
    };
    for (const auto& c : cases) {
        const std::string original = env().work().file(std::string(c.name) + "_original.fits");
        const std::string path = env().work().file(std::string(c.name) + ".fits");
        imageWith(original, c.cards);
        // The copy is loaded and rewritten in place, so the first file stays unchanged as the
        // reference.
        testsupport::writeFile(path, testsupport::readFile(original));
        const testsupport::ProcessResult loaded = env().server().load({path});
        // The load result is checked first, since every later step reads the loaded records.
        ASSERT_EQ(loaded.exitStatus, 0) << c.name << ": " << loaded.err;

        // -f rewrites the file at path. -h writes the named .hdr text into the work directory,
        // where the comparison below reads it.
        const testsupport::ProcessResult fits = env().run({"-f", path});
        EXPECT_EQ(fits.exitStatus, 0) << c.name << ": " << fits.out << fits.err;
        const testsupport::ProcessResult hdr = env().run({"-h", std::string(c.name) + ".hdr"});
        EXPECT_EQ(hdr.exitStatus, 0) << c.name << ": " << hdr.out << hdr.err;
        EXPECT_EQ(compare(original, path, env().work().file(std::string(c.name) + ".hdr")), "") << c.name;
        // fitsverify finds in the rewritten file what it finds in the original
        // (repeated names, null values, long strings without LONGSTRN), no more.
        EXPECT_EQ(fitsverifyFindings(path), fitsverifyFindings(original)) << c.name;
    }
}

// Records ordered after a unit's END record go before the cards that close
// the unit, so the checksums written cover them.
TEST_F(ExactHeaderTest, RecordsAfterTheEndRecordComeBeforeTheChecksums) {
    const std::string path = env().work().file("AFTER_END.fits");
    makeMultiExtension(path);
    ASSERT_EQ(env().server().load({path}).exitStatus, 0);
    // kw_ind 1000 orders each late record after its unit's END. ext_id 0 and 1 are read below as
    // units 1 and 2.
    env().server().execSql(
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values "
        "('AFTER_END','LATE0','late in the primary','C','after END',0,1000),"
        "('AFTER_END','LATE1','late in the extension','C','after END',1,1000)");

    const testsupport::ProcessResult run = env().run({"-f", path});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    // An empty checksumFailures result means the written CHECKSUM and DATASUM verify over the
    // cards, which now include the late records.
    EXPECT_EQ(checksumFailures(path), "");
    for (int unit : {1, 2}) {
        const std::vector<std::string> cards = withoutChecksums(fitstest::readCards(path, unit));
        const std::string late = unit == 1 ? "LATE0" : "LATE1";
        // The primary ends with the version card, after the late record.
        const std::string& lateCard = cards[cards.size() - (unit == 1 ? 2 : 1)];
        EXPECT_EQ(cardName(lateCard), late) << "unit " << unit;
        const std::vector<std::string> all = fitstest::readCards(path, unit);
        // In every unit the last two cards are CHECKSUM then DATASUM, so the late record sits
        // before them.
        EXPECT_EQ(cardName(all[all.size() - 2]), "CHECKSUM") << "unit " << unit;
        EXPECT_EQ(cardName(all[all.size() - 1]), "DATASUM") << "unit " << unit;
    }
    const testsupport::ProcessResult hdr = env().run({"-h", "AFTER_END.hdr"});
    ASSERT_EQ(hdr.exitStatus, 0) << hdr.out << hdr.err;
    // The .hdr text must hold the extension's late record as its exact card.
    EXPECT_NE(testsupport::readFile(env().work().file("AFTER_END.hdr"))
                  .find("LATE1   = 'late in the extension' / after END"),
              std::string::npos);
}

// The IRAF times: a number of seconds rounded to the millisecond, a
// sexagesimal text taken as the time it states.
TEST_F(ExactHeaderTest, IrafTimesAreTheStatedTimes) {
    const std::string path = env().work().file("IRAF_TIMES.fits");
    imageWith(path, [](fitsfile* f) {
        // The sexagesimal LST must come out as 18:22:52.888, and the UTC of 4.35 seconds as
        // 00:00:04.350.
        record(f, "LST     = '18:22:52.8880' / local sidereal time");
        record(f, "UTC     = 4.35 / seconds");
    });
    ASSERT_EQ(env().server().load({path}).exitStatus, 0);
    // makePrimaryImage has its own UTC card first; the first record counts.
    env().server().execSql("delete from keywords_repository where dp_id='IRAF_TIMES' and kw_name='UTC' and "
                           "kw_value <> '4.35'");

    // Both runs pass -a. The ST and UT cards are looked for in the rewritten primary, read as unit
    // 1, and in the .hdr text.
    const testsupport::ProcessResult run = env().run({"-a", "-f", path});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const testsupport::ProcessResult hdr = env().run({"-a", "-h", "IRAF_TIMES.hdr"});
    ASSERT_EQ(hdr.exitStatus, 0) << hdr.out << hdr.err;
    const std::string text = testsupport::readFile(env().work().file("IRAF_TIMES.hdr"));
    for (const std::string card : {"ST      = '18:22:52.888'       / ST at start",
                                   "UT      = '00:00:04.350'       / UT at start"}) {
        const std::vector<std::string> cards = fitstest::readCards(path, 1);
        EXPECT_NE(std::find(cards.begin(), cards.end(), card), cards.end()) << card;
        EXPECT_NE(text.find(card), std::string::npos) << card;
    }
}

// -h reads no data: units with a heap (variable-length columns, tiles of a
// compressed image) and primaries whose cards fill whole blocks.
TEST_F(ExactHeaderTest, HeaderFilesOfUnitsWithAHeapOrFullBlocks) {
    // A binary table with a variable-length byte column (1PB) and rows of 5 and 3 bytes, so the
    // unit carries a heap after its rows.
    const auto makeHeap = [](const std::string& path) {
        createFits(path, [](fitsfile* f) {
            int status = 0;
            // A zero-axis primary with no data comes before the table.
            long noAxes[1] = {0};
            fits_create_img(f, BYTE_IMG, 0, noAxes, &status);
            char* names[] = {const_cast<char*>("SPECTRUM")};
            char* forms[] = {const_cast<char*>("1PB")};
            fits_create_tbl(f, BINARY_TBL, 2, 1, names, forms, nullptr, "VLA", &status);
            unsigned char row1[5] = {1, 2, 3, 4, 5};
            unsigned char row2[3] = {6, 7, 8};
            fits_write_col(f, TBYTE, 1, 1, 1, 5, row1, &status);
            fits_write_col(f, TBYTE, 1, 2, 1, 3, row2, &status);
            checkFits(status, "variable-length table");
        });
    };
    // primaryOf(n) builds a primary padded with KEYi integer cards until the header holds n
    // keywords, starting from the count CFITSIO already wrote. With 80-byte cards and 2880-byte
    // blocks, 36 cards fill one block, so 36, 72 and 108 cards fill one, two and three blocks
    // before END.
    const auto primaryOf = [](int cardCount) {
        return [cardCount](const std::string& path) {
            createFits(path, [cardCount](fitsfile* f) {
                int status = 0;
                long noAxes[1] = {0};
                fits_create_img(f, BYTE_IMG, 0, noAxes, &status);
                int count = 0;
                fits_get_hdrspace(f, &count, nullptr, &status);
                for (int i = count; i < cardCount; ++i) {
                    fits_write_key(f, TINT, ("KEY" + std::to_string(i)).c_str(), &i, "", &status);
                }
                checkFits(status, "full blocks");
            });
        };
    };
    const struct {
        const char* id;
        const char* file;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"HEAP", "HEAP.fits", makeHeap},
        {"PACKED", "PACKED.fits.fz", makeCompressed},
        {"FULL36", "FULL36.fits", primaryOf(36)},
        {"FULL72", "FULL72.fits", primaryOf(72)},
        {"FULL108", "FULL108.fits", primaryOf(108)},
    };
    // Each case is only loaded and written with -h, then the .hdr text is compared with the file;
    // no -f rewrite is run.
    for (const auto& c : cases) {
        const std::string path = env().work().file(c.file);
        c.make(path);
        ASSERT_EQ(env().server().load({path}).exitStatus, 0) << c.id;
        const testsupport::ProcessResult hdr = env().run({"-h", std::string(c.id) + ".hdr"});
        ASSERT_EQ(hdr.exitStatus, 0) << c.id << ": " << hdr.out << hdr.err;
        EXPECT_EQ(compareLines("hdr\t" + path + "\t" + env().work().file(std::string(c.id) + ".hdr") + "\n"), "")
            << c.id;
    }
}

// A product whose records describe data far larger than the machine holds:
// -h needs neither that memory nor that disk.
TEST_F(ExactHeaderTest, HeaderFilesNeedNoRoomForTheData) {
    const std::string path = env().work().file("HUGE.fits");
    // A primary with no data is loaded first, then its repository records are edited to state a
    // 16-bit image of 1000000 by 1000000 elements.
    createFits(path, [](fitsfile* f) {
        int status = 0;
        long noAxes[1] = {0};
        fits_create_img(f, BYTE_IMG, 0, noAxes, &status);
        checkFits(status, "primary");
    });
    ASSERT_EQ(env().server().load({path}).exitStatus, 0);
    // 2 x 10^6 x 10^6 bytes.
    env().server().execSql(
        "update keywords_repository set kw_value='16' where dp_id='HUGE' and kw_name='BITPIX';"
        "update keywords_repository set kw_value='2' where dp_id='HUGE' and kw_name='NAXIS';"
        "update keywords_repository set kw_ind = kw_ind + 2 where dp_id='HUGE' and kw_ind > 3;"
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values "
        "('HUGE','NAXIS1','1000000','I','',0,4),('HUGE','NAXIS2','1000000','I','',0,5)");
    testsupport::ProcessOptions options;
    // The run is limited to 30 seconds, and the header text must still list NAXIS2 as 1000000.
    options.timeoutSec = 30;
    const testsupport::ProcessResult hdr = env().run({"-h", "HUGE.hdr"}, options);
    ASSERT_EQ(hdr.exitStatus, 0) << hdr.out << hdr.err;
    EXPECT_NE(testsupport::readFile(env().work().file("HUGE.hdr")).find("NAXIS2  =              1000000"),
              std::string::npos);
}

}  // namespace
