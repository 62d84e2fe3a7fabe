// Headers made at random from the ingredients of real headers (repeated
// record-valued names, blank commentary, long strings, big integers, complex
// and undefined values, comments that fill the card, HIERARCH names...),
// loaded into the repository unchanged, then rewritten with -f and written
// with -h. An independent reader (astropy) compares every card of the
// results with the original file.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

// Interpreter that runs the comparison script at the end of the round-trip test.
const char* const PYTHON = "/usr/bin/python3";
// Number of seeds, and so of generated files; the test expects every one of them to be rewritten
// with -f.
const int HEADER_COUNT = 60;

// Builds a random header from a fixed seed, so a failing seed builds the same file again when run
// on the same standard library.
class HeaderGenerator {
public:
    explicit HeaderGenerator(unsigned seed) : random_(seed) {}

    // Makes one to three units, each followed by 5 to 44 random records, so a unit's header may
    // need more than one block.
    void build(fitsfile* f) {
        const int units = 1 + pick(3);
        for (int unit = 0; unit < units; ++unit) {
            makeUnit(f, unit);
            const int records = 5 + pick(40);
            for (int i = 0; i < records; ++i) addRecord(f, unit);
        }
    }

private:
    // Uniform over 0 to count - 1, so count must be at least 1; pick(3) gives 0, 1 or 2.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    std::string text(int minLength, int maxLength) {
        const std::string ALPHABET =
            "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;-+=()[]<>!?'\"/&*%$#@";
        std::string result;
        // Length runs from minLength to maxLength inclusive: text(69, 300) gives 69 to 300
        // characters.
        const int length = minLength + pick(maxLength - minLength + 1);
        // The alphabet holds both quote kinds, so string values and comments also test quote
        // escaping.
        for (int i = 0; i < length; ++i) result += ALPHABET[static_cast<size_t>(pick(static_cast<int>(ALPHABET.size())))];
        return result;
    }

    // Suffixes 0 to 99 make the same name turn up more than once in a header, e.g. STR42 twice.
    std::string name(const char* stem) { return stem + std::to_string(pick(100)); }

    // Pads a short card to 80 columns with blanks and cuts a longer one to 80.
    static std::string padded(std::string card) {
        card.resize(80, ' ');
        return card;
    }

    // Writes the card as given, bypassing CFITSIO's own formatting, so unusual layouts reach the
    // file unchanged.
    void raw(fitsfile* f, const std::string& card) {
        int status = 0;
        checkFits(fits_write_record(f, padded(card).c_str(), &status), "card " + card);
    }

    void makeUnit(fitsfile* f, int unit) {
        int status = 0;
        // The primary unit is always an image, as FITS requires; every later unit is an image or a
        // binary table with equal odds.
        if (unit == 0 || pick(2) == 0) {
            long axes[2] = {3 + pick(5), 2 + pick(4)};
            // One primary in three has NAXIS 0 and so no data unit.
            const int naxis = unit == 0 && pick(3) == 0 ? 0 : 2;
            checkFits(fits_create_img(f, SHORT_IMG, naxis, axes, &status), "image");
            if (naxis == 2) {
                std::vector<short> pixels(static_cast<size_t>(axes[0] * axes[1]));
                // Adding the unit index makes the pixels of each unit differ.
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<short>(i * 31 + unit);
                checkFits(fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status),
                      "pixels");
            }
        } else {
            char* names[] = {const_cast<char*>("ID"), const_cast<char*>("FLUX")};
            char* forms[] = {const_cast<char*>("1J"), const_cast<char*>("1D")};
            checkFits(fits_create_tbl(f, BINARY_TBL, 3, 2, names, forms, nullptr, nullptr, &status), "table");
            int ids[3] = {1, 2, 3};
            double flux[3] = {0.5, 1.25, -2.0};
            fits_write_col(f, TINT, 1, 1, 1, 3, ids, &status);
            // Only the second write is checked; CFITSIO calls do nothing once status is nonzero,
            // so a failure of the first still shows here.
            checkFits(fits_write_col(f, TDOUBLE, 2, 1, 1, 3, flux, &status), "columns");
        }
    }

    void addRecord(fitsfile* f, int unit) {
        const char* const REALS[] = {"1.50", "-3.5E-12", "1.5D+03", "0.12345678901234567890", "+.5", "1.", "-0.0"};
        const char* const RECORD_VALUES[] = {"'NAXES: 2'", "'AXIS.1: 1'", "'AXIS.2: 2'", "'EXTVER: 1'",
                                             "'NAXES: 2 '"};
        int status = 0;
        // Seventeen kinds of record; kind 16 writes only in the primary, so in other units it adds
        // nothing.
        switch (pick(17)) {
            case 0: {
                const std::string value = text(0, 60);
                fits_write_key(f, TSTRING, name("STR").c_str(), const_cast<char*>(value.c_str()),
                               text(0, 40).c_str(), &status);
                break;
            }
            case 1:
                // At least 69 characters, so the string cannot fit on one card and must continue
                // over further cards.
                fits_write_key_longstr(f, name("LNG").c_str(), text(69, 300).c_str(), text(0, 40).c_str(), &status);
                break;
            case 2: {
                // Integers from -1000000 to 999999.
                long value = static_cast<long>(pick(2000000)) - 1000000;
                fits_write_key(f, TLONG, name("INT").c_str(), &value, text(0, 30).c_str(), &status);
                break;
            }
            case 3:
                // A 20-digit integer, too large for a signed 64-bit integer, written raw so no
                // library rounds it.
                raw(f, padded(name("QID")).substr(0, 8) + "= 3000200000000000" + std::to_string(1000 + pick(9000)) + " / query id");
                break;
            case 4: {
                std::string card = name("REAL");
                card.resize(8, ' ');
                // Reals with E and D exponents, a leading plus, a trailing point, negative zero
                // and more digits than a double keeps.
                raw(f, card + "= " + REALS[pick(7)] + " / " + text(0, 30));
                break;
            }
            case 5:
                raw(f, padded(name("CPX")).substr(0, 8) + "= (1.5, -2.0) / a complex pair");
                break;
            case 6:
                fits_write_key_null(f, name("UND").c_str(), text(0, 30).c_str(), &status);
                break;
            case 7: {
                int value = pick(2);
                fits_write_key(f, TLOGICAL, name("LOG").c_str(), &value, text(0, 30).c_str(), &status);
                break;
            }
            case 8:
                fits_write_comment(f, text(1, 72).c_str(), &status);
                break;
            case 9:
                // A bare COMMENT or HISTORY keyword with no text.
                raw(f, pick(2) == 0 ? "COMMENT" : "HISTORY");
                break;
            case 10:
                // Either an all-blank card or a blank keyword followed by text.
                raw(f, pick(2) == 0 ? "" : "        " + text(1, 72));
                break;
            case 11: {
                const std::string value = text(1, 30);
                fits_write_key(f, TSTRING, ("HIERARCH ESO DET " + name("CHIP") + " NAME").c_str(),
                               const_cast<char*>(value.c_str()), text(0, 20).c_str(), &status);
                break;
            }
            case 12: {
                // Comments that fill the card after a tightly written value.
                std::string card = padded(name("TGT")).substr(0, 8) + "= 'ab'/";
                // The prefix "TGT42   = 'ab'/" is 15 characters, so 65 characters of text fill the
                // card to exactly 80 with no space around the slash.
                raw(f, card + text(80 - static_cast<int>(card.size()), 80 - static_cast<int>(card.size())));
                break;
            }
            case 13: {
                // The prefix is 16 characters here, so the comment is 64 characters and again ends
                // at column 80.
                std::string card = padded(name("TGN")).substr(0, 8) + "= 1.5 / ";
                raw(f, card + text(80 - static_cast<int>(card.size()), 80 - static_cast<int>(card.size())));
                break;
            }
            case 14:
                // Record-valued distortion keywords repeated under the same name; one value keeps
                // a trailing blank inside its quotes.
                raw(f, std::string(pick(2) == 0 ? "DP1     = " : "D2IM1   = ") + RECORD_VALUES[pick(5)] +
                           " / Distortion parameter");
                break;
            case 15:
                // DATE may appear several times in one header with different months.
                raw(f, "DATE    = '2019-0" + std::to_string(1 + pick(9)) + "-12T10:00:00' / repeated date");
                break;
            case 16:
                if (unit == 0) raw(f, "LST     = '18:22:52.8880' / local sidereal time");
                break;
        }
        // One check covers whichever library call the case made.
        checkFits(status, "record");
    }

    std::mt19937 random_;
};

class HeaderRoundTripTest : public ServerSuite {};

TEST_F(HeaderRoundTripTest, GeneratedHeadersComeBackCardByCard) {
    std::ostringstream comparisons;
    int rewritten = 0;
    for (int seed = 1; seed <= HEADER_COUNT; ++seed) {
        const std::string id = "RTGEN" + std::to_string(seed);
        const std::string original = env().work().file(id + "_original.fits");
        const std::string path = env().work().file(id + ".fits");
        // The original file is never touched; a byte copy is loaded and then rewritten, so the
        // comparison has the untouched file to compare against.
        createFits(original, [seed](fitsfile* f) { HeaderGenerator(static_cast<unsigned>(seed)).build(f); });
        testsupport::writeFile(path, testsupport::readFile(original));
        const testsupport::ProcessResult loaded = env().server().load({path});
        ASSERT_EQ(loaded.exitStatus, 0) << id << ": " << loaded.err;

        const testsupport::ProcessResult fits = env().run({"-f", path});
        EXPECT_EQ(fits.exitStatus, 0) << id << ": " << fits.out << fits.err;
        // Writes the header of the same unit to a .hdr file in the work directory.
        const testsupport::ProcessResult hdr = env().run({"-h", id + ".hdr"});
        EXPECT_EQ(hdr.exitStatus, 0) << id << ": " << hdr.out << hdr.err;
        // Only runs that succeeded are passed to the comparison, one tab-separated line each:
        // kind, original file, result file.
        if (fits.exitStatus == 0) {
            comparisons << "fits\t" << original << "\t" << path << "\n";
            EXPECT_EQ(checksumFailures(path), "") << id;
            ++rewritten;
        }
        if (hdr.exitStatus == 0) comparisons << "hdr\t" << original << "\t" << env().work().file(id + ".hdr") << "\n";
    }
    testsupport::ProcessOptions options;
    // The script reads the list of comparisons on its standard input.
    options.input = comparisons.str();
    const testsupport::ProcessResult compared = testsupport::runProcess(
        {PYTHON, std::string(VELLOC_SOURCE_DIR) + "/tests/velloc/roundtrip/compare_headers.py"}, options);
    EXPECT_EQ(compared.exitStatus, 0) << compared.out << compared.err;
    // Catches seeds whose -f run failed and so were left out of the comparison.
    EXPECT_EQ(rewritten, HEADER_COUNT);
    // Prints the script's output from its last "compared" onward.
    std::cout << "round trip: " << compared.out.substr(compared.out.rfind("compared")) << std::flush;
}

}  // namespace
