// The failures of a FITS header rewrite, each with its messages and exit
// status; those found before the first write must leave the file unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using clitest::VellocEnv;
using namespace fitsrewrite;

// Adds nothing to LoadedFileSuite; the tests below use its path, loadedFile, sql and env helpers.
class FitsFailureTest : public LoadedFileSuite {};

// Cuts the file to size bytes with POSIX truncate and throws on failure, so a setup that cannot
// cut stops the test instead of running cases against an uncut file.
void truncate(const std::string& file, off_t size) {
    if (::truncate(file.c_str(), size) != 0) throw std::runtime_error("truncate " + file);
}

// Builds each broken input first, then runs velloc once per case and checks the exit status, the
// exact stdout, a part of stderr and, for regular files, that not one byte changed.
TEST_F(FitsFailureTest, FailuresBeforeTheFirstWriteLeaveTheFileUnchanged) {
    testsupport::writeFile(path("F_TEXT.fits"), "This is a text file, not FITS.\n");
    // A directory with a FITS name: opening must fail. The mkdir has to succeed or the case would
    // test a missing file instead.
    ASSERT_EQ(::mkdir(path("F_DIR.fits").c_str(), 0755), 0);
    // An empty file whose upper-case suffix the expected message reports as an unknown extension.
    testsupport::writeFile(path("F_EXT.FITS"), "");
    const std::string truncated = loadedFile("F_TRUNC.fits");
    // Both sizes are taken before the cut and appear in the expected message; a 14400-byte file,
    // for example, gives fullSize 14400 and cutSize 14300.
    const std::string fullSize = std::to_string(fileBytes(truncated).size());
    const std::string cutSize = std::to_string(fileBytes(truncated).size() - 100);
    truncate(truncated, static_cast<off_t>(fileBytes(truncated).size() - 100));
    const std::string truncatedInHeader = loadedFile("F_TRUNCHDR.fits");
    // 2880 * 4 + 100 = 11620 bytes: four whole blocks and 100 bytes of a fifth. The expected
    // message counts 2 headers in the file against 4 in the db.
    truncate(truncatedInHeader, 2880 * 4 + 100);

    const std::string fewer = loadedFile("F_FEWER.fits");
    // Drops every record of the units above 1, so the db describes 2 units while the file keeps 4.
    sql("delete from keywords_repository where dp_id='F_FEWER' and ext_id > 1");
    const std::string more = loadedFile("F_MORE.fits");
    // A lone END record for extension 5. The expected count of 6 in the db covers extension
    // numbers 0 to 5, though none of the records has extension 4.
    sql("insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
        "values ('F_MORE','END','','C','',5,1)");
    const std::string resized = loadedFile("F_RESIZED.fits");
    // Each step of NAXIS1 accounts for 40 bytes here, so raising it from 30 to 31 takes the db's
    // size from 1200 to 1240 bytes against the file's 1200.
    sql("update keywords_repository set kw_value='31' where dp_id='F_RESIZED' and ext_id=1 and kw_name='NAXIS1'");
    const std::string retyped = loadedFile("F_RETYPED.fits");
    // A binary table whose db header claims an ASCII table; the expected message reports this as
    // no valid header, not as a header of another type.
    sql("update keywords_repository set kw_value='TABLE' where dp_id='F_RETYPED' and ext_id=2 and "
        "kw_name='XTENSION'");
    const std::string headless = loadedFile("F_HEADLESS.fits");
    // Leaves only END for extension 3, so the db header has no structural cards at all.
    sql("delete from keywords_repository where dp_id='F_HEADLESS' and ext_id=3 and kw_name <> 'END'");
    const std::string unplaced = loadedFile("F_UNPLACED.fits");
    // A record with a NULL extension number is reported on its own, with no counts in the message.
    sql("update keywords_repository set ext_id=NULL where dp_id='F_UNPLACED' and ext_id=0 and kw_name='OBJECT'");
    const std::string unknown = path("F_UNKNOWN.fits");
    // Created but never loaded, so the db holds nothing for it; this is the one case that exits
    // with 1 instead of 255.
    makeMultiExtension(unknown);

    // Base of every path in the expected messages; the trailing slash is part of it.
    const std::string p = env().work().path() + "/";
    const struct {
        const char* name;
        std::string file;
        int exitStatus;
        std::string out;
        std::string errPart;
    } cases[] = {
        {"unknown extension", p + "F_EXT.FITS", 255, "",
         " extension of " + p + "F_EXT.FITS is unknown\n Can not handle " + p + "F_EXT.FITS\n"},
        {"missing file", p + "F_MISSING.fits", 255, "", "No fits file available\n Can not handle "},
        {"not FITS", p + "F_TEXT.fits", 255, "", "Issue when opening " + p + "F_TEXT.fits\n Can not handle "},
        {"directory", p + "F_DIR.fits", 255, "", "Issue when opening " + p + "F_DIR.fits\n Can not handle "},
        {"truncated data unit", truncated, 255, "",
         "the data unit of extension 3 ends at byte " + fullSize + " but the file has " + cutSize + " bytes"},
        {"truncated data unit, opening", truncated, 255, "", "Issue when opening " + truncated + "\n"},
        {"truncated header", truncatedInHeader, 255,
         "Inconsistency between the number of headers in the file F_TRUNCHDR.fits (2) and the number of headers "
         "in the db (4), please contact quor\n Processing of " + truncatedInHeader + " failed \n",
         ""},
        {"fewer units in the db", fewer, 255,
         "Inconsistency between the number of headers in the file F_FEWER.fits (4) and the number of headers in "
         "the db (2), please contact quor\n Processing of " + fewer + " failed \n",
         ""},
        {"more units in the db", more, 255,
         "Inconsistency between the number of headers in the file F_MORE.fits (4) and the number of headers in "
         "the db (6), please contact quor\n Processing of " + more + " failed \n",
         ""},
        {"data unit of another size", resized, 255,
         "Inconsistency between the data unit of extension 1 in the file F_RESIZED.fits (IMAGE, 1200 bytes) and "
         "the header of extension 1 in the db (IMAGE, 1240 bytes), please contact quor\n Processing of " +
             resized + " failed \n",
         ""},
        {"data unit of another type", retyped, 255,
         "Inconsistency between the data unit of extension 2 in the file F_RETYPED.fits (BINTABLE, 100 bytes) "
         "and the header of extension 2 in the db (no valid header), please contact quor\n Processing of " +
             retyped + " failed \n",
         ""},
        {"header without structure", headless, 255,
         "Inconsistency between the data unit of extension 3 in the file F_HEADLESS.fits (TABLE, 140 bytes) "
         "and the header of extension 3 in the db (no valid header), please contact quor\n Processing of " +
             headless + " failed \n",
         ""},
        {"record without extension number", unplaced, 255,
         "Inconsistency between the file F_UNPLACED.fits and the db: records without extension number, please "
         "contact quor\n Processing of " + unplaced + " failed \n",
         ""},
        {"no records", unknown, 1, "processing of " + unknown + " useless\n",
         "No data available for F_UNKNOWN in the database, no substitution performed \n"},
    };
    // The truncated file appears in two cases, so each run checks a different part of what must be
    // the same stderr.
    for (const auto& c : cases) {
        // The directory exists but has no bytes to compare, so it is excluded by name; the missing
        // file fails fileExists.
        const bool isFile = testsupport::fileExists(c.file) && c.file != p + "F_DIR.fits";
        const std::string before = isFile ? fileBytes(c.file) : "";
        const testsupport::ProcessResult run = env().run({"-f", c.file});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
        // When errPart is empty, find returns 0, so the check passes whatever stderr holds; those
        // cases rely on the exact stdout instead.
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << ": " << run.err;
        if (isFile) {
            EXPECT_TRUE(fileBytes(c.file) == before) << c.name << ": file changed";
        }
    }
}

}  // namespace

namespace {

// The data checksum of HDU hduNumber, as CFITSIO computes it.
unsigned long dataSum(const std::string& file, int hduNumber) {
    // Opens read-only so that reading the sum cannot alter the file.
    FitsFile f(FitsFile::openRead(file));
    int status = 0;
    unsigned long datasum = 0, hdusum = 0;
    // hduNumber counts from 1 with the primary unit, so extension n is HDU n + 1.
    fits_movabs_hdu(f.get(), hduNumber, nullptr, &status);
    fits_get_chksum(f.get(), &datasum, &hdusum, &status);
    // status is passed through both calls, so one check reports a failure of either the move or
    // the sum.
    checkFits(status, "checksum of " + file);
    return datasum;
}

// Three kinds of bad DATASUM in the db: a plain wrong number, text that is no number, and a number
// too large for a 32-bit sum.
TEST_F(FitsFailureTest, DatasumDifferencesAreWarningsOnly) {
    const std::string file = loadedFile("F_SUM.fits");
    sql("update keywords_repository set kw_value='12345' where dp_id='F_SUM' and ext_id=1 and kw_name='DATASUM'");
    sql("update keywords_repository set kw_value='x17' where dp_id='F_SUM' and ext_id=2 and kw_name='DATASUM'");
    // 4294967296 is one more than the largest 32-bit unsigned value, so it is reported as not a
    // checksum rather than as a different sum.
    sql("update keywords_repository set kw_value='4294967296' where dp_id='F_SUM' and ext_id=3 and "
        "kw_name='DATASUM'");

    const testsupport::ProcessResult run = env().run({"-f", file});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "header of F_SUM.fits successfully updated\n");
    // The sums are taken after the run; the data units are not rewritten, so they match what
    // velloc saw.
    EXPECT_EQ(run.err, " WARNING : Datasum mismatch in extension 1\n Value in file is " +
                           std::to_string(dataSum(file, 2)) +
                           " and value in database is 12345\n"
                           " WARNING : Datasum mismatch in extension 2\n Value in file is " +
                           std::to_string(dataSum(file, 3)) +
                           " and value in database is not a checksum: x17\n"
                           " WARNING : Datasum mismatch in extension 3\n Value in file is " +
                           std::to_string(dataSum(file, 4)) +
                           " and value in database is not a checksum: 4294967296\n");
    // The file's own DATASUM cards were brought up to date all the same.
    EXPECT_EQ(checksumFailures(file), "");
}

TEST_F(FitsFailureTest, ARecordThatCannotBeWrittenFailsTheRunBeforeTheFileIsTouched) {
    // update is the SQL set clause applied to one record, keyword that record's name, and reason
    // the part of the first stderr line that follows "of extension 1".
    const struct {
        const char* name;
        std::string update;
        std::string keyword;
        std::string reason;
    } cases[] = {
        {"integer that is no number", "kw_type='I', kw_value='many'", "EXPCOUNT", "value many is not an integer of its type"},
        {"characters beyond ASCII", "kw_value='NGC \xc3\xa9 \xc3\xbc \xe2\x98\x83'", "OBJECT",
         "holds a character that a FITS header cannot carry"},
        {"newline in a value", "kw_value='A' || char(10) || 'B'", "OBJECT",
         "holds a character that a FITS header cannot carry"},
        {"number whose comment no card holds", "kw_comment='" + std::string(70, 'c') + "'", "EXPTIME",
         "does not fit a header card with its value and comment"},
    };
    for (const auto& c : cases) {
        // Removes the file the previous case left, before loadedFile is called again for the same
        // name.
        std::remove(path("F_CARD.fits").c_str());
        const std::string file = loadedFile("F_CARD.fits");
        sql("update keywords_repository set " + c.update + " where dp_id='F_CARD' and ext_id=1 and kw_name='" +
            c.keyword + "'");
        // The snapshot is taken after alterHeaders, so the comparison covers only what the run
        // does.
        alterHeaders(file);
        const std::string before = fileBytes(file);

        const testsupport::ProcessResult run = env().run({"-f", file});
        EXPECT_EQ(run.exitStatus, 255) << c.name;
        EXPECT_EQ(run.out, "Update of header of F_CARD.fits failed\n") << c.name;
        // Three stderr lines in this order: the reason, the insertion error, then the failed
        // insertion.
        EXPECT_EQ(run.err, "Keyword " + c.keyword + " of extension 1 " + c.reason + "\nError when inserting " +
                               c.keyword + "\nInsertion of " + c.keyword + " failed\n")
            << c.name;
        // The bad record is rejected before any write, so the failed run leaves the file as
        // alterHeaders made it.
        EXPECT_TRUE(fileBytes(file) == before) << c.name;
    }
}

TEST_F(FitsFailureTest, LongValuesAreWrittenWholeAndMissingOnesReported) {
    const std::string file = loadedFile("F_LONG.fits");
    // 75 characters cannot fit in one 80-byte card as a quoted string, so the value must be spread
    // over CONTINUE cards.
    const std::string longValue(75, 'v');
    sql("insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values "
        "('F_LONG','LONGSTR','" + longValue + "','C','long',0,500),"
        "('F_LONG','LONGEXT','" + longValue + "','C','long',1,500),"
        // Commentary cards are never examined, however long.
        "('F_LONG','HISTORY','" + longValue + longValue + "','C','',0,501)");
    // Moves END past the new records at indexes 500 and 501, so they come before it.
    sql("update keywords_repository set kw_ind = 1000 where dp_id='F_LONG' and kw_name='END'");

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"all units", {"-f", file}, ""},
        // The extension keeps its old header, which lacks the card.
        {"primary only", {"-p", "-f", file}, "Value of keyword LONGEXT has been truncated \n"},
    };
    // The db records were loaded once at the start; only the file is rebuilt for each case, since
    // the first case rewrites it.
    for (const auto& c : cases) {
        std::remove(file.c_str());
        makeMultiExtension(file);
        // Checksums are added so that the unchanged file of the failing case still passes
        // checksumFailures.
        addChecksums(file);
        const std::string before = fileBytes(file);
        const testsupport::ProcessResult run = env().run(c.args);
        // An expected stderr message means failure, with status 255; none means success, with
        // status 0.
        EXPECT_EQ(run.exitStatus, c.err.empty() ? 0 : 255) << c.name;
        EXPECT_EQ(run.out, c.err.empty() ? "header of F_LONG.fits successfully updated\n"
                                         : "Update of header of F_LONG.fits failed\n")
            << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(checksumFailures(file), "") << c.name;
        if (!c.err.empty()) {
            // The missing card is found by the plan: the file stays as it was.
            EXPECT_TRUE(fileBytes(file) == before) << c.name;
            continue;
        }
        // The long values come back whole, over CONTINUE cards.
        FitsFile written(FitsFile::openRead(file));
        // CFITSIO allocates the value; it is freed below, and a null value is read as empty.
        char* value = nullptr;
        int status = 0;
        fits_read_key_longstr(written.get(), "LONGSTR", &value, nullptr, &status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(std::string(value != nullptr ? value : ""), longValue) << c.name;
        fits_free_memory(value, &status);
    }
}

TEST_F(FitsFailureTest, ARepositoryFailureWritesNothing) {
    // A separate environment whose server fails every statement on keywords_repository, so the
    // header query fails before anything is written.
    VellocEnv failing(testsupport::ServerOptions{{"--fail-statements", "keywords_repository"}});
    const std::string file = failing.work().file("F_QUERY.fits");
    // The file is never loaded; the failure comes from the query, not from a missing record.
    makeMultiExtension(file);
    const std::string before = fileBytes(file);

    const testsupport::ProcessResult run = failing.run({"-f", file});
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out, "Could not get header from the database\n Processing of " + file + " failed \n");
    EXPECT_TRUE(fileBytes(file) == before);
}

TEST_F(FitsFailureTest, AReadOnlyFileIsNotOpened) {
    const std::string file = loadedFile("F_READONLY.fits");
    const std::string before = fileBytes(file);
    // Root writes whatever the mode bits say; the immutable flag stops it.
    const bool root = ::geteuid() == 0;
    // The mode bits do not stop a root process from writing, so root marks the file immutable
    // instead, and the test is skipped where that fails.
    if (root) {
        if (testsupport::runProcess({"chattr", "+i", file}).exitStatus != 0) {
            GTEST_SKIP() << "running as root on a file system without chattr +i: no file is read-only here";
        }
    } else {
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    }

    const testsupport::ProcessResult run = env().run({"-f", file});
    // The immutable flag is cleared right after the run, before any check, so the file can still
    // be removed afterwards.
    if (root) testsupport::runProcess({"chattr", "-i", file});
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Issue when opening " + file + "\n Can not handle " + file + "\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fileBytes(file) == before);
}

// A tmpfs of a few pages mounted for the life of the object.
class SmallFileSystem {
public:
    // Mounting needs privileges; a failure is recorded instead of thrown, so the test can skip.
    explicit SmallFileSystem(const std::string& size) {
        mounted_ = testsupport::runProcess({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir_.path()})
                       .exitStatus == 0;
    }
    // Runs before dir_ is destroyed, since members outlive the destructor body, so the directory
    // is unmounted before it is removed.
    ~SmallFileSystem() {
        if (mounted_) testsupport::runProcess({"umount", dir_.path()});
    }
    // Copies are deleted so exactly one object unmounts each mount.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    testsupport::TempDir dir_;
    bool mounted_ = false;
};

TEST_F(FitsFailureTest, AFileSystemWithoutRoomForTheGrowthIsReportedBeforeAnyWrite) {
    // 64k of tmpfs holds the file as loaded but not the copy with grown headers.
    SmallFileSystem small("64k");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here to fill a file system";
    const std::string roomy = loadedFile("F_FULL.fits");
    // Grows the headers of extensions 1 and 3 in the repository by 600 each.
    for (int extId : {1, 3}) growRepositoryUnit(env().server(), "F_FULL", extId, 600);
    const std::string full = small.file("F_FULL.fits");
    testsupport::writeFile(full, fileBytes(roomy));
    const std::string before = fileBytes(full);

    const testsupport::ProcessResult refused = env().run({"-f", full});
    EXPECT_EQ(refused.exitStatus, 255);
    EXPECT_TRUE(fileBytes(full) == before);
    const std::string prefix = "Not enough space to rewrite the headers of F_FULL.fits (";
    ASSERT_EQ(refused.out.compare(0, prefix.size(), prefix), 0) << refused.out;
    // stoll reads the leading digits and stops at the space before "more".
    const long long needed = std::stoll(refused.out.substr(prefix.size()));
    EXPECT_EQ(refused.out, prefix + std::to_string(needed) + " more bytes needed)\n Processing of " + full +
                               " failed \n");

    // Headers that grow are written into a new copy of the file, which is
    // what was asked for; where there is room, the result has that size.
    const testsupport::ProcessResult done = env().run({"-f", roomy});
    ASSERT_EQ(done.exitStatus, 0) << done.out << done.err;
    // The reported number is compared with the whole size of the result, because the grown headers
    // go into a new copy written while the old file still exists.
    EXPECT_EQ(static_cast<long long>(fileBytes(roomy).size()), needed);
    EXPECT_EQ(checksumFailures(roomy), "");
}

}  // namespace
