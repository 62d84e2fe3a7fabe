// What the rewrite of a real file by the velloc binary promises beyond its
// result: a failed or useless run leaves the file byte for byte as it was,
// whatever the reason; only regular files are taken, at once; a closed
// standard output or a stop signal never leaves a file half rewritten; the
// file keeps its name, mode and links; leftovers of an interrupted rewrite
// are dealt with by the next run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

class FitsRewriteSafetyTest : public LoadedFileSuite {};

// Overwrites length bytes at offset of a file.
void patch(const std::string& file, long long offset, const std::string& bytes) {
    // Reads the whole file, replaces the bytes in memory and writes it all back; the offset must
    // lie inside the file.
    std::string content = fileBytes(file);
    content.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    testsupport::writeFile(file, content);
}

// The byte where the data unit of HDU hduNumber ends, fill excluded.
long long dataEndOf(const std::string& file, int hduNumber) {
    FitsFile f(FitsFile::openRead(file));
    int status = 0;
    fits_movabs_hdu(f.get(), hduNumber, nullptr, &status);
    LONGLONG head = 0, start = 0, end = 0;
    // The data end reported here includes the fill up to the next block, so it is not used; the
    // end is taken instead as the data start plus CFITSIO's heapstart and heapsize of the current
    // HDU.
    fits_get_hduaddrll(f.get(), &head, &start, &end, &status);
    checkFits(status, "layout of " + file);
    return start + f.get()->Fptr->heapstart + f.get()->Fptr->heapsize;
}

TEST_F(FitsRewriteSafetyTest, EveryFailedRunLeavesTheFileByteForByte) {
    const std::string badInteger = loadedFile("S_BADINT.fits");
    sql("update keywords_repository set kw_type='I', kw_value='many' where dp_id='S_BADINT' and ext_id=2 and "
        "kw_name='EXPCOUNT'");
    const std::string badName = loadedFile("S_BADNAME.fits");
    sql("update keywords_repository set kw_name='BAD=NAME' where dp_id='S_BADNAME' and ext_id=0 and "
        "kw_name='OBJECT'");
    const std::string nonAscii = loadedFile("S_NONASCII.fits");
    // The new value contains bytes outside ASCII, which a header card cannot hold.
    sql("update keywords_repository set kw_value='NGC \xc3\xa9' where dp_id='S_NONASCII' and ext_id=1 and "
        "kw_name='OBJECT'");
    const std::string cut = loadedFile("S_CUT.fits");
    // A 70-character comment together with the name and the number does not fit in one 80-column
    // card.
    sql("update keywords_repository set kw_comment='" + std::string(70, 'c') +
        "' where dp_id='S_CUT' and ext_id=3 and kw_name='EXPTIME'");
    const std::string dirtyFill = loadedFile("S_FILL.fits");
    // Sets one nonzero byte seven bytes into the fill after HDU 2's data; the expected message
    // calls this "extension 1", counting extensions from the primary as 0.
    patch(dirtyFill, dataEndOf(dirtyFill, 2) + 7, "\x01");
    // The extension's header declares fewer rows than its data unit holds.
    const std::string underDeclared = loadedFile("S_UNDER.fits");
    sql("update keywords_repository set kw_value='4' where dp_id='S_UNDER' and ext_id=2 and kw_name='NAXIS2'");
    const std::string hugeUnit = loadedFile("S_BIGEXT.fits");
    // Moves the records of ext_id 3 to 2147483647, the largest int; the message counts 2147483648
    // headers in the database, one more than the highest ext_id, so the count does not overflow an
    // int.
    sql("update keywords_repository set ext_id=2147483647 where dp_id='S_BIGEXT' and ext_id=3");
    const std::string unknown = path("S_UNKNOWN.fits");
    // Made but never loaded, so no records exist and the run ends as useless with status 1 instead
    // of 255.
    makeMultiExtension(unknown);

    const struct {
        const char* name;
        std::string file;
        int exitStatus;
        std::string outPart;
        std::string errPart;
    } cases[] = {
        {"not a number of its type", badInteger, 255, "Update of header of S_BADINT.fits failed\n",
         "Insertion of EXPCOUNT failed\n"},
        {"not a keyword name", badName, 255, "Update of header of S_BADNAME.fits failed\n",
         "Insertion of BAD=NAME failed\n"},
        {"a character a header cannot carry", nonAscii, 255, "Update of header of S_NONASCII.fits failed\n",
         "Insertion of OBJECT failed\n"},
        {"a number whose comment no card holds", cut, 255, "Update of header of S_CUT.fits failed\n",
         "Insertion of EXPTIME failed\n"},
        {"data after the declared end", dirtyFill, 255,
         "Inconsistency between the data unit of extension 1 in the file S_FILL.fits and its header", ""},
        {"an extension that declares less", underDeclared, 255, "Inconsistency between the data unit of extension 2",
         ""},
        {"the highest extension number", hugeUnit, 255,
         "Inconsistency between the number of headers in the file S_BIGEXT.fits (4) and the number of headers in "
         "the db (2147483648), please contact quor\n",
         ""},
        {"no records", unknown, 1, "processing of " + unknown + " useless\n", ""},
    };
    for (const auto& c : cases) {
        const std::string before = fileBytes(c.file);
        const testsupport::ProcessResult run = env().run({"-f", c.file});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.outPart), std::string::npos) << c.name << ": " << run.out;
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << ": " << run.err;
        EXPECT_TRUE(fileBytes(c.file) == before) << c.name << ": the file changed";
        // No journal may remain next to the file; its name is the base name with a leading dot
        // followed by ".velloc-journal".
        EXPECT_FALSE(testsupport::fileExists(env().work().path() + "/." + c.file.substr(c.file.rfind('/') + 1) +
                                             ".velloc-journal"))
            << c.name;
    }
}

TEST_F(FitsRewriteSafetyTest, OnlyARegularFileIsTakenAtOnce) {
    const std::string fifo = path("S_FIFO.fits");
    // Opening a FIFO for reading blocks until a writer appears; finishing well within the
    // 20-second timeout shows velloc refuses the FIFO without waiting on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    testsupport::ProcessOptions options;
    options.timeoutSec = 20;
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ProcessResult run = env().run({"-f", fifo}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exitStatus, 255) << run.out << run.err;
    EXPECT_NE(run.err.find(fifo + " is not a regular file\nIssue when opening " + fifo + "\n Can not handle"),
              std::string::npos)
        << run.err;
}

TEST_F(FitsRewriteSafetyTest, ASecondRunOnTheSameFileIsRefused) {
    const std::string file = loadedFile("S_BUSY.fits");
    // The repository unit is grown so that a run would change the file; the unchanged bytes then
    // show that the refused runs wrote nothing.
    growRepositoryUnit(env().server(), "S_BUSY", 1, 40);
    const std::string before = fileBytes(file);
    // The lock a run holds on the file while it plans and applies.
    const int held = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock locks belong to an open file description, so velloc's own lock attempt on its separate
    // descriptor conflicts with this one; both -f and --recover are refused while it is held.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const testsupport::ProcessResult rewrite = env().run({"-f", file});
    const testsupport::ProcessResult recover = env().run({"--recover", file});
    ::close(held);

    EXPECT_EQ(rewrite.exitStatus, 255);
    EXPECT_NE(rewrite.err.find(file + " is being rewritten by another run\nIssue when opening " + file),
              std::string::npos)
        << rewrite.err;
    EXPECT_EQ(recover.exitStatus, 255);
    EXPECT_TRUE(fileBytes(file) == before);
    // Once the descriptor is closed and the lock released, the same rewrite succeeds.
    const testsupport::ProcessResult after = env().run({"-f", file});
    EXPECT_EQ(after.exitStatus, 0) << after.out << after.err;
}

TEST_F(FitsRewriteSafetyTest, AClosedStandardOutputDoesNotStopTheRewrite) {
    const std::string file = loadedFile("S_PIPE.fits");
    for (int extId : {0, 2}) growRepositoryUnit(env().server(), "S_PIPE", extId, 60);
    const std::vector<Hdu> before = readHdus(file);
    alterHeaders(file);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);  // nobody reads: the success line meets a closed pipe
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", env().home().c_str(), 1);
        // With VELLOC_DBALIAS unset, the alias comes only from -s.
        unsetenv("VELLOC_DBALIAS");
        dup2(pipeEnds[1], 1);
        execl(VELLOC_BINARY, VELLOC_BINARY, "-f", file.c_str(), "-s", clitest::VellocEnv::ALIAS,
              static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves the child without running the parent's exit
        // handlers.
        _exit(127);
    }
    ::close(pipeEnds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

    const std::vector<Hdu> after = readHdus(file);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // Index 0 is ext_id 0 and index 2 is ext_id 2, the two units grown by 60 records; the
        // primary is expected to gain 61 cards and HDU 2 none.
        EXPECT_EQ(withoutChecksums(after[i].cards).size(), withoutChecksums(before[i].cards).size() +
                                                                (i == 0 ? 61 : i == 2 ? 60 : 0))
            << "HDU " << i + 1;
        EXPECT_TRUE(after[i].data == before[i].data) << "HDU " << i + 1;
    }
    EXPECT_EQ(checksumFailures(file), "");
}

TEST_F(FitsRewriteSafetyTest, TheFileKeepsItsNameModeAndLinks) {
    const std::string file = loadedFile("S_KEEP.fits");
    growRepositoryUnit(env().server(), "S_KEEP", 1, 80);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::vector<Hdu> before = readHdus(file);
    // Through a symbolic link of the same name: the file it names is
    // rewritten (into a new copy, as its header grows), the link stays.
    testsupport::TempDir links;
    // The link lives in another directory but keeps the file's name, since the product id comes
    // from the name.
    const std::string link = links.file("S_KEEP.fits");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    const testsupport::ProcessResult run = env().run({"-f", link});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    struct stat info {};
    // lstat on the target shows the mode 0640 survived the new copy; lstat on the link shows it is
    // still a link, so the copy replaced the target and not the link.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    const std::vector<Hdu> after = readHdus(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(withoutChecksums(after[1].cards).size(), withoutChecksums(before[1].cards).size() + 80);
    EXPECT_EQ(checksumFailures(file), "");

    // A file with a second name cannot be rewritten into a new copy.
    const std::string hard = path("S_HARD.fits");
    const std::string second = path("S_HARD_2.fits");
    makeMultiExtension(hard);
    ASSERT_EQ(env().server().load({hard}).exitStatus, 0);
    growRepositoryUnit(env().server(), "S_HARD", 2, 80);
    // With a second name, a new copy put in place under one name would leave the other name on the
    // old file, so velloc refuses with 255 and the bytes stay as they were.
    ASSERT_EQ(::link(hard.c_str(), second.c_str()), 0);
    const std::string hardBefore = fileBytes(hard);
    const testsupport::ProcessResult refused = env().run({"-f", hard});
    EXPECT_EQ(refused.exitStatus, 255);
    EXPECT_NE(refused.out.find("the file has 2 hard links"), std::string::npos) << refused.out;
    EXPECT_TRUE(fileBytes(hard) == hardBefore);
}

TEST_F(FitsRewriteSafetyTest, TheNextRunDealsWithWhatAnInterruptedRewriteLeft) {
    const std::string file = loadedFile("S_LEFT.fits");
    const std::string copy = path(".S_LEFT.fits.velloc-new");
    testsupport::writeFile(copy, "half a copy");
    const std::string journal = path(".S_LEFT.fits.velloc-journal");
    // The journal holds a first line and then a torn second line, as an interrupted write might
    // leave it.
    testsupport::writeFile(journal, "velloc rewrite journal 1\ntorn");

    // --recover removes both the leftover copy and the journal, reports each removal on standard
    // error and exits with 0.
    testsupport::ProcessResult run = env().run({"--recover", file});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Removed " + copy + ", the unfinished copy of an interrupted rewrite of S_LEFT.fits"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Removed " + journal), std::string::npos) << run.err;
    EXPECT_FALSE(testsupport::fileExists(copy));
    EXPECT_FALSE(testsupport::fileExists(journal));

    // Nothing left: --recover says so and changes nothing.
    const std::string before = fileBytes(file);
    // With nothing left over, --recover exits with 0, writes nothing to standard error and leaves
    // the file as it was.
    run = env().run({"--recover", file});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fileBytes(file) == before);
}

}  // namespace
