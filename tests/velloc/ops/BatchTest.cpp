// Batches (-f @LIST, -o @LIST, @- for standard input) against the local
// repository server: every item gets what its single run prints, a failed
// item does not stop the batch, the status is the worst, and the whole batch
// logs in once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

// Counts "login accepted" entries in the server log. Callers subtract a count taken before the
// run, because earlier runs leave entries too.
std::size_t countLogins(const testsupport::LocalRepoServer& server) {
    const std::string log = server.log();
    const std::string mark = "login accepted";
    std::size_t count = 0;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
}

class BatchTest : public ServerSuite {
protected:
    // Creates a FITS file with a primary image and a 30 by 20 "SCI" extension, loads it into the
    // repository and returns its path. A failed load throws with the loader's error text.
    static std::string loadedFile(const std::string& id) {
        const std::string path = env().work().file(id + ".fits");
        createFits(path, [](fitsfile* f) {
            makePrimaryImage(f);
            makeImageExtension(f, 30, 20, "SCI");
        });
        const testsupport::ProcessResult loaded = env().server().load({path});
        if (loaded.exitStatus != 0) throw std::runtime_error("load: " + loaded.err);
        return path;
    }

    // What single runs print for each name, one after the other.
    static testsupport::ProcessResult singleRuns(const std::string& option, const std::vector<std::string>& names,
                                                 const std::vector<std::string>& extra = {}) {
        // Concatenates the streams of separate processes; a batch's output must match this
        // reference byte for byte.
        testsupport::ProcessResult all;
        for (const auto& name : names) {
            std::vector<std::string> args{option, name};
            // Extra arguments go after the name, as they would in a single run.
            args.insert(args.end(), extra.begin(), extra.end());
            const testsupport::ProcessResult one = env().run(args);
            all.out += one.out;
            all.err += one.err;
        }
        return all;
    }
};

TEST_F(BatchTest, EveryItemGetsItsSingleRunOutcomeAndTheWorstStatusWins) {
    const std::string good = loadedFile("BGOOD");
    // This file is never created, so its single run cannot open it.
    const std::string missing = env().work().file("BMISSING.fits");
    const std::string unknown = env().work().file("BUNKNOWN.fits");
    // This file exists but is never loaded, so its run is useless.
    createFits(unknown, makePrimaryImage);
    // The repository describes one unit more than the file holds.
    const std::string failing = loadedFile("BFAIL");
    // Adds a unit 2 to BFAIL, whose file holds only units 0 and 1.
    env().server().execSql(
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values"
        "('BFAIL','XTENSION','IMAGE','C','',2,1),('BFAIL','END','','C','',2,2)");
    const std::vector<std::string> names{good, missing, unknown, failing};
    // The list includes a comment, an empty line and a blank line that the reader must skip.
    const std::string listText = "# tonight's products\n" + good + "\n\n" + missing + "\n  \n" + unknown + "\n" +
                                 failing + "\n";
    testsupport::writeFile(env().work().file("products.list"), listText);

    const testsupport::ProcessResult single = singleRuns("-f", names);
    // These checks make sure the four items really give four different outcomes before the batch
    // is compared with them.
    ASSERT_NE(single.out.find("header of BGOOD.fits successfully updated\n"), std::string::npos) << single.out;
    ASSERT_NE(single.out.find("processing of " + unknown + " useless\n"), std::string::npos) << single.out;
    ASSERT_NE(single.out.find(" Processing of " + failing + " failed \n"), std::string::npos) << single.out;
    ASSERT_NE(single.err.find(" Can not handle " + missing + "\n"), std::string::npos) << single.err;

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } forms[] = {
        {"list file", {"-f", "@" + env().work().file("products.list")}, ""},
        {"standard input", {"-f", "@-"}, listText},
    };
    for (const auto& form : forms) {
        const std::size_t loginsBefore = countLogins(env().server());
        testsupport::ProcessOptions options;
        options.input = form.input;
        const testsupport::ProcessResult batch = env().run(form.args, options);
        // 255 because the failing item outranks the useless one.
        EXPECT_EQ(batch.exitStatus, 255) << form.name << "\n" << batch.out << batch.err;
        EXPECT_EQ(batch.out, single.out) << form.name;
        EXPECT_EQ(batch.err, single.err) << form.name;
        // The whole batch logs in once, whichever way the list is supplied.
        EXPECT_EQ(countLogins(env().server()) - loginsBefore, 1u) << form.name << "\n" << env().server().log();
    }
}

TEST_F(BatchTest, ListingBatchStatusesAndOneLogin) {
    loadedFile("LGOOD");
    loadedFile("LOTHER");
    const struct {
        const char* name;
        std::vector<std::string> ids;
        int status;
    } cases[] = {
        {"all listed", {"LGOOD", "LOTHER"}, 0},
        {"one unknown", {"LGOOD", "LNONE", "LOTHER"}, 1},
        {"empty list", {}, 0},
    };
    for (const auto& c : cases) {
        std::string list;
        for (const auto& id : c.ids) list += id + "\n";
        testsupport::ProcessOptions options;
        options.input = list;
        const std::size_t loginsBefore = countLogins(env().server());
        const testsupport::ProcessResult batch = env().run({"-o", "@-"}, options);
        // The reference runs come after the batch, so their logins are not in the difference taken
        // before the batch.
        const testsupport::ProcessResult single = singleRuns("-o", c.ids);
        EXPECT_EQ(batch.exitStatus, c.status) << c.name << "\n" << batch.err;
        EXPECT_EQ(batch.out, single.out) << c.name;
        EXPECT_EQ(batch.err, single.err) << c.name;
        // The single runs log in once per id, so subtracting ids.size() leaves the batch's own
        // logins: one, or none for an empty list.
        EXPECT_EQ(countLogins(env().server()) - loginsBefore - c.ids.size(), c.ids.empty() ? 0u : 1u) << c.name;
    }
}

TEST_F(BatchTest, HeaderFileBatchWritesEachFile) {
    loadedFile("HGOOD");
    const std::string good = env().work().file("HGOOD.hdr");
    const std::string none = env().work().file("HNONE.hdr");
    testsupport::ProcessOptions options;
    options.input = good + "\n" + none + "\n";
    const testsupport::ProcessResult batch = env().run({"-h", "@-"}, options);
    // Status 1 because the unknown HNONE outranks the success.
    EXPECT_EQ(batch.exitStatus, 1) << batch.out << batch.err;
    ASSERT_TRUE(testsupport::fileExists(good));
    EXPECT_NE(testsupport::readFile(good).find("END"), std::string::npos);
    const testsupport::ProcessResult single = singleRuns("-h", {good, none});
    EXPECT_EQ(batch.out, single.out);
    EXPECT_EQ(batch.err, single.err);
    // A useless item writes no header file.
    EXPECT_FALSE(testsupport::fileExists(none));
}

TEST_F(BatchTest, ASecondFileNameIsNamedAndLeftAlone) {
    const std::string first = loadedFile("XFIRST");
    const std::string second = loadedFile("XSECOND");
    const std::string secondBefore = fileBytes(second);
    // A second file name after -f is not treated as a second item.
    const testsupport::ProcessResult run = env().run({"-f", first, second});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "header of XFIRST.fits successfully updated\n");
    // The extra word is reported on standard error, and the status stays 0.
    EXPECT_EQ(run.err, "velloc: extra words ignored: " + second + "\n");
    EXPECT_EQ(fileBytes(second), secondBefore);
}

// Standard error on a terminal (a pseudo-terminal made by Python) gets the
// progress line; the batch tests above show there is none on a pipe.
TEST_F(BatchTest, ProgressLineOnATerminal) {
    loadedFile("PGOOD");
    // The script runs velloc with standard error on the pty's slave side and feeds three ids on
    // standard input. It reads everything the master side receives until end of file or an error,
    // writes it to its own standard output and exits with the child's status.
    const char* const RUN_ON_TERMINAL =
        "import os, pty, subprocess, sys\n"
        "master, slave = pty.openpty()\n"
        "child = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave)\n"
        "os.close(slave)\n"
        "child.communicate(b'PGOOD\\nPNONE\\nPGOOD\\n')\n"
        "seen = b''\n"
        "while True:\n"
        "    try:\n"
        "        chunk = os.read(master, 4096)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not chunk:\n"
        "        break\n"
        "    seen += chunk\n"
        "sys.stdout.write(seen.decode('latin-1'))\n"
        "sys.exit(child.returncode)\n";
    testsupport::ProcessOptions options;
    options.setEnv["HOME"] = env().home();
    // velloc is started directly rather than through env().run, so HOME is set and these variables
    // are cleared here.
    options.unsetEnv = {"VELLOC_DBALIAS", "SYBDEBUG", "DEBUG_SQL"};
    const testsupport::ProcessResult run = testsupport::runProcess(
        {"python3", "-c", RUN_ON_TERMINAL, VELLOC_BINARY, "-o", "@-", "-s", clitest::VellocEnv::ALIAS}, options);
    // Status 1 comes from the unknown PNONE.
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("1/3 done"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3/3 done"), std::string::npos) << run.out;
    // "0 failed" shows that a useless item is not counted as a failure in the progress line.
    EXPECT_NE(run.out.find("per second, 0 failed"), std::string::npos) << run.out;
    // The per-item error text reaches the terminal together with the progress line.
    EXPECT_NE(run.out.find("No data available for PNONE"), std::string::npos) << run.out;
}

TEST_F(BatchTest, AMissingListFailsAtOnce) {
    const testsupport::ProcessResult run = env().run({"-o", "@" + env().work().file("no-such.list")});
    // A list that cannot be opened ends the run with 255 before any item runs, so nothing is
    // printed on standard output.
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Could not open the list of names " + env().work().file("no-such.list")),
              std::string::npos)
        << run.err;
}

// The server, restarted to break its connections after a few rows: the batch
// logs in again for the item after the break and goes on.
TEST_F(BatchTest, ABrokenConnectionIsReplacedForTheNextItem) {
    clitest::VellocEnv& env = BatchTest::env();
    struct ServerRestorer {
        clitest::VellocEnv& env;
        // Restarts the server without fault options when the test ends, even if it fails, so later
        // BatchTest cases get a working server.
        ~ServerRestorer() { env.restartServer({}); }
    } restorer{env};
    env.server().execSql(
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values"
        "('SMALL1','SIMPLE','T','B','',0,1),('SMALL1','END','','C','',0,2),"
        "('SMALL2','SIMPLE','T','B','',0,1),('SMALL2','END','','C','',0,2),"
        "('BIG','SIMPLE','T','B','',0,1),('BIG','A','1','I','',0,2),('BIG','B','2','I','',0,3),"
        "('BIG','C','3','I','',0,4),('BIG','D','4','I','',0,5),('BIG','END','','C','',0,6)");
    // Three rows fit within SMALL1's and SMALL2's two each, but not within BIG's six.
    env.restartServer({"--close-after-rows", "3"});
    testsupport::ProcessOptions options;
    options.input = "SMALL1\nBIG\nSMALL2\n";
    const testsupport::ProcessResult run = env.run({"-o", "@-"}, options);
    EXPECT_EQ(run.exitStatus, 255) << run.out << run.err;
    // BIG fails, but SMALL2 is still listed, which shows a new connection was made for it.
    EXPECT_EQ(run.out,
              "SIMPLE = T / \nEND =  / \nOperation succeeded\n"
              "Could not get header from the database\n Processing of BIG failed \n"
              "SIMPLE = T / \nEND =  / \nOperation succeeded\n")
        << run.err;
}

}  // namespace
