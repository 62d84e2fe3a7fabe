// velloc --check -f against the local repository server: what it reports for
// a file that agrees, for each kind of difference and for a product the
// repository lacks, and that the file's bytes never change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

// The suffix of every outcome line when --datasum is not given; with --datasum the outcome line
// ends in " (checksums compared)" instead, as the data-sum case checks.
const std::string NOT_COMPARED = " (checksums not compared)";

// agreeingFile and editHdu are static so that the capture-less lambdas in the case tables can call
// them without a fixture instance.
class CheckTest : public ServerSuite {
protected:
    // A file of two units whose headers agree with the repository: made,
    // loaded and rewritten once by velloc -f. Each case gets its own
    // directory, because the file name gives the product id.
    static std::string agreeingFile(const std::string& caseDir, const std::string& id) {
        // mkdir -p does not fail when the directory is already there, so the helper can run in a
        // work directory left by an earlier run.
        testsupport::runProcess({"mkdir", "-p", env().work().file(caseDir)});
        const std::string path = env().work().file(caseDir + "/" + id + ".fits");
        createFits(path, [](fitsfile* f) {
            makePrimaryImage(f);
            makeImageExtension(f, 30, 20, "SCI");
        });
        addChecksums(path);
        const testsupport::ProcessResult loaded = env().server().load({path});
        // Failures are thrown rather than asserted because gtest's ASSERT macros only work in
        // functions that return void, and this one returns the path.
        if (loaded.exitStatus != 0) throw std::runtime_error("load: " + loaded.err);
        // After this rewrite the file holds exactly what -f writes from the stored records, and
        // that is what --check compares against, so an unedited file agrees.
        const testsupport::ProcessResult rewritten = env().run({"-f", path});
        if (rewritten.exitStatus != 0) throw std::runtime_error("rewrite: " + rewritten.out + rewritten.err);
        return path;
    }

    // Edits HDU hduNumber (1 = primary) of a file through CFITSIO.
    static void editHdu(const std::string& path, int hduNumber, const std::function<void(fitsfile*, int&)>& edit) {
        // One status carries the move, the edit and the final check: CFITSIO calls do nothing once
        // status is nonzero, so a failed move turns the edit into a no-op and checkFits reports
        // the first error.
        int status = 0;
        fitsfile* raw = nullptr;
        checkFits(fits_open_diskfile(&raw, path.c_str(), READWRITE, &status), "open " + path);
        FitsFile file(raw);
        fits_movabs_hdu(file.get(), hduNumber, nullptr, &status);
        edit(file.get(), status);
        checkFits(status, "edit " + path);
        // Closed before returning, so the edit is on disk before the caller takes the bytes or
        // runs velloc on the file.
        file.close();
    }
};

TEST_F(CheckTest, ReportsEachDifferenceCardByCardAndLeavesTheFileAlone) {
    // Each case edits a freshly agreeing file and gives the expected exit status, 0 when it agrees
    // and 2 when it differs.
    const struct {
        const char* name;
        std::function<void(const std::string&)> edit;
        int status;
        std::vector<std::string> differences;  // the lines before the outcome line
    } cases[] = {
        {"agrees", [](const std::string&) {}, 0, {}},
        {"a value",
         [](const std::string& path) {
             editHdu(path, 2, [](fitsfile* f, int& status) {
                 // A comment of "&" makes fits_modify_key_str keep the card's existing comment,
                 // which is why both sides of the expected line still end in "/ object name".
                 fits_modify_key_str(f, "OBJECT", "target X", "&", &status);
             });
         },
         2,
         {"CHK.fits HDU 2: changed OBJECT | file: 'target X'           / object name | repository: "
          "'target SCI'         / object name"}},
        {"a card the file lacks",
         [](const std::string& path) {
             // A card missing from the file is reported as "added", because the rewrite would add
             // it from the repository; only the repository side is shown.
             editHdu(path, 1, [](fitsfile* f, int& status) { fits_delete_key(f, "EXPTIME", &status); });
         },
         2,
         {"CHK.fits HDU 1: added EXPTIME | repository: 1.25 / a real"}},
        {"a card the repository lacks",
         [](const std::string& path) {
             editHdu(path, 1, [](fitsfile* f, int& status) {
                 // A card only the file holds is "removed", the card the rewrite would drop; the
                 // string value appears padded to eight characters as 'left    '.
                 fits_write_key(f, TSTRING, "STALE", const_cast<char*>("left"), "old", &status);
             });
         },
         2,
         {"CHK.fits HDU 1: removed STALE | file: 'left    '           / old"}},
        {"another order",
         [](const std::string& path) {
             editHdu(path, 1, [](fitsfile* f, int& status) {
                 // The whole DONE card is read, deleted and reinserted as card 9, so only its
                 // position changes; the expected line gives both positions, card 9 in the file
                 // and card 13 in the repository.
                 char card[FLEN_CARD] = {};
                 fits_read_card(f, "DONE", card, &status);
                 fits_delete_key(f, "DONE", &status);
                 fits_insert_record(f, 9, card, &status);
             });
         },
         2,
         {"CHK.fits HDU 1: moved DONE | file: card 9 | repository: card 13"}},
    };
    // Each case gets its own directory, check1 to check5, while the file name stays CHK.fits, so
    // every expected line names CHK.fits.
    int caseNumber = 0;
    for (const auto& c : cases) {
        const std::string path = agreeingFile("check" + std::to_string(++caseNumber), "CHK");
        c.edit(path);
        // The bytes are taken after the edit, so the comparison at the end of the loop shows that
        // --check itself wrote nothing.
        const std::string before = fileBytes(path);

        const testsupport::ProcessResult run = env().run({"--check", "-f", path});
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.out << run.err;
        std::string expected;
        for (const auto& line : c.differences) expected += line + "\n";
        // Builds the outcome line from the count: a single difference gives "differs from the
        // repository: 1 difference (checksums not compared)", and any other count takes the
        // plural.
        expected += c.status == 0 ? "header of CHK.fits agrees with the repository" + NOT_COMPARED + "\n"
                                  : "header of CHK.fits differs from the repository: " +
                                        std::to_string(c.differences.size()) + " difference" +
                                        (c.differences.size() == 1 ? "" : "s") + NOT_COMPARED + "\n";
        EXPECT_EQ(run.out, expected) << c.name << "\n" << run.err;
        EXPECT_EQ(fileBytes(path), before) << c.name;
    }
}

TEST_F(CheckTest, ComparesWhatTheSameOptionsWouldWrite) {
    // A file rewritten with -a holds the IRAF cards; -p leaves the extension
    // as it was, and a check with -p looks at the primary header only.
    const std::string path = agreeingFile("options", "CHKOPT");
    const testsupport::ProcessResult withIraf = env().run({"-f", path, "-a"});
    ASSERT_EQ(withIraf.exitStatus, 0) << withIraf.out << withIraf.err;
    // EXPTIME is removed from the extension after the -a rewrite, so it is the only difference a
    // check with the same options can find.
    editHdu(path, 2, [](fitsfile* f, int& status) { fits_delete_key(f, "EXPTIME", &status); });
    const std::string before = fileBytes(path);

    const struct {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string out;
    } cases[] = {
        {"same options, extension changed", {"-a"}, 2,
         "CHKOPT.fits HDU 2: added EXPTIME | repository: 1.25 / a real\n"
         "header of CHKOPT.fits differs from the repository: 1 difference" + NOT_COMPARED + "\n"},
        {"primary only", {"-a", "-p"}, 0, "header of CHKOPT.fits agrees with the repository" + NOT_COMPARED + "\n"},
        {"without the IRAF cards", {"-p"}, 2,
         "CHKOPT.fits HDU 1: removed AIRMASS | file: 1.234 / airmass at start\n"
         "CHKOPT.fits HDU 1: removed UT | file: '01:02:03.500'       / UT at start\n"
         "header of CHKOPT.fits differs from the repository: 2 differences" + NOT_COMPARED + "\n"},
    };
    // No check writes, so the bytes taken before the loop stay valid for all three cases.
    for (const auto& c : cases) {
        std::vector<std::string> args{"--check", "-f", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const testsupport::ProcessResult run = env().run(args);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(fileBytes(path), before) << c.name;
    }
}

TEST_F(CheckTest, ComparesTheDataSumsOnlyWhenAsked) {
    const std::string path = agreeingFile("datasum", "CHKSUM");
    // A pixel changes behind the headers' back: DATASUM and CHECKSUM no
    // longer match the data.
    editHdu(path, 2, [](fitsfile* f, int& status) {
        // Overwrites the first pixel of the 30 by 20 image in HDU 2 through CFITSIO, leaving its
        // DATASUM and CHECKSUM cards untouched.
        short pixel = 12345;
        fits_write_img(f, TSHORT, 1, 1, &pixel, &status);
    });
    int status = 0;
    fitsfile* raw = nullptr;
    // Reopened read-only to compute what the sums of the changed data unit are now; dataSum is the
    // value a rewrite would put in DATASUM.
    checkFits(fits_open_diskfile(&raw, path.c_str(), READONLY, &status), "open");
    FitsFile file(raw);
    fits_movabs_hdu(file.get(), 2, nullptr, &status);
    unsigned long dataSum = 0, hduSum = 0;
    fits_get_chksum(file.get(), &dataSum, &hduSum, &status);
    char dataSumCard[FLEN_CARD] = {};
    fits_read_card(file.get(), "DATASUM", dataSumCard, &status);
    // substr(10) drops the eight-character keyword and the "= " indicator, leaving value and
    // comment; the trailing blanks are then trimmed, giving the file side of the expected line.
    std::string written = std::string(dataSumCard).substr(10);
    written.erase(written.find_last_not_of(' ') + 1);
    checkFits(status, "sums");
    file.close();
    const std::string before = fileBytes(path);

    // Without --datasum the stale DATASUM and CHECKSUM are not differences, so the check still
    // agrees.
    const testsupport::ProcessResult headersOnly = env().run({"--check", "-f", path});
    EXPECT_EQ(headersOnly.exitStatus, 0) << headersOnly.out << headersOnly.err;
    EXPECT_EQ(headersOnly.out, "header of CHKSUM.fits agrees with the repository" + NOT_COMPARED + "\n");

    const testsupport::ProcessResult withSums = env().run({"--check", "--datasum", "-f", path});
    EXPECT_EQ(withSums.exitStatus, 2) << withSums.out << withSums.err;
    // The repository side is the card -f would write, with the comment
    // that dates it.
    const std::string changedSum = "CHKSUM.fits HDU 2: changed DATASUM | file: " + written + " | repository: '" +
                                   std::to_string(dataSum) + "'         / data unit checksum updated ";
    const std::string rest = "CHKSUM.fits HDU 2: changed CHECKSUM | file: not valid for the unit | "
                             "repository: a valid checksum\n"
                             "header of CHKSUM.fits differs from the repository: 2 differences "
                             "(checksums compared)\n";
    // Only the start of the first line is compared, because the repository side ends with a
    // comment dated at run time; the lines after it are compared whole.
    const std::string::size_type firstEnd = withSums.out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << withSums.out;
    EXPECT_EQ(withSums.out.compare(0, changedSum.size(), changedSum), 0) << withSums.out;
    EXPECT_EQ(withSums.out.substr(firstEnd + 1), rest) << withSums.err;
    EXPECT_EQ(fileBytes(path), before);
}

TEST_F(CheckTest, OutcomesBesideAgreementAndDifference) {
    // Made but never loaded, so the repository has no records for UNKNOWNCHK and the check ends as
    // useless with status 1.
    const std::string unknown = env().work().file("UNKNOWNCHK.fits");
    createFits(unknown, makePrimaryImage);
    const std::string unknownBefore = fileBytes(unknown);
    const testsupport::ProcessResult useless = env().run({"--check", "-f", unknown});
    EXPECT_EQ(useless.exitStatus, 1) << useless.out << useless.err;
    EXPECT_EQ(useless.out, "processing of " + unknown + " useless\n");
    EXPECT_EQ(fileBytes(unknown), unknownBefore);

    // The repository describes one unit more than the file holds.
    const std::string path = agreeingFile("mismatch", "CHKUNITS");
    // The added XTENSION and END rows sit under ext_id 2; the check then fails with status 255
    // rather than reporting card differences, and the file bytes stay as they were.
    env().server().execSql(
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values"
        "('CHKUNITS','XTENSION','IMAGE','C','',2,1),('CHKUNITS','END','','C','',2,2)");
    const std::string before = fileBytes(path);
    const testsupport::ProcessResult failed = env().run({"--check", "-f", path});
    EXPECT_EQ(failed.exitStatus, 255) << failed.out << failed.err;
    EXPECT_NE(failed.out.find(" Processing of " + path + " failed "), std::string::npos) << failed.out;
    EXPECT_EQ(fileBytes(path), before);

    // These combinations are refused before any file is read: status 255, the reason on standard
    // error and nothing on standard output.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {"check without -f", {"--check", "-o", "CHK"}, "--check needs -f"},
        {"datasum without check", {"--datasum", "-f", path}, "--datasum needs --check"},
    };
    for (const auto& r : refused) {
        const testsupport::ProcessResult run = env().run(r.args);
        EXPECT_EQ(run.exitStatus, 255) << r.name;
        EXPECT_NE(run.err.find(r.err), std::string::npos) << r.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << r.name;
    }
}

TEST_F(CheckTest, NeverWritesNorRecovers) {
    // A file nobody may write is still checked.
    const std::string readOnly = agreeingFile("readonly", "CHKRO");
    // With mode 0444 the run cannot open the file for writing, yet it still agrees, since --check
    // only reads.
    testsupport::runProcess({"chmod", "0444", readOnly});
    const testsupport::ProcessResult agreed = env().run({"--check", "-f", readOnly});
    EXPECT_EQ(agreed.exitStatus, 0) << agreed.out << agreed.err;
    EXPECT_NE(agreed.out.find("agrees with the repository"), std::string::npos) << agreed.out;

    // The journal of an interrupted rewrite is left to the rewrite or to
    // --recover: the check fails and neither the file nor the journal change.
    const std::string path = agreeingFile("journal", "CHKJOURNAL");
    // The journal's name is the file name prefixed with a dot and followed by ".velloc-journal",
    // in the same directory as the file.
    const std::string journal = env().work().file("journal/.CHKJOURNAL.fits.velloc-journal");
    // Its content is not a valid journal; its presence alone makes the check refuse, and the
    // unchanged content afterwards shows the check did not act on it.
    testsupport::runProcess({"sh", "-c", "printf 'not a journal' > " + journal});
    const std::string before = fileBytes(path);
    const testsupport::ProcessResult pending = env().run({"--check", "-f", path});
    EXPECT_EQ(pending.exitStatus, 255) << pending.out << pending.err;
    EXPECT_NE(pending.err.find("velloc --recover"), std::string::npos) << pending.err;
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(fileBytes(journal), "not a journal");
}

}  // namespace
