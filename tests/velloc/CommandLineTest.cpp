/*
 * Runs the velloc binary as a child process, with a temporary directory as both its home and its
 * working directory. That directory holds a .dbrc mapping the alias prod to an unreachable server.
 * Each table case gives an argument list and optional environment, and is compared on exit status
 * and exact standard output and error. Every run also checks that the .dbrc password never appears
 * in either stream. The cases cover option parsing and the failures that end in "Can not handle".
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CliSupport.h"
#include "ProcessRunner.h"

namespace {

using clitest::runVelloc;
using clitest::usageText;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string BIN = VELLOC_BINARY;
const std::string PASSWORD = "pw-Never-Shown";

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    // env holds extra variables set only for that case's run.
    std::string err;  // "{HOME}" stands for the temporary home directory
    std::map<std::string, std::string> env = {};
};

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The .dbrc has a comment line, then one entry of five words: server, database, user,
        // password and alias. Mode 0600 keeps out the permission warning that wider modes add to
        // standard error.
        writeFile(home_.file(".dbrc"), "# server db user password alias\n127.0.0.1:1 kwdb reader " + PASSWORD +
                                           " prod\n");
        chmod(home_.file(".dbrc").c_str(), 0600);
    }

    void check(const Case& c) {
        testsupport::ProcessOptions options;
        options.setEnv = c.env;
        options.workDir = home_.path();
        const auto r = runVelloc(c.args, home_.path(), options);
        std::string err = c.err;
        // Each placeholder is replaced, and the search restarts from the start each time. For
        // example, "Could not open {HOME}/.dbrc" becomes the temporary path followed by "/.dbrc".
        for (auto pos = err.find("{HOME}"); pos != std::string::npos; pos = err.find("{HOME}")) {
            err.replace(pos, 6, home_.path());
        }
        EXPECT_EQ(r.exitStatus, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, err) << c.name;
        EXPECT_EQ(r.out.find(PASSWORD), std::string::npos) << c.name;
        EXPECT_EQ(r.err.find(PASSWORD), std::string::npos) << c.name;
    }

    TempDir home_;
};

// -v prints the version and exits 0 even when an unknown option follows. A glued argument such as
// "-fname.fits" is one word and gets only the usage text. The standard option parser writes its
// own message for a missing argument or an unknown letter. An argument that is empty or starts
// with '-' is rejected by the program's own check: in {"-f","-p"}, "-p" is taken as the argument
// of -f, then refused as missing.
TEST_F(CommandLineTest, OptionParsingOutcomes) {
    const Case cases[] = {
        {"version", {"-v"}, 0, "tessra-1_3_3\n", ""},
        {"version ends parsing", {"-f", "x.fits", "-v", "-z"}, 0, "tessra-1_3_3\n", ""},
        {"no argument", {}, 255, "", usageText()},
        {"one word only", {"-p"}, 255, "", usageText()},
        {"option glued to its argument is one word", {"-fname.fits"}, 255, "", usageText()},
        {"argument missing at the end", {"-f"}, 255, "", BIN + ": option requires an argument -- 'f'\n" + usageText()},
        {"argument missing after other options", {"-p", "-s"}, 255, "",
         BIN + ": option requires an argument -- 's'\n" + usageText()},
        {"unknown letter", {"-z", "x"}, 255, "", BIN + ": invalid option -- 'z'\n" + usageText()},
        {"next option taken as argument", {"-f", "-p"}, 255, "", "Missing argument for option -f\n" + usageText()},
        {"colon taken as argument", {"-o", "-:"}, 255, "", "Missing argument for option -o\n" + usageText()},
        {"empty argument", {"-h", ""}, 255, "", "Missing argument for option -h\n" + usageText()},
        {"empty alias", {"-o", "x", "-s", ""}, 255, "", "Missing argument for option -s\n" + usageText()},
    };
    for (const auto& c : cases) check(c);
}

// The alias comes from -s, or else from VELLOC_DBALIAS, and -s wins when both are given. -s "-z"
// is accepted as an alias and only then found to be absent. Frame files are refused for a missing
// file, an extension other than lower-case ".fits" (so ".FITS" and ".fits.gz" fail), or a header
// name not ending in ".hdr". When -h and -f are both given, the later option decides which name is
// handled.
TEST_F(CommandLineTest, FactoryRefusalEndsAsFailure) {
    const Case cases[] = {
        {"no alias anywhere", {"-p", "-a"}, 255, "",
         "No alias available to get db connection parameters\nCould not get database connection data\n"
         " Can not handle \n"},
        {"alias but no name", {"-p", "-s", "prod"}, 255, "",
         "Could not get database connection data\n Can not handle \n"},
        {"empty alias in the environment", {"-o", "X1"}, 255, "",
         "Could not get database connection data\n Can not handle X1\n",
         {{"VELLOC_DBALIAS", ""}}},
        {"unknown alias", {"-o", "X1", "-s", "other"}, 255, "",
         "Some database parameters are missing\nCould not get database connection data\n Can not handle X1\n"},
        {"-s wins over the environment", {"-o", "X1", "-s", "other"}, 255, "",
         "Some database parameters are missing\nCould not get database connection data\n Can not handle X1\n",
         {{"VELLOC_DBALIAS", "prod"}}},
        {"alias that looks like an unknown option", {"-o", "xa", "-s", "-z"}, 255, "",
         "Some database parameters are missing\nCould not get database connection data\n Can not handle xa\n"},
        {"quote kept as named", {"-o", "a'b", "-s", "nope"}, 255, "",
         "Some database parameters are missing\nCould not get database connection data\n Can not handle a'b\n"},
        {"missing FITS file", {"-f", "missing.fits", "-s", "prod"}, 255, "",
         "No fits file available\n Can not handle missing.fits\n"},
        {"alias from the environment reaches the handler", {"-f", "missing.fits"}, 255, "",
         "No fits file available\n Can not handle missing.fits\n", {{"VELLOC_DBALIAS", "prod"}}},
        {"unknown FITS extension", {"-f", "X1.FITS", "-s", "prod"}, 255, "",
         " extension of X1.FITS is unknown\n Can not handle X1.FITS\n"},
        {"compressed suffix is no extension", {"-f", "X1.fits.gz", "-s", "prod"}, 255, "",
         " extension of X1.fits.gz is unknown\n Can not handle X1.fits.gz\n"},
        {"bad header file name", {"-h", "X1.HDR", "-s", "prod"}, 255, "",
         "Name X1.HDR not valid, shall finish with .hdr\n Can not handle X1.HDR\n"},
        {"later frame option wins", {"-h", "X1.hdr", "-f", "gone.fits", "-s", "prod"}, 255, "",
         "No fits file available\n Can not handle gone.fits\n"},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(CommandLineTest, MissingDbrcNamesItsPath) {
    // With .dbrc removed, the open fails and the message names its full path under the temporary
    // home.
    std::remove(home_.file(".dbrc").c_str());
    check({"no .dbrc", {"-o", "X1", "-s", "prod"}, 255, "",
           "Could not open {HOME}/.dbrc\nCould not get database connection data\n Can not handle X1\n"});
}

}  // namespace
