// The ".hdr" mode end to end: the real binary, the local repository server
// and products loaded from FITS files made here with CFITSIO.
#include <dirent.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FitsTestFile.h"
#include "SharedEnvironment.h"
#include "VellocEnv.h"

namespace {

using clitest::VellocEnv;
using fitstest::FitsFile;
using testsupport::fileExists;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Throws with the step's name and CFITSIO's status code when the status is non-zero. CFITSIO
// routines do nothing once the status they are given is non-zero, so a run of calls can share one
// status and be checked once. The code reported is the one from the first call that failed.
void check(int status, const char* what) {
    if (status != 0) throw std::runtime_error(std::string("fixture: ") + what + " failed: " + std::to_string(status));
}

// A product with a primary array and IMAGE, TABLE and BINTABLE extensions;
// the primary header holds the sources of some IRAF keywords.
void writeFullProduct(const std::string& path) {
    fitsfile* raw = nullptr;
    int status = 0;
    fits_create_diskfile(&raw, path.c_str(), &status);
    check(status, "create");
    FitsFile file(raw);
    // Unit 1 is 3 columns by 2 rows of 16-bit integers (SHORT_IMG); this function never writes its
    // pixel values.
    long primaryAxes[2] = {3, 2};
    fits_create_img(raw, SHORT_IMG, 2, primaryAxes, &status);
    fits_write_key_str(raw, "ORIGIN", "Test observatory", "where it was made", &status);
    fits_write_key_fixdbl(raw, "EXPTIME", 1.5, 3, "exposure time [s]", &status);
    fits_write_key_lng(raw, "OBSNUM", 42, "", &status);
    fits_write_key_log(raw, "FLAGGED", 0, "a logical", &status);
    // These two are the sources of the UT and ST cards that the -a option adds. 3723.5 s is 1 h, 2
    // min and 3.5 s, which gives the expected 01:02:03.500, and 0.0 gives 00:00:00.000.
    fits_write_key_fixdbl(raw, "UTC", 3723.5, 1, "seconds since midnight", &status);
    fits_write_key_fixdbl(raw, "LST", 0.0, 1, "sidereal time", &status);
    // The three HIERARCH cards are the sources of IMAGETYP, ORDER and AIRMASS in the -a cases,
    // which keep each card's value and comment.
    fits_write_key_str(raw, "HIERARCH QAV DPR TYPE", "OBJECT", "what was observed", &status);
    fits_write_key_lng(raw, "HIERARCH QAV INS GRAT ORDER", 2, "grating order", &status);
    fits_write_key_fixdbl(raw, "HIERARCH QAV TEL AIRM START", 1.234, 3, "airmass", &status);
    fits_write_comment(raw, "A comment card.", &status);
    fits_write_history(raw, "A history card.", &status);
    // A record whose keyword field is blank, so the text after the eight blanks is kept as
    // commentary.
    fits_write_record(raw, "        free text after eight blanks", &status);
    check(status, "primary");

    // Unit 2 is a 4 by 3 float image named SCI.
    long imageAxes[2] = {4, 3};
    fits_create_img(raw, FLOAT_IMG, 2, imageAxes, &status);
    fits_write_key_str(raw, "EXTNAME", "SCI", "extension name", &status);
    fits_write_key_str(raw, "BUNIT", "adu", "", &status);
    check(status, "image");

    char* asciiNames[] = {const_cast<char*>("NAME"), const_cast<char*>("FLUX")};
    char* asciiForms[] = {const_cast<char*>("A8"), const_cast<char*>("F8.3")};
    char* asciiUnits[] = {const_cast<char*>(""), const_cast<char*>("Jy")};
    // Unit 3 is an ASCII table of 2 rows with an 8-character text column and a fixed-point column
    // in Jy; its rows are never filled.
    fits_create_tbl(raw, ASCII_TBL, 2, 2, asciiNames, asciiForms, asciiUnits, "CATALOG", &status);
    check(status, "ascii table");

    char* binNames[] = {const_cast<char*>("ID"), const_cast<char*>("LABEL"), const_cast<char*>("VALUE")};
    char* binForms[] = {const_cast<char*>("1J"), const_cast<char*>("8A"), const_cast<char*>("1D")};
    char* binUnits[] = {const_cast<char*>(""), const_cast<char*>(""), const_cast<char*>("m")};
    // Unit 4 is a binary table of 3 rows, each holding a 32-bit integer, 8 characters and a
    // double.
    fits_create_tbl(raw, BINARY_TBL, 3, 3, binNames, binForms, binUnits, "EVENTS", &status);
    check(status, "binary table");
    // The file is closed before SetUpTestSuite hands its path to the repository server, so the
    // loader sees every unit fully written.
    file.close();
}

// Primary array and one IMAGE extension, the last unit, so that a record
// deleted from it cannot be found in a later unit.
void writeImageProduct(const std::string& path) {
    // A 5 by 6 image of 32-bit integers (LONG_IMG) follows the unit that createEmptyImage starts
    // the file with.
    FitsFile file(FitsFile::createEmptyImage(path));
    int status = 0;
    long axes[2] = {5, 6};
    fits_create_img(file.get(), LONG_IMG, 2, axes, &status);
    check(status, "image product");
    file.close();
}

// Returns the number of units CFITSIO finds in the file. The first test asserts that the full
// product has four before it relies on units 1 to 4.
int unitCount(const std::string& path) {
    FitsFile file(FitsFile::openRead(path));
    int units = 0;
    int status = 0;
    fits_get_num_hdus(file.get(), &units, &status);
    return units;
}

// One ".hdr" block: the unit's cards filled to 80 characters, the END line
// and an empty line.
std::string blockOf(const std::vector<std::string>& cards) {
    // Each card is padded with blanks, or cut, to 80 characters and ends with a newline, which
    // makes 81 bytes. The END line adds 81 more and the empty line adds one, so a unit of 10 cards
    // takes 11 × 81 + 1 = 892 bytes.
    std::string block;
    for (std::string card : cards) {
        card.resize(80, ' ');
        block += card + "\n";
    }
    return block + std::string("END").append(77, ' ') + "\n\n";
}

// Returns the names in dir in the order readdir gives them, leaving out "." and "..".
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    // The closedir deleter closes the stream on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), &closedir);
    // A directory that cannot be listed gives a one-name list rather than an empty one. An
    // expectation of no entries then fails and shows which directory could not be read.
    if (!stream) return {"<cannot list " + dir + ">"};
    while (const dirent* entry = readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

// The fixture files are named after these ids. The loads without an explicit id and the runs given
// "HDRFULL.hdr" or "HDRIMAGE.hdr" depend on that match.
const char* const FULL_ID = "HDRFULL";
const char* const IMAGE_ID = "HDRIMAGE";

class HdrFileTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. It writes both fixture files, loads them, then edits the
    // loaded records by SQL to make the faulty products. The edits select rows by product id, so
    // every load must come before them.
    static void SetUpTestSuite() {
        fixtures_ = new TempDir();
        fullPath_ = fixtures_->file(std::string(FULL_ID) + ".fits");
        imagePath_ = fixtures_->file(std::string(IMAGE_ID) + ".fits");
        writeFullProduct(fullPath_);
        writeImageProduct(imagePath_);
        for (const std::string& path : {fullPath_, imagePath_}) {
            const ProcessResult loaded = env().server().load({path});
            // ASSERT_EQ returns from this void function, so a failed load skips the loads and
            // edits that follow it, and the tests then find products missing.
            ASSERT_EQ(0, loaded.exitStatus) << loaded.err;
        }
        // Eight more copies of the image product are loaded under ids of their own. The statements
        // below damage every one except O'BRIEN, each in a single way.
        for (const char* id : {"O'BRIEN", "NOBITPIX", "NONAXIS", "NONAXIS2", "BADBITPIX", "BADCARD", "LONGVALUE", "OTHERTYPE"}) {
            const ProcessResult loaded = env().server().load({imagePath_}, id);
            ASSERT_EQ(0, loaded.exitStatus) << loaded.err;
        }
        // Extension 1 is the IMAGE unit. Dropping one structural keyword from it per product gives
        // the three "not available" failures.
        env().server().execSql(
            "delete from keywords_repository where ext_id=1 and "
            "((dp_id='NOBITPIX' and kw_name='BITPIX') or (dp_id='NONAXIS' and kw_name='NAXIS') or "
            "(dp_id='NONAXIS2' and kw_name='NAXIS2'))");
        // 7 is not a FITS BITPIX value, so CFITSIO refuses to create the extension.
        env().server().execSql(
            "update keywords_repository set kw_value='7' where dp_id='BADBITPIX' and ext_id=1 and kw_name='BITPIX'");
        // Turns the primary COMMENT record at index 5 into an integer keyword whose value is not a
        // number. velloc cannot write that as a card.
        env().server().execSql(
            "update keywords_repository set kw_name='OBSNUM', kw_value='abc', kw_type='I' "
            "where dp_id='BADCARD' and ext_id=0 and kw_name='COMMENT' and kw_ind=5");
        // This has no ext_id condition, so it changes every XTENSION record of OTHERTYPE; the
        // image product has exactly one, in unit 2.
        env().server().execSql(
            "update keywords_repository set kw_value='FOREIGN' where dp_id='OTHERTYPE' and kw_name='XTENSION'");
        // Even in its shortest form, "OBJECT  = 1.5 / " plus the 70-character comment takes 86
        // characters, more than a card's 80.
        env().server().execSql("update keywords_repository set kw_name='OBJECT', kw_value='1.5', kw_comment='" +
                               std::string(70, 'c') +
                               "', kw_type='F' where dp_id='LONGVALUE' and ext_id=0 and kw_name='COMMENT' and kw_ind=5");
    }
    // Deletes the directory object made in SetUpTestSuite and clears the pointer.
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    // Runs velloc with TMPDIR set to tmpdir for that run; every other option comes from the shared
    // environment.
    static ProcessResult runWithTmpdir(const std::vector<std::string>& args, const std::string& tmpdir) {
        ProcessOptions options;
        options.setEnv["TMPDIR"] = tmpdir;
        return env().run(args, options);
    }

    // Runs velloc with a TMPDIR of this test's own and checks that the run
    // left no temporary file behind, whatever its outcome.
    ProcessResult run(const std::vector<std::string>& args) const {
        // tmp_ is new for each test, so any entry found in it was left by this test's runs.
        // args[1] must exist, and every caller passes at least two arguments.
        ProcessResult result = runWithTmpdir(args, tmp_.path());
        EXPECT_EQ(std::vector<std::string>(), entriesOf(tmp_.path())) << "temporary files of " << args[1];
        return result;
    }

    // The expected text is built from the cards CFITSIO reads back from the fixture file itself,
    // units 1 to units. It therefore holds exactly what CFITSIO wrote there.
    static std::string expectedHdr(const std::string& fitsPath, int units) {
        std::string text;
        for (int unit = 1; unit <= units; ++unit) text += blockOf(fitstest::readCards(fitsPath, unit));
        return text;
    }

    // The tests give velloc bare names and read the results back through this path, so relative
    // output names land in the shared work directory.
    std::string work(const std::string& name) const { return env().work().file(name); }

    static VellocEnv& env() { return testsupport::sharedVellocEnv(); }
    static TempDir* fixtures_;
    static std::string fullPath_;
    static std::string imagePath_;
    // gtest builds a new fixture object for every test, so each test gets a TMPDIR of its own.
    TempDir tmp_;
};

TempDir* HdrFileTest::fixtures_ = nullptr;
std::string HdrFileTest::fullPath_;
std::string HdrFileTest::imagePath_;

TEST_F(HdrFileTest, WritesEveryUnitAsTheRepositoryHoldsIt) {
    const std::string hdrPath = work("out/" + std::string(FULL_ID) + ".hdr");
    // mkdir must succeed, so "out" must not exist yet in the work directory.
    ASSERT_EQ(0, mkdir(work("out").c_str(), 0755));
    // An older, longer file of that name is replaced, not appended to.
    writeFile(hdrPath, std::string(100000, 'x'));

    const ProcessResult result = run({"-h", hdrPath});

    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ("header of HDRFULL.hdr downloaded and successfully updated\n", result.out);
    EXPECT_EQ("", result.err);
    ASSERT_EQ(4, unitCount(fullPath_));
    const std::string hdr = readFile(hdrPath);
    EXPECT_EQ(expectedHdr(fullPath_, 4), hdr);
    size_t expectedSize = 0;
    // Each unit takes (cards + END) × 81 + 1 bytes. Matching this total shows the 100000 bytes
    // written earlier were dropped rather than left after the new text.
    for (int unit = 1; unit <= 4; ++unit) expectedSize += (fitstest::readCards(fullPath_, unit).size() + 1) * 81 + 1;
    EXPECT_EQ(expectedSize, hdr.size());
    // Nothing but the ".hdr" file is left in its directory.
    EXPECT_EQ(std::vector<std::string>{std::string(FULL_ID) + ".hdr"}, entriesOf(work("out")));
}

TEST_F(HdrFileTest, OptionsForThePrimaryUnitAndIrafKeywords) {
    const std::vector<std::string> primary = fitstest::readCards(fullPath_, 1);
    // The primary cards followed by the five cards that -a derives from them, in this order.
    std::vector<std::string> withIraf = primary;
    for (const char* card : {"IMAGETYP= 'OBJECT  '           / what was observed",
                             "ORDER   =                    2 / grating order",
                             "AIRMASS =                1.234 / airmass",
                             "ST      = '00:00:00.000'       / ST at start",
                             "UT      = '01:02:03.500'       / UT at start"}) {
        withIraf.push_back(card);
    }
    std::string extensions;
    for (int unit = 2; unit <= 4; ++unit) extensions += blockOf(fitstest::readCards(fullPath_, unit));

    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string hdr;
    } cases[] = {
        {"primary only", {"-p"}, blockOf(primary)},
        {"IRAF keywords", {"-a"}, blockOf(withIraf) + extensions},
        {"primary only with IRAF keywords", {"-p", "-a"}, blockOf(withIraf)},
    };
    // Every case writes the same output file and each run replaces it, so each comparison sees
    // only that run's text. -p stops after unit 1, and -a adds the derived cards to unit 1 only.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("-h");
        args.push_back(std::string(FULL_ID) + ".hdr");
        const ProcessResult result = run(args);
        EXPECT_EQ(0, result.exitStatus) << c.name << ": " << result.err;
        EXPECT_EQ("", result.err) << c.name;
        EXPECT_EQ(c.hdr, readFile(work(std::string(FULL_ID) + ".hdr"))) << c.name;
    }
}

TEST_F(HdrFileTest, OtherExtensionTypeGetsAUnitMadeOfItsRecords) {
    std::vector<std::string> extension = fitstest::readCards(imagePath_, 2);
    // CFITSIO writes the quoted value from index 11, padded to 8 characters. Replacing those 8
    // characters with "FOREIGN " keeps the card 80 long and matches the edit made in
    // SetUpTestSuite.
    ASSERT_EQ(0u, extension[0].find("XTENSION= 'IMAGE   '           /")) << extension[0];
    extension[0].replace(11, 8, "FOREIGN ");

    const ProcessResult result = run({"-h", "OTHERTYPE.hdr"});

    EXPECT_EQ(0, result.exitStatus) << result.out << result.err;
    // The extension of unknown type is expected as its own records, unchanged apart from that
    // value.
    EXPECT_EQ(blockOf(fitstest::readCards(imagePath_, 1)) + blockOf(extension), readFile(work("OTHERTYPE.hdr")));
}

TEST_F(HdrFileTest, FailedRunsLeaveAnExistingHdrFileAsItWas) {
    const struct {
        const char* id;
        int exitStatus;
        std::string out;
        std::string err;
        // When true, err only has to begin with the given message, because CFITSIO's own report,
        // whose text is not fixed here, follows it.
        bool cfitsioReportFollows;
    } cases[] = {
        {"NOBITPIX", 255, "No hdr file generation, BITPIX not available\n Processing of NOBITPIX.hdr failed \n", "",
         false},
        {"NONAXIS", 255, "No hdr file generation, NAXIS not available\n Processing of NONAXIS.hdr failed \n", "",
         false},
        {"NONAXIS2", 255, "No hdr file generation, NAXIS2 not available\n Processing of NONAXIS2.hdr failed \n", "",
         false},
        // CFITSIO refuses the unit; the records written after it make the
        // structure unreadable.
        {"BADBITPIX", 255, "No generation of hdr file\n Processing of BADBITPIX.hdr failed \n",
         "Error when creating extension IMAGE\n", true},
        // A card that cannot be written would be missing from the text.
        {"BADCARD", 255, "header of BADCARD.hdr download and update failed\n",
         "Keyword OBSNUM of extension 0 value abc is not an integer of its type\nError when inserting OBSNUM\n",
         false},
        // A number whose comment no card holds whole would reach the text cut short.
        {"LONGVALUE", 255, "header of LONGVALUE.hdr download and update failed\n",
         "Keyword OBJECT of extension 0 does not fit a header card with its value and comment\n"
         "Error when inserting OBJECT\n",
         false},
        {"NOPRODUCT", 1, "processing of NOPRODUCT.hdr useless\n",
         "No data available for NOPRODUCT in the database No substitution performed \n", false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.id) + ".hdr";
        // A file of the output name is written first; after the failed run it must still hold
        // exactly this.
        writeFile(work(name), "previous content\n");
        const ProcessResult result = run({"-h", name});
        // NOPRODUCT was never loaded, and it is the one case that ends with status 1 rather than
        // 255.
        EXPECT_EQ(c.exitStatus, result.exitStatus) << c.id;
        EXPECT_EQ(c.out, result.out) << c.id;
        if (c.cfitsioReportFollows) {
            EXPECT_EQ(c.err, result.err.substr(0, c.err.size())) << c.id;
            // The report after the message must not be empty.
            EXPECT_GT(result.err.size(), c.err.size()) << c.id;
        } else {
            EXPECT_EQ(c.err, result.err) << c.id;
        }
        EXPECT_EQ("previous content\n", readFile(work(name))) << c.id;
    }
}

TEST_F(HdrFileTest, AQuoteStaysInTheNames) {
    const ProcessResult result = run({"-h", "O'BRIEN.hdr"});
    EXPECT_EQ(0, result.exitStatus) << result.out << result.err;
    EXPECT_EQ("header of O'BRIEN.hdr downloaded and successfully updated\n", result.out);
    EXPECT_EQ(expectedHdr(imagePath_, 2), readFile(work("O'BRIEN.hdr")));
    // The quote reaches the output name as given. A doubled quote, as an SQL literal would carry
    // it, must not appear in any file name.
    EXPECT_FALSE(fileExists(work("O''BRIEN.hdr")));
}

TEST_F(HdrFileTest, RejectsNamesWithoutTheHdrEnding) {
    // The ending is matched case-sensitively and only at the very end. An upper-case ending, a
    // name too short to hold it and a name with text after it are all refused.
    for (const std::string name : {"HDRFULL.HDR", "a", "HDRFULL.hdr.txt"}) {
        const ProcessResult result = run({"-h", name});
        EXPECT_EQ(255, result.exitStatus) << name;
        // The refusal goes to stderr only; nothing is written to stdout.
        EXPECT_EQ("", result.out) << name;
        EXPECT_EQ("Name " + name + " not valid, shall finish with .hdr\n Can not handle " + name + "\n", result.err)
            << name;
    }
}

TEST_F(HdrFileTest, ReportsAnOutputDirectoryThatCannotTakeTheFile) {
    // A regular file, so that "plain/HDRFULL.hdr" has a directory part that is not a directory.
    writeFile(work("plain"), "a regular file");
    // Root may write anywhere but in a missing directory, under a regular
    // file, or into /proc.
    for (const std::string& name :
         {std::string("missing/HDRFULL.hdr"), work("plain/HDRFULL.hdr"), std::string("/proc/HDRFULL.hdr")}) {
        const ProcessResult result = run({"-h", name});
        EXPECT_EQ(255, result.exitStatus) << name;
        // This failure is reported on stdout, not stderr.
        EXPECT_EQ("Could not open the file " + name + "\nYou do not have the write permission\n Processing of " +
                      name + " failed \n",
                  result.out)
            << name;
        EXPECT_FALSE(fileExists(name)) << name;
    }
    // The regular file that stands in the way keeps its content.
    EXPECT_EQ("a regular file", readFile(work("plain")));
}

TEST_F(HdrFileTest, NeedsNoTemporaryDirectory) {
    // The text is made from the records alone: a temporary directory that
    // does not exist (or is full) changes nothing.
    const std::string tmpdir = tmp_.file("none");
    // The given TMPDIR lies inside tmp_, so the empty listing checked below also shows that the
    // run did not create "none".
    const ProcessResult result = runWithTmpdir({"-h", std::string(FULL_ID) + ".hdr"}, tmpdir);
    EXPECT_EQ(0, result.exitStatus) << result.out << result.err;
    EXPECT_EQ(expectedHdr(fullPath_, 4), readFile(work(std::string(FULL_ID) + ".hdr")));
    EXPECT_EQ(std::vector<std::string>(), entriesOf(tmp_.path()));
}

TEST_F(HdrFileTest, LeftoverTemporaryFileNeitherBlocksARunNorIsRemoved) {
    // The id followed by "Provi.fits" is the name a fixed naming scheme would give the temporary
    // file, as in ScratchFileTest.
    const std::string leftover = tmp_.file(std::string(FULL_ID) + "Provi.fits");
    writeFile(leftover, "left by an interrupted run");
    const ProcessResult result = runWithTmpdir({"-h", std::string(FULL_ID) + ".hdr"}, tmp_.path());
    EXPECT_EQ(0, result.exitStatus) << result.out << result.err;
    EXPECT_EQ(expectedHdr(fullPath_, 4), readFile(work(std::string(FULL_ID) + ".hdr")));
    // The leftover file is still the only entry after the run.
    EXPECT_EQ(std::vector<std::string>{std::string(FULL_ID) + "Provi.fits"}, entriesOf(tmp_.path()));
    EXPECT_EQ("left by an interrupted run", readFile(leftover));
}

TEST_F(HdrFileTest, ConcurrentRunsForTheSameProductBothSucceed) {
    const size_t RUNS = 2;
    std::vector<ProcessResult> results(RUNS);
    std::vector<std::thread> runs;
    // Each run writes into a directory of its own, but both share one TMPDIR, so any temporary
    // name they both used would clash.
    for (size_t i = 0; i < RUNS; ++i) {
        // Both runs take the product id from the file name.
        const std::string dir = work("run" + std::to_string(i));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        // Each thread writes only results[i]. dir is captured by copy because the loop's string
        // ends with its iteration.
        runs.emplace_back([this, &results, i, dir] {
            results[i] = runWithTmpdir({"-h", dir + "/" + FULL_ID + ".hdr"}, tmp_.path());
        });
    }
    // Both processes are joined before any result is read.
    for (auto& t : runs) t.join();
    for (size_t i = 0; i < RUNS; ++i) {
        EXPECT_EQ(0, results[i].exitStatus) << i << ": " << results[i].out << results[i].err;
        EXPECT_EQ(expectedHdr(fullPath_, 4),
                  readFile(work("run" + std::to_string(i) + "/" + FULL_ID + ".hdr")))
            << i;
    }
    // Neither run may leave anything in the shared TMPDIR.
    EXPECT_EQ(std::vector<std::string>(), entriesOf(tmp_.path()));
}

}  // namespace
